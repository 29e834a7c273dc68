#pragma once
// How the program names what other systems left on a medium: in scan reports, in the
// window's information bar and map, and in the warning before a format destroys it.
#include <string>
#include <vector>

#include "media/mo_media_info.h"
#include "platform/contents.h"

// "Apple HFS volume", "Apple partition map", "partition Apple_HFS", "blank".
std::string ContentName(const platform::FoundContent& c);
// The name with its label in quotes: "Apple HFS volume "PHOTOS 1996"".
std::string DescribeContent(const platform::FoundContent& c);
// Whether anything but blank space was identified.
bool HoldsData(const std::vector<platform::FoundContent>& found);
// One phrase for all of it, with its article: "an Apple HFS volume "PHOTOS 1996" in an
// Apple partition map"; "blank" for a blank medium, empty when nothing was identified.
std::string DescribeContents(const std::vector<platform::FoundContent>& found);
// The line the window shows for a medium whose layout it does not know: what it holds,
// that it is blank, or that nothing recognised it.
std::string ContentsLine(const std::vector<platform::FoundContent>& found);

struct OVERWRITTEN;
// "a FAT volume "DATA"", "an ext4 volume "home"", "a GPT partition table".
std::string DescribeOverwritten(const OVERWRITTEN& v);
// The volumes named, a few by name and then a count, in the tables that hold them:
// "an ext4 volume "home", a FAT volume "DATA" and 12 more in a GPT partition table".
std::string DescribeOverwrittenList(const std::vector<OVERWRITTEN>& overwritten);
// Message 217 naming every volume and table in overwritten: at most a few by name, then how
// many more, in about 300 characters whatever the labels. wholeMedium: the change formats the
// whole medium. drive: the drive number the backup hint names. Empty when the list is.
std::string OverwriteWarningText(const std::vector<OVERWRITTEN>& overwritten, int drive, bool wholeMedium);
// Why the layout of info is shown but not edited, naming a GPT's volumes from what the host
// identified: "partition 2 ends past the last whole cylinder". Empty when it is editable.
// Said before 212 and in the scan's report, in both faces.
std::string NotEditableReason(const MO_MEDIA_INFO& info, const std::vector<platform::FoundContent>& found);
// Message 217's text for one edit step that took the pending record from before to after:
// the identified volumes (scanned: the record as the edit scan read it; found: what the host
// identified there) that the plan of after writes over and the plan of before did not.
// Empty when the step overwrites nothing known.
std::string StepOverwriteWarning(const MO_MEDIA_INFO& scanned, const std::vector<platform::FoundContent>& found,
                                 const MO_MEDIA_INFO& before, const MO_MEDIA_INFO& after, int drive);
