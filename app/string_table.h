#pragma once
// The program's string table, shared by the core and the user interface: message texts,
// names of format types and file systems, row and map texts, command prompts and the
// document template string. Texts are the program's own, spelling included.
#include <cstdint>
#include <string_view>

class CStringTable {
 public:
  // The string numbered id, or null when the table has none.
  static const char* Find(uint32_t id);
  // The string numbered id, empty when the table has none (what loading a missing string gives).
  static std::string_view Load(uint32_t id);
  // Field n (from 0) of a string whose fields are separated by newlines (string 128, the
  // command prompts: status text, then tool tip); empty when there is no such field.
  static std::string_view Field(uint32_t id, int n);
  // "KELVORAN": the first field of the document template string.
  static std::string_view ApplicationName();
};

// Numbers of the strings that the program refers to by name.
constexpr uint32_t IDR_MAINFRAME = 128;
constexpr uint32_t IDS_CAPTION_ERROR = 214;
constexpr uint32_t IDS_CAPTION_WARNING = 215;
constexpr uint32_t IDS_CAPTION_CONFIRM = 216;
constexpr uint32_t IDS_IN_PHYSICAL_FORMATTING = 200;
constexpr uint32_t IDS_IN_FORMATTING = 201;
constexpr uint32_t IDS_MAP_FORMAT_FAILED = 202;
constexpr uint32_t IDS_PRIMARY_PARTITION = 203;
constexpr uint32_t IDS_LOGICAL_DRIVE = 204;
constexpr uint32_t IDS_LABEL_FOR_VOLUME = 213;
constexpr uint32_t IDS_IDLE_PROMPT = 57345;
