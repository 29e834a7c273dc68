#include "app/string_table.h"

#include <algorithm>
#include <iterator>

namespace {

struct StringEntry {
  uint32_t id;
  const char* text;
};

// Sorted by number.
constexpr StringEntry kStrings[] = {
    {128, "KELVORAN\n\nTIRSEN\n\n\nKELVORAN.Document\nTIRSEN Document"},
    // File systems.
    {140, "FREE"},
    {141, "FAT"},
    {142, "UNKNOWN"},
    {143, "NTFS"},
    {144, "HPFS"},
    {145, "UNKNOWN"},
    {146, "UNFORMATED"},
    // Format types and drive states.
    {150, "S-FPD-NT"},
    {151, "S-FPD-DOS"},
    {152, "PC-AT"},
    {153, "NSR"},
    {154, "KZT"},
    {155, "UNFORMATED"},
    {156, "OFFLINE"},
    {157, "NON INSERT"},
    {158, "UNKNOWN FORMAT"},
    // Messages.
    {160, "Driver initialization failed."},
    {161, "The specified program must be started running."},
    {162, "The specified program must be started in WindowsNT."},
    {163, "The specified program can be started only by an Administrators group member."},
    {164, "KELVORAN cannot lock the specified drive.\r\nCheck if the disk is being used by another application."},
    {165, "The specified drive is write-protected.\r\nDiskard the write-protection and click Retry."},
    {166, "The specified drive is not ready.\r\nInsert a disk and click Retry."},
    {167, "The specified disk has an unsupported format type.\r\nChange disks."},
    {168, "Invalid size."},
    {169, "Volume label syntax error."},
    {170, "Format failed."},
    {171, "Assign at least one drive letter."},
    {172, "To eject MO was a failure."},
    {173, "Exit is denied.\r\nPlease waiting for physical format end."},
    {174, "Volume ID syntax error."},
    {175, "Drive letter assignment failed."},
    {176, "Registory access failed."},
    {177, "A FAT volume can be at most 2048 MB."},
    {179, "KELVORAN cannot make this change to the disk layout."},
    {180, "All setting cancel ?\r\nTo cancel all input setting information is Yes or No ?"},
    {181, "Superfloppy format is converted to DOS from WindowsNT."},
    {182, "Superfloppy format is converted to WindowsNT from DOS."},
    {183, "To eject MO, Yes or No ?"},
    {184, "To eject MO, Yes or No ?\r\n(MO is not reflected by new disk partition.)"},
    {185, "New disk configuration has not been reflected or MO is in formatting.\r\nIf youe choose \"Yes\", data in MO "
          "may be destroied!"},
    {186, "Warnning: all data clear in MO will be lost.\r\nNew disk format is reflected ?"},
    {187, "New disk partition is reflected ?"},
    {188, "To assign Drive is Yes or No ?"},
    {189, "All data in this partition will be destroied, Yes or No ?"},
    {190, "All data in this logical drive will be destroied, Yes or No ?"},
    // Row, map and information bar texts.
    {200, "In physical formatting."},
    {201, "In formatting."},
    {202, "Format failed."},
    {203, "Primary partition"},
    {204, "Logical drive"},
    {210, "KELVORAN detected that one or more disks that were added, deleted, placed on-line, or placed "
          "off-line.\r\nRe-assign drive letters."},
    {211, "The specified disk is not physically formatted.\r\nDo you want to format it ?"},
    {212, "The specified disk has an unsupported format type or partition type.\r\nDo you want to format the disk ?"},
    {213, "Label for Volume %c: "},
    {214, "Error"},
    {215, "Warning"},
    {216, "Confirm"},
    {217, "This disk holds %s.\r\n%s To keep a copy first, answer No and run "
          "\"kelvoran-cli backup %d FILE\" (with KELVORAN closed)."},
    {218, "An S-FPD disk needs at least 8.1 MB (4085 clusters of FAT16); this disk is smaller.\r\n"
          "Format it as PC-AT instead."},
    // Why a command is greyed, after its prompt in the status bar.
    {230, "first click a drive button, then an area of its map"},
    {231, "nothing has been changed yet"},
    {232, "no drive letter is left for another partition of this drive; delete a partition, or give the drive "
          "more letters in the driver's settings (kelvoran-machine letters N LETTERS, then boot)"},
    {233, "the free area is smaller than the 2 MB a partition needs"},
    {234, "the partition table of this area has no room for another entry"},
    {235, "reflect or cancel the pending edit first"},
    {236, "not offered for the selected area"},
    // The status bar after a reflect that ended well.
    {237, "MO %d: the new layout was written in %s seconds."},
    {238, "no change of this edit is left to take back"},
    {239, "the layout on this medium cannot be edited; Format makes a new one"},
    {260, "The KELVORAN window (process %d) has this machine: switch to it and close it, or end it with kill %d."},
    {261, "\"%s\" (process %d) has this machine: let it finish, or end it with kill %d."},
    {262, "whole MO"},
    {263, "whole MO (its size is known after the physical format)"},
    // Command prompts: status bar text, then tool tip.
    {32771, "Reflect to media\nReflect"},
    {32772, "Cancel setting data\nCancel"},
    {32773, "Create partition\nCreate"},
    {32774, "Delete partition\nDelete"},
    {32775, "Reformat partition\nReformat"},
    {32776, "Create extended partition\nCreate Extended"},
    {32777, "Change volume label\nLabel"},
    {32778, "Format the MO media\nFormat"},
    {32779, "Convert the MO media\nConvert Disk"},
    {32780, "Eject the MO media\nEject"},
    {32781, "Assign drive letter\nAssign Drive"},
    {32784, "Take back the last change of the pending edit\nUndo"},
    {57345, "For Help, press F1"},
    {57664, "Display information about KELVORAN\nAbout"},
    {57665, "Exit KELVORAN\nExit"},
    {57666, "List Help topics\nHelp Index"},
    {57667, "Display instructions about how to use help\nHelp"},
    {57668, "Display help for clicked on buttons, menus and windows\nHelp"},
    {57669, "Display help for current task or command\nHelp"},
    // Status bar key-state indicators.
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
};

static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }));

}  // namespace

const char* CStringTable::Find(uint32_t id) {
  const auto* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                    [](const StringEntry& e, uint32_t key) { return e.id < key; });
  return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}

std::string_view CStringTable::Load(uint32_t id) {
  const char* text = Find(id);
  return text ? std::string_view(text) : std::string_view();
}

std::string_view CStringTable::Field(uint32_t id, int n) {
  std::string_view text = Load(id);
  if (text.empty() || n < 0) return {};
  for (int i = 0; i < n; ++i) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return {};
    text.remove_prefix(newline + 1);
  }
  return text.substr(0, text.find('\n'));
}

std::string_view CStringTable::ApplicationName() { return Field(IDR_MAINFRAME, 0); }
