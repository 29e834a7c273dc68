#pragma once
// The copy's sector access over a drive's whole medium, with the host's reason for each
// failure; stop says when the user wants the copy to end.
#include <functional>

#include "device/mo_device.h"
#include "media/sector_io.h"

class CDeviceSectorIo : public ISectorIo {
 public:
  CDeviceSectorIo(CMoDevice& device, std::function<bool()> stop) : device_(device), stop_(std::move(stop)) {}
  int ReadSectors(void* buffer, uint32_t sector, uint32_t count) override {
    return device_.ReadSectors(buffer, sector, count);
  }
  int WriteSectors(const void* buffer, uint32_t sector, uint32_t count) override {
    return device_.WriteSectors(buffer, sector, count);
  }
  int VerifySectors(uint32_t sector, uint32_t count) override { return device_.VerifySectors(sector, count); }
  bool IsStopRequested() override { return stop_ && stop_(); }
  platform::Error LastError() override { return device_.lastError(); }
  platform::Error CheckMedium() override {
    device_.CheckMedia(0);
    return device_.lastError();
  }

 private:
  CMoDevice& device_;
  std::function<bool()> stop_;
};
