#pragma once
// A transfer buffer that begins on a page boundary. The kernel copies between the page cache
// and a buffer a few bytes off a page several times slower than into whole pages, and large
// sequential transfers spend most of their time in that copy; a std::vector of 1 MiB lands
// 16 bytes past one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace platform {

class AlignedBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  AlignedBuffer() = default;
  // zeroed: filled with zeros; else the bytes are whatever the allocator gave (for buffers
  // that are always read into before they are looked at).
  explicit AlignedBuffer(size_t bytes, bool zeroed = true)
      : data_(bytes ? static_cast<uint8_t*>(::operator new(bytes, std::align_val_t{kAlignment})) : nullptr),
        size_(bytes) {
    if (zeroed && bytes) std::memset(data_.get(), 0, bytes);
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t{kAlignment}); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

}  // namespace platform
