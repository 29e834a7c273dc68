#include <chrono>
#include <cstring>
#include <string>

#include "media/engine_sector_io.h"
#include "media/fat_formatter.h"
#include "media/media_engine.h"
#include "media/nsr_writer.h"

namespace {
constexpr size_t kWorkBufferSize = 32768;
constexpr int kNoLetter = 30;

std::string VolumeRoot(int letterIndex) {
  std::string root = "A:\\";
  root[0] = static_cast<char>('A' + letterIndex);
  return root;
}
}  // namespace

int CMediaEngine::Reflect() {
  SetMessages(0, 0);
  ForgetCachedSector();
  sectorsWritten_ = 0;
  MO_MEDIA_INFO& info = record();
  // A type without a writer fails before anything is touched, a physical format included.
  const uint32_t type = info.formatType;
  if (type != FT_SFPD_NT && type != FT_SFPD_DOS && type != FT_PCAT && type != FT_NSR) return 0;
  if (type == FT_NSR && info.newLayout == 1 &&
      !CNsrWriter::HoldsNewLayout(info.totalSectors, info.body.nsr.partitionCount))
    return 0;
  if (info.physicalFormat == 1) {
    DismountVolumes();
    if (drive()) drive()->FormatProgress(-1);
    const int formatted = PhysicalFormat([this](int percent) {
      if (drive()) drive()->FormatProgress(percent);
      return !StopRequested();
    });
    if (drive()) drive()->FormatProgress(-1);
    if (formatted != 1) return Failed(formatted);
    if (bytesPerSector() < 512 || bytesPerSector() > 2048) return 0;
    if (StopRequested()) return 0;
    if (drive()) drive()->PhysicalFormatEnded();
  } else {
    DismountVolumes();
  }
  work_.assign(kWorkBufferSize, 0);
  int result = 0;
  switch (type) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS:
      result = WriteSuperFloppy();
      break;
    case FT_PCAT:
      result = WritePcAt();
      break;
    case FT_NSR:
      result = WriteNsr();
      break;
  }
  work_.clear();
  work_.shrink_to_fit();
  ForgetCachedSector();
  return Failed(result);
}

int CMediaEngine::Failed(int result) {
  // Another medium in the drive stops the reflect before it writes more: the drive is not
  // ready for this edit, and the record must be read again.
  if (result != 1 && mediaChangedMark()) SetMessages(MSG_NOT_READY, 0);
  return result;
}

int CMediaEngine::WriteSuperFloppy() {
  CEngineSectorIo io(*this);
  return CFatFormatter(io, bytesPerSector(), totalSectors(), work_.data()).WriteSuperFloppy(record(), NewSerialNumber());
}

int CMediaEngine::WriteNsr() {
  CEngineSectorIo io(*this);
  MO_MEDIA_INFO& info = record();
  if (CNsrWriter(io, bytesPerSector(), totalSectors(), work_.data()).Write(info) != 1) return 0;
  const MO_NSR& nsr = info.body.nsr;
  std::vector<FINISH_VOLUME> volumes;
  for (int i = 0; i < nsr.partitionCount && i < 32; ++i) {
    const MO_NSR_PARTITION& p = nsr.partitions[i];
    if (p.contents != 0) volumes.push_back({p.state, p.fileSystem, p.label});
  }
  return FinishVolumes(volumes);
}

uint32_t CMediaEngine::NewSerialNumber() {
  const uint32_t seed = drive() ? static_cast<uint32_t>(drive()->SerialSeed()) & 0x7FFF : 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seed << 16 | (static_cast<uint32_t>(seconds) & 0xFFFF);
}

int CMediaEngine::FinishVolumes(const std::vector<FINISH_VOLUME>& volumes) {
  const uint8_t* map = letterMap();
  int v = 0;
  for (const FINISH_VOLUME& volume : volumes) {
    ++v;
    int i = kNoLetter;
    for (int k = 0; k < kNoLetter; ++k) {
      if (map[k] == v) {
        i = k;
        break;
      }
    }
    // Our own handle would keep the utility and the label call out of the volume.
    if (i != kNoLetter) CloseVolumes(i);
    if (!(volume.state & (ST_FORMAT | ST_RELABEL))) continue;
    if (i == kNoLetter || StopRequested()) return 0;
    // Each volume's step goes through its letter, past our own handle: the medium is asked
    // before and after that it is still the one whose tables were written.
    std::string identity;
    if (!platform::Ok(MediumIdentity(&identity))) return 0;
    if (volume.state & ST_FORMAT) {
      const int quick = (volume.state & ST_QUICK) || record().physicalFormat == 1 ? 1 : 0;
      bool done = RunFormatUtility(i, volume.fileSystem, volume.label, quick) == 1;
      // The exit code is the utility's word only; the volume itself must now hold the
      // file system that was asked for.
      std::string label, fileSystem;
      done = done && host().volumes &&
             platform::Ok(host().volumes->GetVolumeInformation(VolumeRoot(i), &label, &fileSystem)) &&
             fileSystem == (volume.fileSystem == FS_NTFS ? "NTFS" : "FAT");
      if (!platform::Ok(MediumIdentity(&identity)) || !done) return 0;
    } else {
      if (!host().volumes) return 0;
      const platform::Error labelled = host().volumes->SetVolumeLabel(VolumeRoot(i), volume.label ? volume.label : "");
      if (!platform::Ok(MediumIdentity(&identity)) || !platform::Ok(labelled)) return 0;
    }
  }
  return 1;
}
