#pragma once
// What the Format, Create, Reformat and Label dialogs decide, without any window: their
// defaults on opening, the enabling rules of a selection change and the checks of OK. The
// dialogs and the command line both run these, so that the two can never disagree.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/resource_ids.h"
#include "app/message_helper.h"
#include "media/layout_view.h"


// The size range a Create dialog offers.
struct MO_SIZE_RANGE {
  uint32_t minimumMegabytes;
  uint32_t maximumMegabytes;
  uint32_t maximumSectors;
};

// The fields of the Format dialog.
struct MO_FORMAT_CHOICE {
  uint32_t formatType;  // 150, 152 or 153
  int physicalFormat;
  int quickFormat;
  std::string volumeId;
  bool onlySuperFloppy;  // the medium was physically unformatted: only "S-FPD", physical fixed
  bool identifierEnabled;
  bool quickEnabled;
  int identifierLimit;
  // The medium as the dialog was opened on it; 0 sectors while its size is not known.
  uint32_t bytesPerSector = 0;
  uint32_t totalSectors = 0;
};

class CDialogRules {
 public:
  // Create Primary Partition and Create Logical Drive on opening.
  static MO_SIZE_RANGE CreatePartitionRange(const MO_LAYOUT_VIEW& view, const MO_LAYOUT_ITEM& item);
  // Create Extended Partition on opening; moves the item's first sector to a cylinder
  // boundary (off sector 0, and at least at the shortest link the scan accepts) as the
  // dialog does.
  static MO_SIZE_RANGE CreateExtendedRange(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item);
  // NTFS is offered besides FAT on PC-AT media only.
  static bool OffersNtfs(const MO_LAYOUT_VIEW& view) { return view.formatType == FT_PCAT; }
  // The label as the selection change of the file system leaves it: cut to its limit, in
  // characters.
  static std::string CutLabel(std::string_view label, uint32_t fileSystem);
  // The item's label as the Label and Reformat dialogs show it (platform::ShownText).
  static std::string ShownLabel(const MO_LAYOUT_ITEM& item);
  // The label the Reformat dialog opens with: the item's FAT or NTFS label when the program
  // may write it, else empty.
  static std::string ReformatLabel(const MO_LAYOUT_ITEM& item);
  // Whether label is the item's label as shown, trailing blanks aside, where that is one
  // the program would not take when typed (another system's letters, blanks, length).
  static bool IsUnchangedLabel(const MO_LAYOUT_ITEM& item, std::string_view label);

  // OK of Create Partition: the label (169) before the size (168), then a FAT volume above
  // 2048 MB (177), which the format utility cannot make. On success the item has
  // fileSystem, label, sectors and quick; on failure the message has been shown and
  // *failedControl is the field that keeps the focus (IDC_LABEL, IDC_SIZE).
  static int AcceptCreatePartition(CMessageHelper& helper, const MO_LAYOUT_VIEW& view, const MO_SIZE_RANGE& range,
                                   uint16_t fileSystem, std::string_view label, std::string_view size, int quick,
                                   MO_LAYOUT_ITEM* item, int* failedControl = nullptr);
  // OK of Create Extended: the size (168), a whole number of cylinders.
  static int AcceptCreateExtended(CMessageHelper& helper, const MO_LAYOUT_VIEW& view, const MO_SIZE_RANGE& range,
                                  std::string_view size, MO_LAYOUT_ITEM* item);
  // OK of Reformat: the label (169), then FAT on a partition above 2048 MB (177); the item
  // gets fileSystem, label and quick. *failedControl as above (IDC_LABEL, IDC_FILE_SYSTEM).
  static int AcceptReformat(CMessageHelper& helper, const MO_LAYOUT_VIEW& view, uint16_t fileSystem,
                            std::string_view label, int quick, MO_LAYOUT_ITEM* item, int* failedControl = nullptr);
  // OK of Label: the label checked for the item's file system (169) into *result.
  static int AcceptLabel(CMessageHelper& helper, const MO_LAYOUT_ITEM& item, std::string_view label,
                         std::string* result);

  // The Format dialog: opening (with its first selection change), a change of the format
  // type, and OK (174 for a bad volume identifier).
  static MO_FORMAT_CHOICE OpenFormat(const MO_LAYOUT_VIEW& view);
  static void SelectFormatType(MO_FORMAT_CHOICE* choice, uint32_t formatType);
  static int AcceptFormat(CMessageHelper& helper, MO_FORMAT_CHOICE* choice);
};
