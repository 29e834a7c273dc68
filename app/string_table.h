#pragma once
// The program's string table, shared by the core and the user interface: message texts,
// names of format types and file systems, row and map texts, command prompts and the
// document template string. Texts are the program's own, spelling included.
#include <cstdint>
#include <string_view>

#include "app/resource_ids.h"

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
