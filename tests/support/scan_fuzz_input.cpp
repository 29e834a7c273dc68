#include "support/scan_fuzz_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media_engine.h"
#include "support/fuzz_check.h"

namespace testsupport {

namespace {

void Require(bool ok, const char* rule) {
  if (!ok) AbortOnDifference("scan record breaks a rule", rule);
}

bool Terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }
// Labels are UTF-8 in fields wider than their limit: the limit counts characters.
template <size_t N>
bool Within(const char (&text)[N], size_t characters) {
  if (!Terminated(text, N)) return false;
  size_t count = 0;
  for (const char* c = text; *c; ++c) count += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
  return count <= characters;
}

bool BodyIsZero(const MO_MEDIA_INFO& info) {
  static const MO_MEDIA_INFO zero{};
  return std::memcmp(&info.body, &zero.body, sizeof info.body) == 0;
}

void CheckRecord(const MO_MEDIA_INFO& info, int result, int message, int question) {
  Require(info.formatType >= FT_SFPD_NT && info.formatType <= FT_UNKNOWN, "format type in range");
  Require(message == 0 || (message >= 164 && message <= 167), "scan messages only");
  Require(question == 0 || question == 211, "scan question only");
  Require(info.physicalFormat == 0 && info.newLayout == 0 && info.changed == 0, "no pending edit after a scan");
  for (int i = 26; i < 32; ++i) Require(info.driveLetters[i] == 0, "letters past Z are 0");
  switch (info.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS:
      Require(Within(info.body.superFloppy.label, 11), "super-floppy label of at most 11");
      Require((info.formatType == FT_SFPD_NT) ==
                  (info.body.superFloppy.firstFatByte == info.body.superFloppy.mediaDescriptor),
              "flavour follows the first FAT byte");
      break;
    case FT_PCAT: {
      const MO_PC_AT& pc = info.body.pcAt;
      Require(pc.tableCount >= 1 && pc.tableCount <= 16, "1 to 16 tables");
      Require(pc.tables[0].sector == 0, "table 0 is the MBR");
      Require(pc.usableSectors % 32 == 0 && pc.usableSectors <= info.totalSectors, "usable sectors");
      for (int t = 0; t < 16; ++t)
        for (const MO_PC_ENTRY& e : pc.tables[t].entries) {
          Require(Within(e.label, 32), "entry label of at most 32");
          Require(t < pc.tableCount || e.state == 0, "no entries past the table count");
        }
      break;
    }
    case FT_NSR: {
      const MO_NSR& n = info.body.nsr;
      Require(n.partitionCount >= 0 && n.partitionCount <= 32, "0 to 32 partitions");
      Require(n.freeExtentCount <= 32, "0 to 32 free extents");
      Require(Within(n.volumeId, 31), "volume id of at most 31");
      for (const MO_NSR_PARTITION& p : n.partitions) Require(Within(p.label, 11), "partition label");
      Require(n.partitionCount <= 10 || info.notEditable == 1, "more than 10 partitions are not editable");
      break;
    }
    case FT_KZT:
      Require(info.body.kzt.entryCount >= 0 && info.body.kzt.entryCount <= 10, "0 to 10 KZT entries");
      for (const MO_PC_ENTRY& e : info.body.kzt.entries) Require(Within(e.label, 11), "KZT label");
      break;
    default:
      Require(BodyIsZero(info), "no body for a state");
      break;
  }
  if (result == 1) Require(info.formatType != FT_OFFLINE && info.formatType != FT_NO_MEDIA, "usable medium");
}

uint32_t SectorSize(uint8_t code) {
  switch (code & 3) {
    case 1: return 2048;
    case 2: return 1024;
    default: return 512;
  }
}

}  // namespace

