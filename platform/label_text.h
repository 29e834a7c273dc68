#pragma once
// Labels and names as they are stored on media, and as they may be shown: FAT labels in the
// system's OEM code page, NTFS labels in UTF-16 (handed over as UTF-8), and every text that
// came from a medium made safe for a terminal or a message box. The scan, the volume
// services, the window and the command line all convert through here, so that a label reads
// the same in each of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The OEM code page of a system that says nothing else.
constexpr uint32_t kDefaultOemCodePage = 437;
// Whether a code page is one the program can convert (437, 850, 852, 855, 857, 860, 861,
// 862, 863, 865, 866, 869).
bool KnownOemCodePage(uint32_t codePage);

// Bytes of a FAT name in an OEM code page, as UTF-8. An unknown code page reads as 437.
std::string OemToUtf8(std::string_view bytes, uint32_t codePage);
// UTF-8 into OEM bytes; false when a character has no byte in that code page.
bool Utf8ToOem(std::string_view text, uint32_t codePage, std::string* bytes);

// An OSTA compressed-unicode dstring (a UDF identifier field of size bytes: byte 0 is 8 or
// 16, the last byte the length used) as UTF-8; empty when byte 0 is neither.
std::string OstaDstringToUtf8(const uint8_t* field, size_t size);

// The number of characters of UTF-8 text (a byte that begins no valid sequence counts as one).
size_t Utf8Length(std::string_view text);
// The first n characters, never half of one.
std::string Utf8Prefix(std::string_view text, size_t n);
// An NTFS or HPFS label as the program keeps it: one longer than 32 characters is cut to its
// first 31 followed by '?'.
std::string CutLongLabel(std::string_view text);

// Text from a medium as it may be shown: valid UTF-8 whose control characters (below 0x20,
// 0x7F and U+0080 to U+009F) and stray bytes are written as \xNN, so that nothing a medium
// holds can move a terminal's cursor, clear its screen or break a line of a report.
std::string ShownText(std::string_view text);

}  // namespace platform
