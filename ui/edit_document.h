#pragma once
// What the edit commands ask of the document beyond what the view reads: the editor
// operations of the pending edit, reflect, eject and the drive letters. The program's
// document answers through this; tests give their own.
#include <cstdint>

#include "platform/ui_services.h"

struct MO_LAYOUT_ITEM;

class CEditDocument {
 public:
  virtual ~CEditDocument() = default;
  virtual int Reflect(platform::WindowId window) = 0;
  virtual int Eject() = 0;
  virtual int GetLetterMap(uint8_t destination[32]) = 0;
  virtual int AssignLetters(const uint8_t map[32]) = 0;
  virtual int FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, const char* volumeId) = 0;
  virtual int CreatePartition(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int DeletePartition(int column) = 0;
  virtual int ReformatPartition(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int SetLabel(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int CreateExtended(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int ConvertSuperFloppy() = 0;
};
