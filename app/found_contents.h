#pragma once
// How the program names what other systems left on a medium: in scan reports, in the
// window's information bar and map, and in the warning before a format destroys it.
#include <string>
#include <vector>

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
