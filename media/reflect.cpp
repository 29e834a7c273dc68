#include <chrono>
#include <cstring>
#include <string>

#include "media/engine_sector_io.h"
#include "media/fat_formatter.h"
#include "media/media_engine.h"
#include "media/nsr_writer.h"
#include "media/write_plan.h"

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
  failure_ = {};
  MO_MEDIA_INFO& info = record();
  // A type without a writer fails before anything is touched, a physical format included.
  const uint32_t type = info.formatType;
  auto refused = [this](const char* why) {
    failure_.cause = why;
    return 0;
  };
  if (type != FT_SFPD_NT && type != FT_SFPD_DOS && type != FT_PCAT && type != FT_NSR)
    return refused("this program writes no layout of this format type");
  if (type == FT_NSR && info.newLayout == 1 &&
      !CNsrWriter::HoldsNewLayout(info.totalSectors, info.body.nsr.partitionCount))
    return refused("the NSR layout does not fit on the medium");
  if (type == FT_PCAT && (info.body.pcAt.tableCount < 1 || info.body.pcAt.tableCount > 16))
    return refused("the record holds no partition table to write");
  // The steps the question showed, in their order: the plan is the reflect.
  const WRITE_PLAN plan = BuildWritePlan(info);
  failure_.bytesPerSector = plan.bytesPerSector;
  if (info.physicalFormat != 1) DismountVolumes();
  work_.assign(kWorkBufferSize, 0);
  int result = 1;
  for (size_t i = 0; i < plan.steps.size() && result == 1; ++i) {
    ForgetFailedTransfer();
    result = RunStep(plan.steps[i]);
    if (result != 1) NoteFailure(static_cast<int>(i), plan.steps[i]);
  }
  work_.clear();
  work_.shrink_to_fit();
  ForgetCachedSector();
  return Failed(result);
}

int CMediaEngine::RunStep(const WRITE_STEP& step) {
  switch (step.kind) {
    case WriteStepKind::kPhysicalFormat: {
      DismountVolumes();
      if (drive()) drive()->FormatProgress(-1);
      const int formatted = PhysicalFormat([this](int percent) {
        if (drive()) drive()->FormatProgress(percent);
        return !StopRequested();
      });
      if (drive()) drive()->FormatProgress(-1);
      if (formatted != 1) return formatted;
      if (bytesPerSector() < 512 || bytesPerSector() > 2048) return 0;
      if (StopRequested()) return 0;
      if (drive()) drive()->PhysicalFormatEnded();
      return 1;
    }
    case WriteStepKind::kClear:
      return ClearOldStructures();
    case WriteStepKind::kTable:
      return WritePcAtTable(step.table);
    case WriteStepKind::kSuperFloppy:
    case WriteStepKind::kSuperFloppyUpdate:
      return WriteSuperFloppy();
    case WriteStepKind::kNsrStructures: {
      CEngineSectorIo io(*this);
      return CNsrWriter(io, bytesPerSector(), totalSectors(), work_.data()).Write(record());
    }
    case WriteStepKind::kFormatVolume:
    case WriteStepKind::kRelabel:
      return FinishVolumes(LayoutVolumes(), step.volume);
  }
  return 0;
}

void CMediaEngine::NoteFailure(int index, const WRITE_STEP& step) {
  failure_.step = index;
  failure_.what = step;
  // A table that was being written is one the edit changed, whatever the state bits said.
  if (step.kind == WriteStepKind::kTable) failure_.what.changed = true;
  const FAILED_TRANSFER& t = failedTransfer();
  if (t.kind != FAILED_TRANSFER::Kind::kNone) {
    failure_.transfer = t.kind == FAILED_TRANSFER::Kind::kWrite ? REFLECT_FAILURE::Transfer::kWrite
                                                                : REFLECT_FAILURE::Transfer::kRead;
    failure_.sector = t.sector;
    failure_.count = t.count;
    failure_.error = t.error;
  }
  if (mediaChangedMark()) {
    failure_.cause = "another medium is in the drive";
  } else if (StopRequested()) {
    failure_.cause = "stopped";
  } else if (step.kind == WriteStepKind::kPhysicalFormat) {
    failure_.cause = std::string("the drive's physical format failed: ") + platform::ErrorName(lastError()) + " (" +
                     std::to_string(platform::Code(lastError())) + ")";
  } else if (step.kind == WriteStepKind::kFormatVolume || step.kind == WriteStepKind::kRelabel) {
    if (LetterIndexOfVolume(step.volume) == kNoLetter) {
      failure_.cause = "the volume has no drive letter";
    } else if (step.kind == WriteStepKind::kRelabel) {
      failure_.cause = "the system did not set the label";
    } else if (!utility_.started) {
      failure_.cause = "the format utility could not be started";
    } else if (utility_.exitCode != 0) {
      failure_.cause = "the format utility ended with exit code " + std::to_string(utility_.exitCode);
      if (!utility_.errorText.empty()) failure_.cause += ": " + utility_.errorText;
    } else {
      failure_.cause = std::string("the volume does not hold the ") + FileSystemName(step.fileSystem) +
                       " file system the format utility was to make";
    }
  }
}

std::vector<CMediaEngine::FINISH_VOLUME> CMediaEngine::LayoutVolumes() {
  std::vector<FINISH_VOLUME> volumes;
  MO_MEDIA_INFO& info = record();
  if (info.formatType == FT_PCAT) {
    const MO_PC_AT& pc = info.body.pcAt;
    for (int t = 0; t < pc.tableCount && t < 16; ++t)
      for (const MO_PC_ENTRY& e : pc.tables[t].entries)
        if ((e.systemId & 0x3F) != 0 && (e.systemId & 0x3F) != 5) volumes.push_back({e.state, e.fileSystem, e.label});
  } else if (info.formatType == FT_NSR) {
    const MO_NSR& nsr = info.body.nsr;
    for (int i = 0; i < nsr.partitionCount && i < 32; ++i) {
      const MO_NSR_PARTITION& p = nsr.partitions[i];
      if (p.contents != 0) volumes.push_back({p.state, p.fileSystem, p.label});
    }
  }
  return volumes;
}

int CMediaEngine::LetterIndexOfVolume(int v) const {
  const uint8_t* map = letterMap();
  for (int k = 0; k < kNoLetter; ++k)
    if (map[k] == v) return k;
  return kNoLetter;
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

uint32_t CMediaEngine::NewSerialNumber() {
  const uint32_t seed = drive() ? static_cast<uint32_t>(drive()->SerialSeed()) & 0x7FFF : 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seed << 16 | (static_cast<uint32_t>(seconds) & 0xFFFF);
}

int CMediaEngine::FinishVolumes(const std::vector<FINISH_VOLUME>& volumes, int onlyVolume) {
  const uint8_t* map = letterMap();
  int v = 0;
  for (const FINISH_VOLUME& volume : volumes) {
    ++v;
    if (onlyVolume != 0 && v != onlyVolume) continue;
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
