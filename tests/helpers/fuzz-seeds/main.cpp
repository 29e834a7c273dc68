// Writes the seed corpora of the host scan, round-trip and volume fuzzers. Usage:
// fuzz-seeds DIR (DIR is tests/fuzz; the scan corpus comes from scan-fuzz-seeds).
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/host_fuzz_input.h"
#include "support/media_builders.h"
#include "support/scan_fuzz_input.h"

using namespace testsupport;

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

using Build = std::function<void(SparseImage&)>;

void PcAtChain(SparseImage& i) {
  for (uint32_t s : WriteExtendedChain(i, 512, 4, 2048)) WriteFatVolume(i, s * 512ull, SmallFatVolume(512, 2048, "LOGICAL", 2));
}

void NsrTwo(SparseImage& i) {
  NsrLayout l;
  l.partitions = {{"+FDC01", 1, 0, 1024, 4096}, {"+FDC01", 1, 1, 6000, 4096}};
  l.freeExtents = {{10240, 100000}};
  WriteNsr(i, l);
  WriteFatVolume(i, 1024ull * 2048, SmallFatVolume(2048, 4096, "ALPHA", 2));
}

void SuperFloppy(SparseImage& i) { WriteFatVolume(i, 0, SmallFatVolume(512, 8000, "SFPD", 2)); }

void Kzt(SparseImage& i) { WriteKztHeader(i, 512, 32, 3000, {{0x80, 6, 100, 1000}, {0, 1, 1200, 500}}); }

struct HostSeed {
  const char* name;
  HostFuzzHeader header;
  Build build;
  std::vector<uint32_t> bad;
};

struct Op {
  uint8_t kind, item, size, options;
};
enum : uint8_t { kFormat, kCreate, kExtended, kDelete, kReformat, kLabel, kConvert };

struct RoundTripSeed {
  const char* name;
  std::vector<Op> ops;
  HostFuzzHeader header;
  Build build;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const Build blank = [](SparseImage&) {};
  // sectorSize, flags, faults, vanishAfter, sectors, labelLength, fileSystem, spt, tpc
  const std::vector<HostSeed> hosts = {
      {"pcat-chain-512", {0, 0, 0, 0, 446325, 8, 2, 0, 0}, PcAtChain, {}},
      {"pcat-bad-link-edit-512", {0, 1, 0, 0, 446325, 8, 2, 0, 0}, PcAtChain, {4096 + 2048 + 32}},
      {"nsr-4g-2048", {1, 0, 0, 0, 0xFFFFFFF0u, 40, 0, 0, 0}, NsrTwo, {}},
      {"superfloppy-held-edit-512", {0, 1 | 0x80, 0, 0, 8000, 8, 2, 25, 1}, SuperFloppy, {}},
      {"offline", {0, 2, 0, 0, 1000, 8, 2, 0, 0}, blank, {}},
      {"no-medium-edit", {0, 4 | 1, 0, 0, 1000, 8, 2, 0, 0}, blank, {}},
      {"unformatted-edit-2048", {1, 8 | 1, 0, 0, 310352, 8, 2, 0, 0}, blank, {}},
      {"write-protected-kzt-512", {0, 16, 0, 0, 4000, 8, 2, 0, 0}, Kzt, {}},
      {"sector-4096", {4, 0, 0, 0, 100000, 8, 2, 0, 0}, blank, {}},
      {"vanishing-nsr-2048", {1, 0, 64, 6, 310352, 8, 2, 0, 0}, NsrTwo, {}},
      {"check-verify-fails-512", {0, 1, 0x13, 0, 446325, 8, 2, 0, 0}, PcAtChain, {}},
      {"geometry-fails-1024", {2, 32, 0, 0, 500000, 8, 2, 0, 0}, blank, {}},
      {"no-sectors-per-track-512", {0, 64, 0, 0, 446325, 8, 2, 0, 0}, PcAtChain, {}},
  };
  bool ok = true;
  for (const HostSeed& s : hosts) {
    SparseImage img;
    s.build(img);
    ok = Write(dir + "/host_corpus/" + s.name, EncodeHostFuzzInput(s.header, img, s.bad)) && ok;
  }

