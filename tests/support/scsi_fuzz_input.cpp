#include "support/scsi_fuzz_input.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/machine/scsi_drive.h"

namespace testsupport {
namespace {

using machine::ScsiDirection;
using machine::ScsiReply;
using platform::Error;

class ScriptedTransport final : public machine::IScsiTransport {
 public:
  ScriptedTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ScsiReply Execute(const uint8_t* cdb, size_t, ScsiDirection direction, uint8_t* buffer, uint32_t length,
                    int) override {
    if (cdb[0] == 0x2F)
      verified.push_back({uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 | uint32_t{cdb[4]} << 8 | cdb[5],
                          uint32_t{cdb[7]} << 8 | cdb[8]});
    ScsiReply reply;
    if (at_ >= size_) return reply;
    reply.outcome = static_cast<ScsiReply::Outcome>(Byte() % 4);
    reply.status = Byte();
    reply.osError = reply.status;
    const size_t senseLength = Take(Byte());
    reply.sense.assign(data_ + at_, data_ + at_ + senseLength);
    at_ += senseLength;
    const size_t dataLength = Take(Byte());
    // A transport moves no more than the command's buffer holds.
    if (direction == ScsiDirection::kIn && buffer) {
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(dataLength), length);
      std::memcpy(buffer, data_ + at_, n);
      reply.transferred = n;
    }
    at_ += dataLength;
    return reply;
  }
  std::vector<std::pair<uint32_t, uint32_t>> verified;  // VERIFY(10): first block, blocks

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Take(size_t n) const { return std::min(n, size_ - at_); }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

std::string ScsiFuzzDifference(const uint8_t* data, size_t size) {
  if (size < 1) return {};
  ScriptedTransport transport(data + 1, size - 1);
  machine::ScsiDrive drive(transport);
  drive.setPollMilliseconds(0);
  drive.setFormatLimitSeconds(5);
  const uint8_t which = data[0];
  std::string diff;
  if (which & 1) drive.TestUnitReady();
  if (which & 2) {
    uint64_t sectors = 0;
    uint32_t blockSize = 0;
    if (platform::Ok(drive.ReadCapacity(&sectors, &blockSize)) && (sectors == 0 || blockSize == 0))
      diff += "a capacity of " + std::to_string(sectors) + " blocks of " + std::to_string(blockSize) +
              " bytes was taken; ";
  }
  if (which & 4) {
    bool wp = false;
    drive.WriteProtected(&wp);
  }
  if (which & 8) drive.PreventRemoval(true);
  if (which & 16) {
    int last = -1;
    const Error e = drive.Format([&](int percent) {
      // -1: the drive told no percent at this poll.
      if (percent < -1 || percent > 100) diff += "progress " + std::to_string(percent) + "; ";
      last = percent;
      return true;
    });
    // A format still in progress when it was last asked has not ended well.
    if (platform::Ok(e) && drive.lastSense().key == 0x02 && drive.lastSense().asc == 0x04)
      diff += "a format in progress ended as done; ";
    (void)last;
  }
  if (which & 32) {
    // A range that reaches past the last block VERIFY(10) can name.
    const uint32_t lba = 0xFFFF0000u;
    const uint64_t count = 0x30000;
    const Error e = drive.Verify(lba, count);
    uint64_t next = lba;
    for (const auto& [first, blocks] : transport.verified) {
      if (first != next || blocks == 0) diff += "VERIFY of " + std::to_string(blocks) + " blocks at " + std::to_string(first) + "; ";
      next = uint64_t{first} + blocks;
    }
    if (platform::Ok(e) && next != lba + count) diff += "a verify that did not cover its range succeeded; ";
  }
  if (which & 64) drive.Eject();
  return diff;
}

}  // namespace testsupport
