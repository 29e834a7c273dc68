// The display scan of a machine with 32 drives holding a mix of layouts, against libblkid
// probing the same images for file systems and partition tables, both in this process with
// their files already known (the whole-process comparison is whole_process_bench.sh).
// Counters: the sectors and reads each layout's scan costs, every read of the medium counted
// (the driver's and the volume services' included), and the wall-time ratio of the two.
#include <benchmark/benchmark.h>
#include <blkid/blkid.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/media_builders.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

constexpr int kDrives = 32;

// One kind of medium: its image (made once, copied sparsely per drive) and how it goes in.
struct Kind {
  std::string name;
  uint32_t bytesPerSector = 512;
  std::string image;       // empty: --new or no medium
  std::string insertArgs;  // for kelvoran-machine insert N ...
  uint32_t formatType = 0;  // what the scan must find, or the figures measure the wrong thing
};

struct Bench {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<machine::Machine> machine;
  std::vector<Kind> kinds;
  std::vector<int> kindOfDrive;
  std::vector<std::string> imageOfDrive;  // empty: nothing a probe could look at
  std::vector<MO_MEDIA_INFO> records;
  std::vector<std::unique_ptr<CMediaEngine>> engines;
  std::string error;
};

std::string Q(const std::string& s) { return "'" + s + "'"; }

bool Sh(const std::string& line, std::string* error) {
  if (RunCommand("(" + line + ") >/dev/null 2>&1") == 0) return true;
  *error = "failed: " + line;
  return false;
}