bool DecodeScanFuzzInput(const uint8_t* data, size_t size, ScanFuzzMedium* out) {
  if (size < 5) return false;
  const uint32_t bps = SectorSize(data[0]);
  const uint32_t sectors = 64 + static_cast<uint32_t>(data[1] | (data[2] << 8)) % 16384;
  const uint64_t bytes = static_cast<uint64_t>(bps) * sectors;

  FakeMedium& m = out->medium;
  m.bytesPerSector = bps;
  m.sectors = sectors;
  m.sectorsPerTrack = (data[0] & 8) ? 0 : 32;
  m.writeProtected = (data[0] & 16) != 0;
  out->image = std::make_shared<SparseImage>();
  m.store = out->image;
  for (size_t at = 5; at + 5 <= size;) {
    const uint64_t offset = (static_cast<uint64_t>(data[at]) | (static_cast<uint64_t>(data[at + 1]) << 8) |
                             (static_cast<uint64_t>(data[at + 2]) << 16) | (static_cast<uint64_t>(data[at + 3]) << 24)) %
                            bytes;
    size_t length = data[at + 4];
    at += 5;
    length = std::min({length, size - at, static_cast<size_t>(bytes - offset)});
    out->image->Put(offset, data + at, length);
    at += length;
  }
  out->edit = (data[0] & 4) != 0;
  out->labelLength = data[3] % 64;
  out->fileSystem = data[4] % 4;
  return true;
}

void AddScanFuzzVolumes(MemoryHost& host, int drive, uint8_t labelLength, uint8_t fileSystem) {
  static const char* const kNames[] = {"NTFS", "HPFS", "FAT", "UDF"};
  const std::string label(labelLength % 64, 'L');
  for (int p = 1; p <= 5; ++p) {
    const char letter = static_cast<char>('D' + p);
    host.SetLetter(letter, drive, p);
    host.SetVolumeInfo(std::string(1, letter) + ":\\", label, kNames[fileSystem % 4]);
  }
}

void CheckScanRecord(const MO_MEDIA_INFO& info, int result, int message, int question) {
  CheckRecord(info, result, message, question);
}

ScanFuzzOutcome RunScanFuzzInput(const uint8_t* data, size_t size) {
  ScanFuzzMedium medium;
  if (!DecodeScanFuzzInput(data, size, &medium)) return {};
  MemoryHost host;
  host.AddDrive(medium.medium);
  AddScanFuzzVolumes(host, 0, medium.labelLength, medium.fileSystem);

  MO_MEDIA_INFO info;
  std::memset(&info, 0xA5, sizeof info);
  CMediaEngine engine(host.host(), 0, &info, nullptr);
  ScanFuzzOutcome out;
  out.result = engine.Scan(medium.edit ? 1 : 0);
  out.formatType = info.formatType;
  CheckRecord(info, out.result, engine.message(), engine.question());
  Require(host.writeCalls == 0, "a scan never writes");
  engine.Close();
  Require(host.OpenHandles() == 0, "Close releases every handle");
  return out;
}

void AppendScanFuzzRecords(const SparseImage& image, std::vector<uint8_t>* records) {
  std::vector<uint8_t>& out = *records;
  for (const auto& [block, content] : image.blocks()) {
    size_t i = 0;
    while (i < content.size()) {
      if (content[i] == 0) {
        ++i;
        continue;
      }
      // A run of bytes up to 255 long that ends where 8 zeros in a row begin.
      size_t end = i, zeros = 0;
      while (end < content.size() && end - i < 255 && zeros < 8) {
        zeros = content[end] == 0 ? zeros + 1 : 0;
        ++end;
      }
      end -= zeros;
      const uint64_t offset = block * 512 + i;
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(offset >> (8 * b)));
      out.push_back(static_cast<uint8_t>(end - i));
      out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(i),
                 content.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  }
}

std::vector<uint8_t> EncodeScanFuzzInput(const ScanFuzzHeader& h, const SparseImage& image) {
  std::vector<uint8_t> out = {
      static_cast<uint8_t>((h.sectorSizeCode & 3) | (h.edit ? 4 : 0) | (h.noSectorsPerTrack ? 8 : 0) |
                           (h.writeProtected ? 16 : 0)),
      static_cast<uint8_t>(h.sizeCode), static_cast<uint8_t>(h.sizeCode >> 8), h.labelLength, h.fileSystem};
  AppendScanFuzzRecords(image, &out);
  return out;
}

}  // namespace testsupport
