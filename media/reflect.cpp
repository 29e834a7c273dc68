#include <chrono>
#include <cstring>
#include <string>

#include "media/media_engine.h"

namespace {
constexpr size_t kWorkBufferSize = 32768;
constexpr int kNoLetter = 30;
}  // namespace

int CMediaEngine::Reflect() {
  SetMessages(0, 0);
  ForgetCachedSector();
  sectorsWritten_ = 0;
  MO_MEDIA_INFO& info = record();
  // Only the PC-AT writer exists yet: the other layouts fail before anything is touched,
  // a physical format included.
  if (info.formatType != FT_PCAT) return 0;
  if (info.physicalFormat == 1) {
    DismountVolumes();
    const int formatted = PhysicalFormat();
    if (formatted != 1) return formatted;
    if (bytesPerSector() < 512 || bytesPerSector() > 2048) return 0;
    if (StopRequested()) return 0;
    if (drive()) drive()->PhysicalFormatEnded();
  } else {
    DismountVolumes();
  }
  work_.assign(kWorkBufferSize, 0);
  const int result = WritePcAt();
  work_.clear();
  work_.shrink_to_fit();
  ForgetCachedSector();
  return result;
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
    if (volume.state & ST_FORMAT) {
      const int quick = (volume.state & ST_QUICK) || record().physicalFormat == 1 ? 1 : 0;
      if (RunFormatUtility(i, volume.fileSystem, volume.label, quick) != 1) return 0;
    } else {
      if (!host().volumes) return 0;
      std::string root = "A:\\";
      root[0] = static_cast<char>('A' + i);
      if (!platform::Ok(host().volumes->SetVolumeLabel(root, volume.label ? volume.label : ""))) return 0;
    }
  }
  return 1;
}
