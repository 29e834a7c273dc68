// Writes the seed corpus of the scan fuzzer: one small description per layout that the
// builders make. Usage: scan-fuzz-seeds DIR
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/media_builders.h"
#include "support/scan_fuzz_input.h"

using namespace testsupport;

namespace {

struct Seed {
  const char* name;
  ScanFuzzHeader header;
  std::function<void(SparseImage&)> build;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using Slots = std::array<PcSlot, 4>;
  const std::vector<Seed> seeds = {
      {"blank-512", {0, false, false, false, 4000, 8, 0}, [](SparseImage&) {}},
      {"pcat-chain-512", {0, false, false, false, 4000, 8, 2},
       [](SparseImage& i) {
         for (uint32_t s : WriteExtendedChain(i, 512, 4, 64)) WriteFatVolume(i, s * 512ull, SmallFatVolume(512, 64, "LOGICAL"));
         WriteFatVolume(i, 32 * 512, SmallFatVolume(512, 1024, "PRIMARY"));
       }},
      {"pcat-chain16-512", {0, true, false, false, 4000, 8, 0},
       [](SparseImage& i) { WriteExtendedChain(i, 512, 16, 64); }},
      {"pcat-chain17-512", {0, false, false, false, 4000, 8, 0},
       [](SparseImage& i) { WriteExtendedChain(i, 512, 17, 64); }},
      {"pcat-ntfs-hpfs-1024", {2, false, false, false, 3000, 40, 0},
       [](SparseImage& i) {
         WritePcTable(i, 1024, 0, Slots{PcSlot{0x80, 7, 32, 100}, PcSlot{0, 0x17, 200, 100}, PcSlot{0, 5, 400, 600}}, 7);
         WritePcTable(i, 1024, 400, Slots{PcSlot{0, 7, 32, 100}, PcSlot{0, 6, 140, 100}});
         uint8_t boot[512] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' '};
         boot[510] = 0x55;
         boot[511] = 0xAA;
         i.Put(32 * 1024, boot, 512);
         i.Put(432 * 1024, boot, 512);
         std::memcpy(boot + 3, "MSDOS5.0", 8);
         std::memcpy(boot + 54, "HPFS", 4);
         i.Put(200 * 1024, boot, 512);
         WriteFatVolume(i, 540 * 1024, SmallFatVolume(1024, 100, "LAST"));
       }},
      {"pcat-loop-512", {0, false, false, false, 4000, 8, 0},
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 1024}});
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 6, 32, 64}, PcSlot{0, 5, 0x40, 1024}});
         WritePcTable(i, 512, 2048 + 0x40, Slots{PcSlot{0, 6, 32, 16}, PcSlot{0, 5, 0, 1024}});
       }},
      {"pcat-no-geometry-512", {0, false, true, false, 4000, 8, 0},
       [](SparseImage& i) { WriteExtendedChain(i, 512, 2, 64); }},
      {"mbr-empty-signed-2048", {1, false, false, false, 1000, 8, 0},
       [](SparseImage& i) { WritePcTable(i, 2048, 0, Slots{}, 0xDEADBEEF); }},
      {"superfloppy-nt-512", {0, false, false, false, 8000, 8, 0},
       [](SparseImage& i) { WriteFatVolume(i, 0, SmallFatVolume(512, 8064, "SFPDNT")); }},
      {"superfloppy-dos-2048", {1, true, false, false, 2000, 8, 0},
       [](SparseImage& i) {
         FatVolume v = SmallFatVolume(512, 8256, "SFPDDOS");
         v.mediaDescriptor = 0xF0;
         v.firstFatByte = 0xF8;
         WriteFatVolume(i, 0, v);
       }},
      {"nsr-fdc-2048", {1, false, false, false, 3000, 8, 2},
       [](SparseImage& i) {
         NsrLayout l;
         l.partitions = {{"+FDC01", 1, 0, 400, 1000}, {"+FDC01", 1, 1, 1500, 1000}};
         l.freeExtents = {{2600, 400}};
         WriteNsr(i, l);
         WriteFatVolume(i, 400ull * 2048, SmallFatVolume(2048, 1000, "ALPHA"));
         WriteFatVolume(i, 1500ull * 2048, SmallFatVolume(2048, 1000, "BETA"));
       }},
      {"nsr-mixed-512", {0, false, false, false, 6000, 8, 0},
       [](SparseImage& i) {
         NsrLayout l;
         l.bytesPerSector = 512;
         l.mainVdsSector = 300;
         l.partitions = {{"+FDC01", 1, 0, 1000, 2000}, {"+NSR02", 1, 1, 3000, 2000}};
         l.unallocatedDescriptors = 2;
         l.freeExtents = {{5000, 100}, {5200, 100}};
         l.extraTags = {4, 6};
         WriteNsr(i, l);
         WriteFatVolume(i, 1000ull * 512, SmallFatVolume(512, 2000, "FDC"));
       }},
      {"nsr-tea-first-2048", {1, false, false, false, 1000, 8, 0},
       [](SparseImage& i) {
         NsrLayout l;
         l.recognition = {"BEA01", "TEA01", "NSR02"};
         WriteNsr(i, l);
       }},
      // Media on which the driver and the program once numbered partitions differently.
      {"nsr-damaged-between-2048", {1, false, false, false, 4000, 8, 2},
       [](SparseImage& i) {
         NsrLayout l;
         l.partitions = {{"+FDC01", 1, 0, 400, 500}, {"+FDC01", 1, 1, 1000, 500}, {"+FDC01", 1, 2, 1600, 500}};
         WriteNsr(i, l);
         i.PutByte((l.mainVdsSector + 2) * 2048ull + 4, 0x5A);  // the second descriptor's tag checksum
       }},
      {"nsr-other-first-2048", {1, false, false, false, 4000, 8, 2},
       [](SparseImage& i) {
         NsrLayout l;
         l.partitions = {{"+UDF99", 1, 0, 400, 500}, {"+FDC01", 1, 1, 1000, 500}, {"+FDC01", 1, 2, 1600, 500}};
         WriteNsr(i, l);
         WriteFatVolume(i, 1000ull * 2048, SmallFatVolume(2048, 500, "SECOND"));
       }},
      {"nsr03-2048", {1, false, false, false, 4000, 8, 0},
       [](SparseImage& i) {
         NsrLayout l;
         l.recognition = {"BEA01", "NSR03", "TEA01"};
         l.partitions = {{"+FDC01", 1, 0, 400, 500}};
         WriteNsr(i, l);
       }},
      {"nsr-late-2048", {1, false, false, false, 4000, 8, 0},
       [](SparseImage& i) {
         NsrLayout l;
         l.recognition = {"BEA01"};
         l.recognition.resize(70, "BOOT2");
         l.recognition.push_back("NSR02");
         l.partitions = {{"+FDC01", 1, 0, 400, 500}};
         WriteNsr(i, l);
       }},
      {"nsr-past-limit-512", {0, false, false, false, 8000, 8, 0},
       [](SparseImage& i) {
         NsrLayout l;
         l.bytesPerSector = 512;
         l.recognition = {"BEA01"};
         l.recognition.resize(47, "BOOT2");
         l.recognition.push_back("NSR02");
         l.partitions = {{"+FDC01", 1, 0, 1000, 500}};
         WriteNsr(i, l);
       }},
      {"kzt-512", {0, false, false, false, 4000, 8, 0},
       [](SparseImage& i) {
         WriteKztHeader(i, 512, 32, 3000, {{0x80, 6, 100, 1000}, {0, 1, 1200, 500}, {0, 7, 1800, 100}});
         FatVolume v = SmallFatVolume(512, 1000, "KZTONE");
         v.ipl1 = true;
         WriteFatVolume(i, 100 * 512, v);
         v.label = "KZTTWO";
         WriteFatVolume(i, 1200 * 512, v);
       }},
  };
  for (const Seed& s : seeds) {
    SparseImage img;
    s.build(img);
    const std::vector<uint8_t> bytes = EncodeScanFuzzInput(s.header, img);
    std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", s.name);
      return 1;
    }
  }
  return 0;
}
