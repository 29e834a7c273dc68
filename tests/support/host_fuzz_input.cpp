#include "support/host_fuzz_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media_engine.h"
#include "support/fuzz_check.h"
#include "platform/machine/factories.h"
#include "support/scan_fuzz_input.h"

namespace testsupport {

namespace {

void Require(bool ok, const char* rule) {
  if (!ok) AbortOnDifference("host scan breaks a rule", rule);
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(v >> (8 * b)));
}

constexpr uint32_t kSectorSizes[] = {512, 2048, 1024, 512, 4096, 256, 0, 1536};

}  // namespace

bool DecodeHostFuzzInput(const uint8_t* data, size_t size, HostFuzzDrive* out) {
  if (size < kHostFuzzHeader) return false;
  static const platform::Error kVerifyErrors[] = {platform::Error::kGenFailure, platform::Error::kNotReady,
                                                  platform::Error::kAccessDenied, platform::Error::kCrc};
  const uint8_t flags = data[1], faults = data[2];
  out->edit = flags & 1;
  out->holdFirstVolume = flags & 0x80;
  out->labelLength = data[8] % 64;
  out->fileSystem = data[9] % 4;
  FakeDrive& d = out->drive;
  d.offline = flags & 2;
  d.checkVerifyFailures = faults & 15;
  d.checkVerifyError = kVerifyErrors[(faults >> 4) & 3];
  out->image = std::make_shared<SparseImage>();
  if (flags & 4) return true;

  FakeMedium m;
  m.store = out->image;
  m.bytesPerSector = kSectorSizes[data[0] % 8];
  m.sectors = Le32(data + 4);
  m.physicallyFormatted = !(flags & 8);
  m.writeProtected = flags & 16;
  m.geometryFails = flags & 32;
  m.sectorsPerTrack = (flags & 64) ? 0 : data[10] ? data[10] : 32;
  m.tracksPerCylinder = data[11] ? data[11] : 64;
  m.vanishAfter = (faults & 64) ? data[3] : -1;
  const uint64_t bytes = uint64_t{m.bytesPerSector} * m.sectors;
  for (size_t at = kHostFuzzHeader; at + 5 <= size;) {
    const uint32_t position = Le32(data + at);
    size_t length = data[at + 4];
    at += 5;
    if (bytes == 0) {
      at += length;
      continue;
    }
    uint64_t offset = (position & 0x7FFFFFFFu) % bytes;
    if (position & 0x80000000u) offset = bytes - 1 - offset;
    if (length == 0) {
      m.badSectors.insert(static_cast<uint32_t>(offset / m.bytesPerSector));
      continue;
    }
    length = std::min({length, size - at, static_cast<size_t>(std::min<uint64_t>(bytes - offset, 255))});
    out->image->Put(offset, data + at, length);
    at += length;
  }
  d.medium = std::move(m);
  return true;
}

void InstallHostFuzzDrive(MemoryHost& host, const HostFuzzDrive& in) {
  FakeDrive d = in.drive;
  if (d.medium && d.medium->physicallyFormatted) {
    const FakeMedium& m = *d.medium;
    const std::vector<machine::PartitionRegion> parts = machine::FindPartitions(
        [&](uint32_t sector, uint8_t* buffer) {
          return !m.badSectors.count(sector) && in.image->Read(uint64_t{sector} * m.bytesPerSector, buffer,
                                                               m.bytesPerSector);
        },
        m.bytesPerSector, m.sectors);
    for (size_t j = 1; j < parts.size(); ++j) d.medium->partitions.push_back({parts[j].start, parts[j].sectors});
  }
  const int n = host.AddDrive(d.medium);
  FakeDrive& added = host.drive(n);
  added.offline = d.offline;
  added.checkVerifyFailures = d.checkVerifyFailures;
  added.checkVerifyError = d.checkVerifyError;
  AddScanFuzzVolumes(host, n, in.labelLength, in.fileSystem);
}

std::vector<uint8_t> EncodeHostFuzzInput(const HostFuzzHeader& h, const SparseImage& image,
                                         const std::vector<uint32_t>& badSectors) {
  std::vector<uint8_t> out = {h.sectorSize, h.flags, h.faults, h.vanishAfter};
  Put32(&out, h.sectors);
  out.insert(out.end(), {h.labelLength, h.fileSystem, h.sectorsPerTrack, h.tracksPerCylinder});
  const uint32_t bps = std::max<uint32_t>(1, kSectorSizes[h.sectorSize % 8]);
  for (uint32_t s : badSectors) {
    Put32(&out, static_cast<uint32_t>(uint64_t{s} * bps));
    out.push_back(0);
  }
  AppendScanFuzzRecords(image, &out);
  return out;
}

uint32_t RunHostScanFuzzInput(const uint8_t* data, size_t size) {
  HostFuzzDrive d;
  if (!DecodeHostFuzzInput(data, size, &d)) return 0;
  MemoryHost host;
  InstallHostFuzzDrive(host, d);
  if (d.holdFirstVolume) host.KeepHeld("\\\\.\\E:");
  const int held = host.OpenHandles();

  MO_MEDIA_INFO info;
  std::memset(&info, 0xA5, sizeof info);
  CMediaEngine engine(host.host(), 0, &info, nullptr);
  const int result = engine.Scan(d.edit ? 1 : 0);
  CheckScanRecord(info, result, engine.message(), engine.question());
  Require(host.writeCalls == 0, "a scan never writes");

  // What the drive's state decides by itself, before any sector is read.
  const bool steady = d.drive.checkVerifyFailures == 0 && (!d.drive.medium || d.drive.medium->vanishAfter < 0);
  if (d.drive.offline) {
    Require(info.formatType == FT_OFFLINE && result == 0 && engine.message() == 164, "an offline drive");
  } else if (!d.drive.medium) {
    Require(info.formatType == FT_NO_MEDIA && info.totalSectors == 0 && result == 0, "an empty drive");
  } else if (steady) {
    const FakeMedium& m = *d.drive.medium;
    if (!m.physicallyFormatted) {
      Require(info.formatType == FT_UNFORMATTED && info.unformatted == 1 && info.notEditable == 1 &&
                  info.totalSectors == 0,
              "an unformatted medium");
    } else if (info.formatType != FT_OFFLINE && info.formatType != FT_UNFORMATTED) {
      Require(info.totalSectors == m.sectors, "the record has the medium's size");
      if (m.bytesPerSector != 512 && m.bytesPerSector != 1024 && m.bytesPerSector != 2048)
        Require(info.formatType == FT_UNKNOWN && info.notEditable == 1 && result == 0, "an unsupported sector size");
    }
    if (m.writeProtected) Require(result == 0, "a write-protected medium is not usable");
  }
  engine.Close();
  Require(host.OpenHandles() == held, "Close releases every handle");
  return info.formatType;
}

}  // namespace testsupport