  const std::vector<RoundTripSeed> trips = {
      {"pcat-build-512",
       {{kFormat, 1, 0, 0}, {kCreate, 0, 20, 0x10}, {kExtended, 0, 200, 0}, {kCreate, 1, 40, 0x20},
        {kCreate, 0, 255, 1}, {kDelete, 0, 0, 0}},
       {0, 0, 0, 0, 446325, 8, 2, 0, 0},
       blank},
      {"nsr-build-2048",
       {{kFormat, 2, 0, 0x10}, {kCreate, 0, 30, 0x10}, {kCreate, 0, 30, 0}, {kCreate, 0, 255, 0},
        {kDelete, 1, 0, 0}, {kLabel, 0, 0, 0x30}},
       {1, 0, 0, 0, 310352, 8, 2, 0, 0},
       blank},
      {"superfloppy-512", {{kFormat, 0, 0, 2}, {kConvert, 0, 0, 0}, {kLabel, 0, 0, 0x10}, {kConvert, 0, 0, 0}},
       {0, 0, 0, 0, 248826, 8, 2, 25, 1},
       blank},
      {"pcat-4g-512", {{kFormat, 1, 0, 0}, {kCreate, 0, 255, 0}, {kExtended, 0, 255, 0}, {kCreate, 1, 10, 0}},
       {0, 0, 0, 0, 0xFFFFFFF0u, 8, 2, 0, 0},
       blank},
      {"pcat-chain-edit-512", {{kDelete, 2, 0, 0}, {kCreate, 0, 10, 0x10}, {kReformat, 0, 0, 0x11}},
       {0, 0, 0, 0, 446325, 8, 2, 0, 0},
       PcAtChain},
      {"unformatted-2048", {{kFormat, 0, 0, 4}, {kLabel, 0, 0, 0x20}}, {1, 8, 0, 0, 310352, 8, 2, 0, 0}, blank},
      {"nsr-edit-2048", {{kCreate, 0, 100, 0x10}, {kDelete, 0, 0, 0}, {kLabel, 0, 0, 0x10}, {kReformat, 1, 0, 2}},
       {1, 0, 0, 0, 310352, 8, 2, 0, 0},
       NsrTwo},
  };
  for (const RoundTripSeed& s : trips) {
    SparseImage img;
    s.build(img);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(s.ops.size())};
    for (const Op& op : s.ops) bytes.insert(bytes.end(), {op.kind, op.item, op.size, op.options});
    const std::vector<uint8_t> drive = EncodeHostFuzzInput(s.header, img);
    bytes.insert(bytes.end(), drive.begin(), drive.end());
    ok = Write(dir + "/round_trip_corpus/" + s.name, bytes) && ok;
  }

  // Volumes: byte 3 chooses the label ("", NEWLABEL, mo disk, a twelve-character one), bit 0
  // of byte 4 writes it.
  struct VolumeSeed {
    const char* name;
    ScanFuzzHeader header;
    Build build;
  };
  const std::vector<VolumeSeed> volumes = {
      {"fat-relabel-512", {0, false, false, false, 4000, 1, 1}, [](SparseImage& i) {
         WriteFatVolume(i, 0, SmallFatVolume(512, 4064, "OLD", 2));
       }},
      {"fat-read-2048", {1, false, false, false, 1000, 0, 0}, [](SparseImage& i) {
         WriteFatVolume(i, 0, SmallFatVolume(2048, 1064, "READ", 2));
       }},
      {"fat-unlabel-1024", {2, false, false, false, 2000, 0, 1}, [](SparseImage& i) {
         WriteFatVolume(i, 0, SmallFatVolume(1024, 2064, "GONE", 2));
       }},
      {"fat-too-long-512", {0, false, false, false, 4000, 3, 1}, [](SparseImage& i) {
         WriteFatVolume(i, 0, SmallFatVolume(512, 4064, "", 2));
       }},
      {"fat-lower-512", {0, false, false, false, 4000, 2, 1}, [](SparseImage& i) {
         FatVolume v = SmallFatVolume(512, 4064, "", 2);
         v.entries = {};
         WriteFatVolume(i, 0, v);
       }},
  };
  for (const VolumeSeed& s : volumes) {
    SparseImage img;
    s.build(img);
    ok = Write(dir + "/volume_corpus/" + s.name, EncodeScanFuzzInput(s.header, img)) && ok;
  }
  return ok ? 0 : 1;
}
