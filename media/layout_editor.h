#pragma once
// Edits one drive's layout in memory. Every operation returns 1 when done and 0 when
// refused; a refused operation leaves the record byte for byte as it was. Sizes and
// places come from a free-area item of the layout view and the dialog that filled it in;
// the editor checks only what the record's structures can hold.
#include <cstdint>
#include <string_view>

#include "media/layout_view.h"
#include "media/mo_media_info.h"

class CLayoutEditor {
 public:
  // Neither pointer is owned; the view is only needed by BuildView.
  explicit CLayoutEditor(MO_MEDIA_INFO* info, MO_LAYOUT_VIEW* view = nullptr);
  ~CLayoutEditor();
  CLayoutEditor(const CLayoutEditor&) = delete;
  CLayoutEditor& operator=(const CLayoutEditor&) = delete;

  int FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, std::string_view volumeId);
  int CreatePartition(uint32_t slot, const MO_LAYOUT_ITEM& request);
  int DeletePartition(uint32_t slot);
  int ReformatPartition(uint32_t slot, const MO_LAYOUT_ITEM& request);
  int CreateExtended(const MO_LAYOUT_ITEM& request);
  int SetLabel(uint32_t slot, const MO_LAYOUT_ITEM& request);
  int ConvertSuperFloppy();

  // Partition type byte for a file system and a length in sectors.
  uint8_t ChoosePartitionType(uint32_t fileSystem, uint32_t sectors) const;
  // Points entry (table, entry) at a new extended boot record at firstSector; entry -1
  // takes the table's first empty slot.
  int InsertLink(int table, int entry, uint32_t firstSector, uint32_t sectors);
  // NSR: takes (take 1) or gives back (take 0) a range of the free extents.
  int UpdateFreeExtents(uint32_t firstSector, uint32_t sectors, int take);

  // Fills view, or the view given at construction when view is null.
  void BuildView(MO_LAYOUT_VIEW* view = nullptr) const;
  uint32_t LetterOfVolume(uint32_t n) const;

 private:
  MO_MEDIA_INFO* info_;
  MO_LAYOUT_VIEW* view_;
};
