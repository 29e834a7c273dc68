// Reflect of a new four-partition PC-AT layout with quick formats on a 640 MB medium,
// against the same layout made by hand with sfdisk, mkfs.fat and mkntfs on a plain image.
// Counters: the sectors the program itself wrote (tables and cleared structures) and the
// wall-time ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/record_builders.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

constexpr uint32_t kC = 2048;  // sectors per cylinder

// 4 primaries in cylinders: FAT 0-40, NTFS 40-80, FAT 80-115, NTFS 115-150 (of 151).
struct P {
  uint32_t first, cylinders;
  uint16_t fs;
} const kParts[] = {{0, 40, FS_FAT}, {40, 40, FS_NTFS}, {80, 35, FS_FAT}, {115, 35, FS_NTFS}};

double g_programSeconds = 0, g_handSeconds = 0;

void BM_ReflectFourPartitions(benchmark::State& state) {
  uint32_t written = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    const std::string root = dir / "m", tool = BinPath("kelvoran-machine") + " --machine " + root + " ";
    RunCommand(tool + "init >/dev/null && " + tool + "set 1 formatted >/dev/null && " + tool +
               "config program.format.com " + BinPath("kelvoran-format") + " >/dev/null && " + tool +
               "letters 1 IJKL >/dev/null && " + tool + "boot >/dev/null");
    std::string error;
    auto m = machine::Machine::OpenExisting(root, &error);
    MO_MEDIA_INFO info{};
    CMediaEngine engine(m->host(), 1, &info, nullptr);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    engine.Scan(1);
    CLayoutEditor ed(&info);
    ed.FormatMedium(FT_PCAT, 0, 1, "");
    for (const P& p : kParts) ed.CreatePartition(0, Request(p.first * kC, p.cylinders * kC, p.fs, "B", 1));
    if (engine.Reflect() != 1) state.SkipWithError("reflect failed");
    engine.Close();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    written = engine.sectorsWritten();
  }
  g_programSeconds = total / static_cast<double>(state.iterations());
  state.counters["sectors_written_by_program"] = written;
}

// The same by hand: sfdisk for the table (512-byte units over the 2048-byte medium's bytes),
// then each file system into its region with mkfs.fat --offset and mkntfs on a scratch file.
void BM_ByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    const std::string img = dir / "hand.img";
    RunCommand("truncate -s " + std::to_string(310352ull * 2048) + " " + img);
    std::string script;
    for (const P& p : kParts) {
      const uint64_t s = (p.first == 0 ? 32 : p.first * kC) * 4ull, n = p.cylinders * kC * 4ull - (p.first == 0 ? 128 : 0);
      script += "start=" + std::to_string(s) + ",size=" + std::to_string(n) + ",type=" + (p.fs == FS_FAT ? "6" : "7") + "\\n";
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    RunCommand("printf '" + script + "' | sfdisk -q " + img + " >/dev/null 2>&1");
    for (const P& p : kParts) {
      const uint64_t s = p.first == 0 ? 32 : p.first * kC, n = p.cylinders * kC - (p.first == 0 ? 32 : 0);
      if (p.fs == FS_FAT) {
        RunCommand("mkfs.fat -F 16 -S 2048 -s 8 --offset=" + std::to_string(s) + " -h " + std::to_string(s) +
                   " -g 64/32 -n B " + img + " " + std::to_string(n * 2) + " >/dev/null 2>&1");
      } else {
        const std::string part = dir / "part";
        RunCommand("truncate -s " + std::to_string(n * 2048) + " " + part + " && mkntfs -F -Q -s 2048 -p " +
                   std::to_string(s) + " -H 64 -S 32 -L B " + part + " " + std::to_string(n) +
                   " >/dev/null 2>&1 && dd if=" + part + " of=" + img + " bs=1M oflag=seek_bytes seek=" +
                   std::to_string(s * 2048) + " conv=sparse,notrunc status=none && rm " + part);
      }
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_handSeconds = total / static_cast<double>(state.iterations());
  if (g_programSeconds > 0) state.counters["program_over_hand"] = g_programSeconds / g_handSeconds;
}

BENCHMARK(BM_ReflectFourPartitions)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ByHand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
