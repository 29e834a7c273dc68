#include "support/tool_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.h"

namespace testsupport {

using nlohmann::json;

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// fsck.fat -n finds nothing to mend. A super-floppy keeps "NO NAME" in its boot sector by
// design, so fsck.fat's notice about the root-directory label (exit 1) is allowed there.
void ExpectFsckClean(const std::string& image, bool allowLabelNotice) {
  std::string out;
  const int rc = RunCommand("fsck.fat -n " + image + " 2>&1", &out);
  const bool notice = Has(out, "There is no label in boot sector, but there is volume label");
  if (allowLabelNotice && notice) {
    EXPECT_EQ(rc, 1) << out;
    EXPECT_EQ(out.find("\n  Auto-copying volume label from root directory to boot sector.\n") != std::string::npos,
              true)
        << out;
  } else {
    EXPECT_EQ(rc, 0) << out;
  }
  // Nothing but the notice and the summary.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || Has(line, " files, ") || Has(line, "no label in boot") ||
        Has(line, "Auto-copying volume label") || line == "Leaving filesystem unchanged.")
      continue;
    ADD_FAILURE() << "fsck.fat: " << line << "\n" << out;
  }
}

std::string MLabel(const std::string& image) {
  std::string out;
  EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + image + " :: 2>&1", &out), 0) << out;
  return out;
}

// The partitions of a 512-byte medium as sfdisk reads its tables, extended partitions left out;
// of a 2048-byte one as fdisk -b 2048 does.
std::set<std::pair<uint32_t, uint32_t>> TablePartitions(const std::string& image, uint32_t bps) {
  std::set<std::pair<uint32_t, uint32_t>> rows;
  std::string out;
  if (bps == 512) {
    EXPECT_EQ(RunCommand("sfdisk --json " + image, &out), 0);
    const json table = json::parse(out);
    for (const json& p : table["partitiontable"]["partitions"])
      if (p["type"] != "5") rows.insert({p["start"].get<uint32_t>(), p["size"].get<uint32_t>()});
  } else {
    EXPECT_EQ(RunCommand("fdisk -b 2048 -l -o Start,Sectors,Id " + image + " 2>/dev/null", &out), 0);
    std::istringstream lines(out.substr(out.find("Start Sectors")));
    std::string header;
    std::getline(lines, header);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      uint32_t a, b;
      std::string type;
      if (words >> a >> b >> type && type != "5") rows.insert({a, b});
    }
  }
  return rows;
}

}  // namespace testsupport
