// The super-floppy format of a 640 MB medium on a machine: a full format (with its surface
// check) against one sequential read of the whole medium through the same device in pieces of
// the size the surface check reads (1 MiB), as a ratio; and the sectors a quick format writes
// against what mkfs.fat writes for a FAT16 file system on a medium of the same size, counted
// from the data extents of the file it made.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/engine_sector_io.h"
#include "media/fat_formatter.h"
#include "media/media_engine.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine.h"

namespace {

constexpr uint32_t kBytesPerSector = 2048;
constexpr uint32_t kSectors = 310352;  // 640 MB

class CountingIo : public ISectorIo {
 public:
  explicit CountingIo(ISectorIo& inner) : inner_(inner) {}
  int ReadSectors(void* b, uint32_t s, uint32_t c) override { return inner_.ReadSectors(b, s, c); }
  int WriteSectors(const void* b, uint32_t s, uint32_t c) override {
    written += c;
    return inner_.WriteSectors(b, s, c);
  }
  int VerifySectors(uint32_t s, uint32_t c) override {
    verified += c;
    return inner_.VerifySectors(s, c);
  }
  bool IsStopRequested() override { return false; }
  uint64_t written = 0;
  uint64_t verified = 0;

 private:
  ISectorIo& inner_;
};

struct Setup {
  std::string root;
  std::unique_ptr<machine::Machine> m;
  bool ok = false;
  Setup() {
    char tmpl[] = "/tmp/kelvoran-writers-bench.XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    root = tmpl;
    const std::string dir = root + "/machine";
    machine::MachinePaths paths{dir};
    std::string error;
    if (!machine::InitMachine(paths, {}, &error)) {
      std::fprintf(stderr, "init: %s\n", error.c_str());
      return;
    }
    // The default machine's drive 1 holds a 640 MB medium of 2048-byte sectors, not
    // physically formatted; give it its format through the device.
    m = machine::Machine::OpenExisting(dir, &error);
    if (!m) return;
    MO_MEDIA_INFO info{};
    CMediaEngine e(m->host(), 1, &info, nullptr);
    e.Open(1);
    e.PhysicalFormat();
    e.Close();
    ok = e.Open(0) && e.totalSectors() == kSectors && e.bytesPerSector() == kBytesPerSector;
    if (!ok) std::fprintf(stderr, "drive 1 is not a 640 MB medium\n");
  }
  ~Setup() {
    m.reset();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

int Format(CMediaEngine& e, uint16_t quick, uint64_t* written, uint64_t* verified = nullptr) {
  MO_MEDIA_INFO info{};
  info.formatType = FT_SFPD_NT;
  info.newLayout = 1;
  info.body.superFloppy.state = static_cast<uint16_t>(ST_FORMAT | quick);
  std::snprintf(info.body.superFloppy.label, sizeof info.body.superFloppy.label, "%s", "BENCH");
  std::vector<uint8_t> work(CFatFormatter::kWorkSize);
  CEngineSectorIo io(e);
  CountingIo counting(io);
  const int r = CFatFormatter(counting, e.bytesPerSector(), e.totalSectors(), work.data()).WriteSuperFloppy(info, 1);
  if (written) *written = counting.written;
  if (verified) *verified = counting.verified;
  return r;
}

double ReadWholeMedium(CMediaEngine& e) {
  // Page-aligned, as dd's buffer and the surface check's are.
  static uint8_t* const buffer = static_cast<uint8_t*>(std::aligned_alloc(4096, 1u << 20));
  const uint32_t piece = (1u << 20) / kBytesPerSector;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t s = 0; s < kSectors; s += piece)
    if (!e.ReadSectors(buffer, s, std::min(piece, kSectors - s))) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FullFormat640MB(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no machine");
    return;
  }
  MO_MEDIA_INFO info{};
  CMediaEngine e(s.m->host(), 1, &info, nullptr);
  if (!e.Open(1)) {
    state.SkipWithError("cannot open drive 1");
    return;
  }
  double formatSeconds = 0, readSeconds = 0;
  uint64_t verified = 0;
  for (auto _ : state) {
    // Each timed pass comes right after an untimed read, so that both meet the page cache in
    // the same state (the first pass over the image after a format pays for filling it).
    state.PauseTiming();
    const double r = ReadWholeMedium(e) < 0 ? -1 : ReadWholeMedium(e);
    if (r < 0 || ReadWholeMedium(e) < 0) {
      state.SkipWithError("read failed");
      return;
    }
    state.ResumeTiming();
    readSeconds += r;
    const auto start = std::chrono::steady_clock::now();
    if (Format(e, 0, nullptr, &verified) != 1) {
      state.SkipWithError("format failed");
      return;
    }
    formatSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["format_s"] = benchmark::Counter(formatSeconds, benchmark::Counter::kAvgIterations);
  state.counters["read_s"] = benchmark::Counter(readSeconds, benchmark::Counter::kAvgIterations);
  state.counters["format_to_read"] = formatSeconds / readSeconds;
  state.counters["sectors_verified"] = static_cast<double>(verified);
}
BENCHMARK(BM_FullFormat640MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QuickFormat640MB(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no machine");
    return;
  }
  MO_MEDIA_INFO info{};
  CMediaEngine e(s.m->host(), 1, &info, nullptr);
  if (!e.Open(1)) {
    state.SkipWithError("cannot open drive 1");
    return;
  }
  uint64_t written = 0;
  for (auto _ : state) {
    if (Format(e, ST_QUICK, &written) != 1) {
      state.SkipWithError("format failed");
      return;
    }
  }
  // The peer's count: the sectors holding data once mkfs.fat has made FAT16 on a sparse file
  // of the medium's size.
  const std::string peer = TheSetup().root + "/mkfs.img";
  uint64_t peerSectors = 0;
  if (::truncate(peer.c_str(), 0) != 0) {
    if (int fd = ::open(peer.c_str(), O_CREAT | O_WRONLY, 0644); fd >= 0) ::close(fd);
  }
  if (::truncate(peer.c_str(), static_cast<off_t>(uint64_t{kSectors} * kBytesPerSector)) == 0 &&
      std::system(("mkfs.fat -I -F 16 -S 2048 -n BENCH " + peer + " >/dev/null 2>&1").c_str()) == 0) {
    const int fd = ::open(peer.c_str(), O_RDONLY);
    for (off_t d = ::lseek(fd, 0, SEEK_DATA); fd >= 0 && d >= 0; d = ::lseek(fd, d, SEEK_DATA)) {
      const off_t h = ::lseek(fd, d, SEEK_HOLE);
      peerSectors += static_cast<uint64_t>(h - d) / kBytesPerSector;
      d = h;
    }
    if (fd >= 0) ::close(fd);
  }
  if (peerSectors == 0) {
    state.SkipWithError("mkfs.fat made nothing to count");
    return;
  }
  state.counters["sectors_written"] = static_cast<double>(written);
  state.counters["mkfs_fat_sectors"] = static_cast<double>(peerSectors);
  state.counters["written_to_mkfs_fat"] = static_cast<double>(written) / static_cast<double>(peerSectors);
}
BENCHMARK(BM_QuickFormat640MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
