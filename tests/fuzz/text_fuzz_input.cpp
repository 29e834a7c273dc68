#include "text_fuzz_input.h"

#include <functional>
#include <string_view>
#include <vector>

#include "platform/machine/command_line.h"
#include "platform/machine/dos_device_table.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/registry_store.h"
#include "tools/kelvoran-setup/setup_script.h"

namespace fuzztext {

namespace {

// parse(text, &serialised) false when refused. An accepted text's serialised form must be
// accepted again and give itself.
std::string RoundTrip(const std::string& text, const std::function<bool(const std::string&, std::string*)>& parse) {
  std::string once, twice;
  if (!parse(text, &once)) return {};
  if (!parse(once, &twice)) return "its own output is refused: " + once;
  if (once != twice) return "output changes when read again: " + once + " / " + twice;
  return {};
}

}  // namespace

std::string TextFuzzDifference(const uint8_t* data, size_t size) {
  if (size < 1) return {};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  switch (data[0] % 6) {
    case 0:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        machine::RegKeyNode root;
        if (!machine::ParseRegistryText(t, &root, &error)) return false;
        *out = machine::SerializeRegistryText(root);
        return true;
      });
    case 1:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        machine::MachineState state;
        if (!machine::ParseDrives(t, &state, &error)) return false;
        *out = machine::SerializeDrives(state);
        return true;
      });
    case 2:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        machine::Medium medium;
        if (!machine::ParseMedium("disk1", t, &medium, &error)) return false;
        *out = machine::SerializeMedium(medium);
        return true;
      });
    case 3:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        std::vector<machine::DosDeviceEntry> entries;
        if (!machine::ParseDosDeviceText(t, &entries, &error)) return false;
        *out = machine::SerializeDosDeviceText(entries);
        return true;
      });
    case 4: {
      CSetupScript script;
      script.Parse(text, &error);
      return {};
    }
    default:
      machine::SplitCommandLine(text);
      return {};
  }
}

}  // namespace fuzztext
