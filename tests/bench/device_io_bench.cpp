// Sequential 32 KiB reads and writes through a machine device handle against plain
// pread/pwrite on the same image file; prints how fast the handle is relative to the file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"

namespace {

constexpr uint32_t kPiece = 32 * 1024;
constexpr uint64_t kSpan = 64ull << 20;  // kept in the page cache, so the handle's own cost shows

struct Setup {
  std::string root;
  std::string image;
  std::unique_ptr<platform::IDosDevices> dos;
  std::unique_ptr<platform::IDeviceFiles> files;
  std::unique_ptr<platform::IDeviceHandle> handle;
  int fd = -1;
  bool ok = false;

  Setup() {
    char tmpl[] = "/tmp/kelvoran-bench.XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    root = std::string(tmpl) + "/machine";
    machine::MachinePaths paths{root};
    std::string error;
    if (!machine::InitMachine(paths, {}, &error)) {
      std::fprintf(stderr, "init: %s\n", error.c_str());
      return;
    }
    machine::DriveStore store(paths);
    machine::MachineState state;
    if (!store.Load(&state, &error)) return;
    image = store.ImagePath(*state.Inserted(0));
    fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    // Real blocks under the whole span, so reads and writes meet data, not holes.
    std::vector<uint8_t> fill(kPiece, 0x5A);
    for (uint64_t off = 0; off < kSpan; off += kPiece) {
      if (::pwrite(fd, fill.data(), kPiece, static_cast<off_t>(off)) != kPiece) return;
    }
    dos = machine::MakeDosDevices(paths);
    files = machine::MakeDeviceFiles(paths, *dos);
    ok = platform::Ok(files->Open("\\\\.\\PhysicalMo0", platform::kGenericRead | platform::kGenericWrite,
                                  platform::kShareRead | platform::kShareWrite, &handle));
  }
  ~Setup() {
    handle.reset();
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(std::filesystem::path(root).parent_path(), ec);
  }
};

Setup& S() {
  static Setup setup;
  return setup;
}

template <bool kWrite, bool kDevice>
void Sequential(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) {
    state.SkipWithError("no machine");
    return;
  }
  std::vector<uint8_t> buf(kPiece, 0xC3);
  uint64_t off = 0;
  for (auto _ : state) {
    bool good;
    if (kDevice) {
      uint32_t done = 0;
      good = platform::Ok(kWrite ? s.handle->Write(off, buf.data(), kPiece, &done)
                                 : s.handle->Read(off, buf.data(), kPiece, &done));
    } else {
      good = (kWrite ? ::pwrite(s.fd, buf.data(), kPiece, static_cast<off_t>(off))
                     : ::pread(s.fd, buf.data(), kPiece, static_cast<off_t>(off))) == kPiece;
    }
    if (!good) {
      state.SkipWithError("transfer failed");
      return;
    }
    benchmark::DoNotOptimize(buf.data());
    off = (off + kPiece) % kSpan;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}

BENCHMARK(Sequential<false, false>)->Name("read/plain_pread");
BENCHMARK(Sequential<false, true>)->Name("read/device_handle");
BENCHMARK(Sequential<true, false>)->Name("write/plain_pwrite");
BENCHMARK(Sequential<true, true>)->Name("write/device_handle");

// Keeps each benchmark's time per piece, so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // The best of the repetitions: other work on the machine only ever adds time.
        auto [it, fresh] = seconds_.emplace(r.run_name.function_name, r.GetAdjustedRealTime());
        if (!fresh && r.GetAdjustedRealTime() < it->second) it->second = r.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* kind : {"read", "write"}) {
      auto plain = seconds_.find(std::string(kind) + (std::string(kind) == "read" ? "/plain_pread" : "/plain_pwrite"));
      auto device = seconds_.find(std::string(kind) + "/device_handle");
      if (plain == seconds_.end() || device == seconds_.end()) continue;
      std::printf("%s ratio (device handle throughput / plain file throughput, best of each): %.3f\n", kind,
                  plain->second / device->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repeated and interleaved by default, so that a busy machine hurts both sides alike;
  // arguments given on the command line come later and win.
  std::vector<char*> args = {argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.1"};
  for (std::string& d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