// The builders write into memory; the machine takes a file.
bool SaveImage(const SparseImage& img, uint64_t bytes, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [block, data] : img.blocks()) {
    out.seekp(static_cast<std::streamoff>(block * 512));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  out.close();
  return ::truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

std::string MkfsFatAt(const std::string& image, uint32_t bps, uint32_t start, uint32_t sectors,
                      const std::string& label) {
  uint32_t cluster = 1;
  while (sectors / cluster > 65000) cluster *= 2;
  return "mkfs.fat -F 16 -s " + std::to_string(cluster) + " --offset=" + std::to_string(start) + " -S " +
         std::to_string(bps) + " -h " + std::to_string(start) + " -n " + label + " " + Q(image) + " " +
         std::to_string(static_cast<uint64_t>(sectors) * bps / 1024);
}

bool MakePcAt512(const std::string& dir, std::string* path, std::string* error) {
  *path = dir + "/pcat512.img";
  std::ofstream(dir + "/pcat.sfdisk") << "label: dos\nunit: sectors\n"
                                         "start=32, size=65536, type=6\n"
                                         "start=65568, size=32768, type=6\n"
                                         "start=131072, size=262144, type=5\n"
                                         "start=131104, size=65536, type=6\n"
                                         "start=196672, size=65536, type=7\n"
                                         "start=262240, size=65536, type=6\n";
  const std::string ntfs = dir + "/ntfs.part";
  return Sh("truncate -s " + std::to_string(446325ull * 512) + " " + Q(*path), error) &&
         Sh("sfdisk -q " + Q(*path) + " < " + Q(dir + "/pcat.sfdisk"), error) &&
         Sh(MkfsFatAt(*path, 512, 32, 65536, "FIRST"), error) &&
         Sh(MkfsFatAt(*path, 512, 65568, 32768, "SECOND"), error) &&
         Sh(MkfsFatAt(*path, 512, 131104, 65536, "LOGICAL5"), error) &&
         Sh(MkfsFatAt(*path, 512, 262240, 65536, "LOGICAL7"), error) &&
         Sh("truncate -s " + std::to_string(65536ull * 512) + " " + Q(ntfs) + " && mkntfs -F -Q -s 512 -p 196672 " +
                "-H 64 -S 32 -L MONTFS " + Q(ntfs) + " 65536 && dd if=" + Q(ntfs) + " of=" + Q(*path) +
                " bs=512 seek=196672 conv=notrunc,sparse status=none",
            error);
}

bool MakePcAt2048(const std::string& dir, std::string* path, std::string* error) {
  *path = dir + "/pcat2048.img";
  return Sh("truncate -s " + std::to_string(310352ull * 2048) + " " + Q(*path), error) &&
         Sh("printf 'o\\nn\\np\\n1\\n512\\n+50M\\nt\\n6\\nn\\ne\\n2\\n\\n\\nn\\nl\\n\\n+30M\\nt\\n5\\n6\\n"
            "n\\nl\\n\\n+30M\\nt\\n6\\n7\\nw\\n' | fdisk -b 2048 " +
                Q(*path),
            error) &&
         Sh(MkfsFatAt(*path, 2048, 512, 25600, "BIGSECT"), error);
}

bool MakeSuperFloppy(const std::string& dir, uint32_t bps, bool dos, std::string* path, std::string* error) {
  const uint32_t sectors = bps == 512 ? 248826 : 310352;
  *path = dir + "/sf" + std::to_string(bps) + (dos ? "dos" : "nt") + ".img";
  if (!Sh("truncate -s " + std::to_string(uint64_t{sectors} * bps) + " " + Q(*path), error) ||
      !Sh("mkfs.fat -I -F 16 -S " + std::to_string(bps) + (dos ? " -M 0xf0" : "") + " -n SUPERFPD " + Q(*path), error))
    return false;
  if (!dos) return true;
  // The DOS flavour: each FAT starts with F8 whatever the media byte says.
  std::fstream f(*path, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t boot[64];
  f.read(reinterpret_cast<char*>(boot), sizeof boot);
  const uint32_t reserved = boot[14] | (boot[15] << 8), fatSectors = boot[22] | (boot[23] << 8);
  for (uint32_t k = 0; k < boot[16]; ++k) {
    f.seekp(static_cast<std::streamoff>((reserved + k * fatSectors) * uint64_t{bps}));
    f.put(static_cast<char>(0xF8));
  }
  return f.good();
}

bool MakeNsr(const std::string& dir, uint32_t bps, std::string* path) {
  const uint32_t sectors = bps == 512 ? 446325 : 310352;
  *path = dir + "/nsr" + std::to_string(bps) + ".img";
  SparseImage img;
  NsrLayout l;
  l.bytesPerSector = bps;
  l.volumeId = "KELVORAN NSR";
  l.partitions = {{"+FDC01", 1, 0, 1024, 40960}, {"+FDC01", 1, 1, 41984, 20480}};
  l.freeExtents = {{62464, sectors - 62464 - 512}};
  WriteNsr(img, l);
  FatVolume v;
  v.bytesPerSector = bps;
  v.sectors = 40960;
  v.label = "ALPHA";
  WriteFatVolume(img, 1024ull * bps, v);
  v.sectors = 20480;
  v.label = "BETA";
  WriteFatVolume(img, 41984ull * bps, v);
  return SaveImage(img, uint64_t{sectors} * bps, *path);
}

bool MakeKzt(const std::string& dir, std::string* path) {
  *path = dir + "/kzt512.img";
  SparseImage img;
  WriteKztHeader(img, 512, 64, 400000, {{0x80, 6, 1000, 50000}, {0, 1, 60000, 4000}, {0, 7, 70000, 1000}});
  FatVolume v;
  v.ipl1 = true;
  v.sectors = 50000;
  v.label = "KZTVOL";
  WriteFatVolume(img, 1000ull * 512, v);
  v.sectors = 4000;
  v.label = "SMALL";
  WriteFatVolume(img, 60000ull * 512, v);
  return SaveImage(img, 446325ull * 512, *path);
}

bool MakeUdf(const std::string& dir, uint32_t bps, std::string* path, std::string* error) {
  const uint32_t sectors = bps == 512 ? 446325 : 310352;
  *path = dir + "/udf" + std::to_string(bps) + ".img";
  return Sh("truncate -s " + std::to_string(uint64_t{sectors} * bps) + " " + Q(*path), error) &&
         Sh("mkudffs --udfrev=1.50 -b " + std::to_string(bps) + " --label=MOUDF " + Q(*path), error);
}

Bench* Setup() {
  static Bench b;
  if (b.machine || !b.error.empty()) return &b;
  for (const char* tool : {"sfdisk", "fdisk", "mkfs.fat", "mkntfs", "mkudffs", "blkid"})
    if (!HaveTool(tool)) {
      b.error = std::string(tool) + " is missing";
      return &b;
    }
  b.dir = std::make_unique<TempDir>("kelvoran-scan-bench");
  const std::string src = b.dir->path() + "/src", root = b.dir->path() + "/m";
  Sh("mkdir -p " + Q(src), &b.error);
  std::string path;
  auto add = [&](const std::string& name, uint32_t bps, uint32_t formatType, bool made) {
    if (!made) return false;
    b.kinds.push_back({name, bps, path, " --sector-size " + std::to_string(bps), formatType});
    return true;
  };
  if (!add("pcat-sfdisk-512", 512, FT_PCAT, MakePcAt512(src, &path, &b.error)) ||
      !add("pcat-fdisk-2048", 2048, FT_PCAT, MakePcAt2048(src, &path, &b.error)) ||
      !add("sfpd-nt-512", 512, FT_SFPD_NT, MakeSuperFloppy(src, 512, false, &path, &b.error)) ||
      !add("sfpd-dos-512", 512, FT_SFPD_DOS, MakeSuperFloppy(src, 512, true, &path, &b.error)) ||
      !add("sfpd-nt-2048", 2048, FT_SFPD_NT, MakeSuperFloppy(src, 2048, false, &path, &b.error)) ||
      !add("sfpd-dos-2048", 2048, FT_SFPD_DOS, MakeSuperFloppy(src, 2048, true, &path, &b.error)) ||
      !add("nsr-fdc-512", 512, FT_NSR, MakeNsr(src, 512, &path)) ||
      !add("nsr-fdc-2048", 2048, FT_NSR, MakeNsr(src, 2048, &path)) ||
      !add("udf-nsr02-512", 512, FT_NSR, MakeUdf(src, 512, &path, &b.error)) ||
      !add("udf-nsr02-2048", 2048, FT_NSR, MakeUdf(src, 2048, &path, &b.error)) ||
      !add("kzt-512", 512, FT_KZT, MakeKzt(src, &path))) {
    if (b.error.empty()) b.error = "a builder image could not be written";
    return &b;
  }
  b.kinds.push_back({"blank-230MB", 512, "", " --new 230MB", FT_UNKNOWN});
  b.kinds.push_back({"unformatted-640MB", 2048, "", " --new 640MB --unformatted", FT_UNFORMATTED});
  b.kinds.push_back({"no-medium", 512, "", "", FT_NO_MEDIA});

  const std::string tool = BinPath("kelvoran-machine") + " --machine " + Q(root) + " ";
  if (!Sh(tool + "init --empty", &b.error)) return &b;
  for (int n = 0; n < kDrives; ++n) {
    if (!Sh(tool + "add-drive", &b.error)) return &b;
    const int k = n % static_cast<int>(b.kinds.size());
    const Kind& kind = b.kinds[static_cast<size_t>(k)];
    b.kindOfDrive.push_back(k);
    std::string image;
    if (!kind.image.empty()) {
      image = b.dir->path() + "/drive" + std::to_string(n) + ".img";
      if (!Sh("cp --sparse=always " + Q(kind.image) + " " + Q(image), &b.error) ||
          !Sh(tool + "insert " + std::to_string(n) + " --image " + Q(image) + kind.insertArgs, &b.error))
        return &b;
    } else if (!kind.insertArgs.empty()) {
      if (!Sh(tool + "insert " + std::to_string(n) + kind.insertArgs + " --name new" + std::to_string(n), &b.error))
        return &b;
      image = root + "/media/new" + std::to_string(n) + ".img";
      if (!Sh("test -f " + Q(image), &b.error)) return &b;
    }
    b.imageOfDrive.push_back(image);
  }
  // The first PC-AT drive has letters, so its NTFS volume is read through the volume services.
  if (!Sh(tool + "letters 0 EFGHI", &b.error) || !Sh(tool + "boot", &b.error)) return &b;
  b.machine = machine::Machine::OpenExisting(root, &b.error);
  if (!b.machine) return &b;
  b.records.resize(kDrives);
  for (int n = 0; n < kDrives; ++n) {
    b.engines.push_back(std::make_unique<CMediaEngine>(b.machine->host(), static_cast<uint32_t>(n),
                                                       &b.records[static_cast<size_t>(n)], nullptr));
    b.engines.back()->Scan(0);
    b.engines.back()->Close();
    const Kind& kind = b.kinds[static_cast<size_t>(b.kindOfDrive[static_cast<size_t>(n)])];
    if (b.records[static_cast<size_t>(n)].formatType != kind.formatType) {
      b.error = "MO " + std::to_string(n) + " (" + kind.name + ") scanned as format " +
                std::to_string(b.records[static_cast<size_t>(n)].formatType);
      b.machine.reset();
      return &b;
    }
  }
  // The NTFS logical drive of MO 0 is labelled through the volume services.
  if (std::string(b.records[0].body.pcAt.tables[2].entries[0].label) != "MONTFS" || b.records[0].ntfsPresent != 1) {
    b.error = "the NTFS volume of MO 0 was not read";
    b.machine.reset();
  }
  return &b;
}

double g_scanSeconds = 0, g_probeSeconds = 0;

void BM_Scan32Drives(benchmark::State& state) {
  Bench* b = Setup();
  if (!b->machine) {
    state.SkipWithError(b->error.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& e : b->engines) {
      e->Scan(0);
      e->Close();
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_scanSeconds = total / static_cast<double>(state.iterations());
  // What each layout costs: the same for every drive of a kind, so the first one tells.
  static bool printed = false;
  if (!printed) std::printf("\n%-20s %6s %6s %8s\n", "layout", "format", "reads", "sectors");
  std::map<int, bool> shown;
  for (int n = 0; n < kDrives; ++n) {
    const int k = b->kindOfDrive[static_cast<size_t>(n)];
    if (shown[k]) continue;
    shown[k] = true;
    CMediaEngine& e = *b->engines[static_cast<size_t>(n)];
    e.Scan(0);
    e.Close();
    const Kind& kind = b->kinds[static_cast<size_t>(k)];
    if (!printed) std::printf("%-20s %6u %6llu %8llu\n", kind.name.c_str(), b->records[static_cast<size_t>(n)].formatType,
                static_cast<unsigned long long>(e.readStats().reads),
                static_cast<unsigned long long>(e.readStats().sectors));
    state.counters["sectors:" + kind.name] = static_cast<double>(e.readStats().sectors);
  }
  printed = true;
  std::fflush(stdout);
}

// What blkid -p and sfdisk --json find out, by the library they are built on: the file
// system with its label, and the partition table with its entries.
bool Probe(const std::string& image, uint32_t bytesPerSector) {
  blkid_probe pr = blkid_new_probe_from_filename(image.c_str());
  if (!pr) return false;
  blkid_probe_set_sectorsize(pr, bytesPerSector);
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
  blkid_probe_enable_partitions(pr, 1);
  blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
  const bool ok = blkid_do_safeprobe(pr) >= 0;
  if (blkid_partlist list = blkid_probe_get_partitions(pr)) benchmark::DoNotOptimize(blkid_partlist_numof_partitions(list));
  blkid_free_probe(pr);
  return ok;
}

void BM_Libblkid32Drives(benchmark::State& state) {
  Bench* b = Setup();
  if (!b->machine) {
    state.SkipWithError(b->error.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t n = 0; n < b->imageOfDrive.size(); ++n) {
      const std::string& image = b->imageOfDrive[n];
      if (image.empty()) continue;  // no medium: nothing for a probe either
      const Kind& kind = b->kinds[static_cast<size_t>(b->kindOfDrive[n])];
      if (!Probe(image, kind.bytesPerSector)) state.SkipWithError("probe failed");
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_probeSeconds = total / static_cast<double>(state.iterations());
  if (g_scanSeconds > 0) {
    state.counters["scan_over_probes"] = g_scanSeconds / g_probeSeconds;
    std::printf("\n32 scans: %.3f ms; libblkid on the same images: %.3f ms; scan/probe %.2f\n", g_scanSeconds * 1e3,
                g_probeSeconds * 1e3, g_scanSeconds / g_probeSeconds);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_Scan32Drives)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Libblkid32Drives)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
