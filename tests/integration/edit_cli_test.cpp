// kelvoran-cli edit end to end on machine folders: layouts made step by step and reflected,
// then read back by a fresh scan and by sfdisk, fdisk, fsck.fat, ntfsfix and mlabel; refused
// steps and unanswered questions that leave the medium byte for byte as it was; a reflect
// that fails and says so; super-floppies of both flavours and NSR media.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_checks.h"
#include "support/test_paths.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// An item of a layout view as the tests compare them.
struct Item {
  uint32_t first, sectors, fs, logical;
  std::string label;
  bool operator==(const Item&) const = default;
};
void PrintTo(const Item& i, std::ostream* os) {
  *os << "{" << i.first << "+" << i.sectors << " fs " << i.fs << (i.logical ? " logical" : "") << " '" << i.label
      << "'}";
}

std::vector<Item> Items(const json& view) {
  std::vector<Item> out;
  for (const json& it : view["items"])
    out.push_back({it["firstSector"], it["sectors"], it["fileSystem"], it["logical"], it["label"]});
  return out;
}

// The media the edits run on: the default machine's two, and the large ones in MO 2.
struct TestMedium {
  const char* name;
  int drive;
  uint32_t bps;
  const char* insert;   // kelvoran-machine insert arguments for MO 2, empty for the default medium
  const char* letters;  // five, for the PC-AT layout
  bool large;           // above two gigabytes
};
constexpr TestMedium kMedia[] = {
    {"Mo230_512", 0, 512, "", "EFGHM", false},
    {"Mo640_2048", 1, 2048, "", "IJKOP", false},
    {"Mo1300_2048", 2, 2048, "--new 1.3GB", "LNQRS", false},
    {"Mo2300_2048", 2, 2048, "--new 2.3GB", "LNQRS", true},
};
const auto kMediumName = [](const ::testing::TestParamInfo<int>& info) { return kMedia[info.param].name; };

std::vector<Item> Volumes(const std::vector<Item>& items) {
  std::vector<Item> out;
  for (const Item& i : items)
    if (i.fs != 140) out.push_back(i);
  return out;
}

class Rig {
 public:
  Rig() {
    EXPECT_EQ(Machine("init"), 0);
    // Tests run from build/tests: the utility is named to the machine, not found beside it.
    EXPECT_EQ(Machine("config program.format.com " + BinPath("kelvoran-format")), 0);
  }
  int Machine(const std::string& args) {
    std::string out;
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " 2>&1", &out);
  }
  // Standard input from /dev/null: no terminal, so only --yes / --no answer questions.
  int Cli(const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>&1", out);
  }
  // The same with standard output alone, standard error apart in *err.
  int CliStdout(const std::string& args, std::string* out, std::string* err) {
    const std::string errFile = dir_ / "stderr.txt";
    const int r = RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>" + errFile, out);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    *err = text.str();
    return r;
  }
  // The one document kelvoran-cli --json edit prints, among the notes and boxes of standard
  // error.
  static json Document(const std::string& out) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] == '{') return json::parse(line);
    return json();
  }
  // The layout view of the last step of that document whose words begin with stepPrefix.
  static json LastView(const std::string& out, const std::string& stepPrefix) {
    json found;
    const json doc = Document(out);
    if (!doc.contains("steps")) return found;
    for (const json& step : doc["steps"])
      if (step["step"].get<std::string>().rfind(stepPrefix, 0) == 0 && step.contains("layoutView"))
        found = step["layoutView"];
    return found;
  }
  json Scan(int n) {
    std::string out;
    EXPECT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " scan " + std::to_string(n) +
                             " --json </dev/null 2>/dev/null",
                         &out),
              0);
    return json::parse(out.substr(out.find('{')));
  }
  std::string Image(int n) const { return root_ + "/media/disk" + std::to_string(n + 1) + ".img"; }
  std::string Scratch(const std::string& name) const { return dir_ / name; }
  std::string Sum(int n) {
    std::string out;
    RunCommand("md5sum " + Image(n), &out);
    return out.substr(0, 32);
  }
  // Changes with every write to the image, and costs nothing like a checksum of 230 MB.
  std::string WriteStamp(int n) {
    std::string out;
    RunCommand("stat -c '%y %s' " + Image(n), &out);
    return out;
  }
  std::string Extract(int n, uint32_t bps, const Item& p, const std::string& name) {
    const std::string out = dir_ / name;
    RunCommand("dd if=" + Image(n) + " of=" + out + " bs=1M iflag=skip_bytes,count_bytes skip=" +
               std::to_string(uint64_t{p.first} * bps) + " count=" + std::to_string(uint64_t{p.sectors} * bps) +
               " status=none conv=sparse");
    return out;
  }
  // A large medium into MO 2, with letters for its partitions.
  void Insert(const TestMedium& m) {
    if (!*m.insert) return;
    EXPECT_EQ(Machine(std::string("insert 2 ") + m.insert), 0);
    EXPECT_EQ(Machine(std::string("letters 2 ") + m.letters), 0);
    EXPECT_EQ(Machine("boot"), 0);
  }

 private:
  TempDir dir_;
  std::string root_ = dir_ / "m";
};

void ExpectToolsAgree(Rig& rig, int n, uint32_t bps, const std::vector<Item>& volumes) {
  std::set<std::pair<uint32_t, uint32_t>> want;
  for (const Item& v : volumes) want.insert({v.first, v.sectors});
  EXPECT_EQ(TablePartitions(rig.Image(n), bps), want);
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Item& v = volumes[i];
    const std::string file = rig.Extract(n, bps, v, "vol" + std::to_string(i));
    SCOPED_TRACE(v.label);
    if (v.fs == 141) {
      ExpectFsckClean(file);
      EXPECT_TRUE(Has(MLabel(file), v.label));
    } else {
      std::string out;
      EXPECT_EQ(RunCommand("ntfsfix -n " + file + " 2>&1", &out), 0) << out;
      EXPECT_EQ(RunCommand("ntfsinfo -m " + file + " 2>/dev/null | grep -q 'Volume Name: " + v.label + "$'"), 0);
    }
  }
}

class EditPcAt : public ::testing::TestWithParam<int> {};

// One edit through kelvoran-cli with --yes, reflected and waited for: the pending layout (the
// view printed by the step named last) is what the worker's fresh scan and a new scan read.
// Without lastStep only the two scans are compared (a medium without a physical format has
// no size before the reflect).
std::vector<Item> EditAndReflect(Rig& rig, int n, const std::string& steps, const std::string& lastStep,
                                 std::string* out) {
  EXPECT_EQ(rig.Cli("--yes --json edit " + std::to_string(n) + " " + steps + " reflect --wait", out), 0) << *out;
  const std::vector<Item> reread = Items(Rig::LastView(*out, "reflect"));
  if (!lastStep.empty()) {
    EXPECT_EQ(reread, Items(Rig::LastView(*out, lastStep))) << *out;
  }
  EXPECT_EQ(Items(rig.Scan(n)["layoutView"]), reread);
  return reread;
}

std::vector<std::string> Labels(const std::vector<Item>& volumes) {
  std::vector<std::string> out;
  for (const Item& v : volumes) out.push_back(v.label + (v.fs == 143 ? "/ntfs" : "") + (v.logical ? "/l" : ""));
  return out;
}

TEST_P(EditPcAt, LayoutsMadeStepByStepAreWhatTheScanAndTheToolsRead) {
  REQUIRE_TOOLS("sfdisk", "fdisk", "fsck.fat", "mlabel", "ntfsfix", "ntfsinfo");
  const TestMedium& m = kMedia[GetParam()];
  const int n = m.drive;
  const uint32_t bps = m.bps;
  Rig rig;
  ASSERT_EQ(rig.Machine("set 1 formatted"), 0);
  rig.Insert(m);
  ASSERT_EQ(rig.Machine("letters " + std::to_string(n) + " " + m.letters), 0);
  ASSERT_EQ(rig.Machine("boot"), 0);
  std::string out;
  // Above two gigabytes a FAT partition can take two of them, and not a megabyte more.
  const std::string first = m.large ? "2048" : "40";
  if (m.large) {
    EXPECT_EQ(rig.Cli("--yes edit 2 format pcat create 0 --size 2049", &out), 1) << out;
    EXPECT_TRUE(Has(out, "(177)")) << out;
  }

  // Two primaries, an extended partition with three logical drives; FAT labels are folded
  // to upper case as the dialog does, the NTFS one is kept as typed.
  std::vector<Item> v = Volumes(EditAndReflect(rig, n,
                                               "format pcat create 0 --size " + first + " --label alpha"
                                               " create 1 --size 30 --fs NTFS --label Beta_nt extended 2 --size 64"
                                               " create 2 --size 20 --label gamma create 3 --size 20 --label delta"
                                               " create 4 --size 24 --label epsilon",
                                               "create 4", &out));
  EXPECT_TRUE(Has(out, "(186)")) << out;  // a whole-medium format was pending
  EXPECT_EQ(Labels(v), (std::vector<std::string>{"ALPHA", "Beta_nt/ntfs", "GAMMA/l", "DELTA/l", "EPSILON/l"}));
  ExpectToolsAgree(rig, n, bps, v);

  // Relabel a FAT and an NTFS volume and delete the logical drive in the middle (question 190).
  v = Volumes(EditAndReflect(rig, n, "label 0 renamed label 1 Nt_Renamed_long delete 3", "delete 3", &out));
  EXPECT_TRUE(Has(out, "(187)") && Has(out, "(190)")) << out;
  EXPECT_EQ(Labels(v), (std::vector<std::string>{"RENAMED", "Nt_Renamed_long/ntfs", "GAMMA/l", "EPSILON/l"}));
  ExpectToolsAgree(rig, n, bps, v);

  // NTFS reformatted as FAT without --label: the dialog's label, the NTFS one cut to FAT's
  // eleven characters and folded; and a FAT volume reformatted with a label of its own.
  v = Volumes(EditAndReflect(rig, n, "reformat 1 --fs FAT reformat 2 --fs FAT --label conv", "reformat 2", &out));
  EXPECT_EQ(Labels(v), (std::vector<std::string>{"RENAMED", "NT_RENAMED_", "CONV/l", "EPSILON/l"}));
  ExpectToolsAgree(rig, n, bps, v);
}

INSTANTIATE_TEST_SUITE_P(Media, EditPcAt, ::testing::Range(0, 4), kMediumName);

// Cylinders shorter than the shortest extended-partition link the scan accepts (32 sectors):
// the program's own extended partition, a logical drive in it and a primary behind it are
// read back as PC-AT, still editable, and as sfdisk, fsck.fat and mlabel read them.
class EditShortCylinders : public ::testing::TestWithParam<const char*> {};

TEST_P(EditShortCylinders, AnExtendedPartitionIsReadBackAsWritten) {
  REQUIRE_TOOLS("sfdisk", "fsck.fat", "mlabel");
  Rig rig;
  ASSERT_EQ(rig.Machine(std::string("insert 2 --new 128MB --geometry ") + GetParam()), 0);
  ASSERT_EQ(rig.Machine("letters 2 LMN"), 0);
  ASSERT_EQ(rig.Machine("boot"), 0);
  std::string out;
  const std::vector<Item> v = Volumes(EditAndReflect(
      rig, 2, "format pcat extended 0 --size 50 create 0 --size 20 --label inner create 2 --size 20 --label outer",
      "create 2", &out));
  EXPECT_EQ(Labels(v), (std::vector<std::string>{"INNER/l", "OUTER"})) << out;
  const json scan = rig.Scan(2);
  EXPECT_EQ(scan["mediaInfo"]["formatType"], 152);
  EXPECT_EQ(scan["layoutView"]["notEditable"], 0);
  EXPECT_GE(scan["mediaInfo"]["pcAt"]["extendedStart"].get<uint32_t>(), 32u);
  ExpectToolsAgree(rig, 2, 512, v);
}

INSTANTIATE_TEST_SUITE_P(Geometries, EditShortCylinders, ::testing::Values("25,1", "7,3"),
                         [](const auto& info) { return info.param[0] == '2' ? "Track25Head1" : "Track7Head3"; });

// A medium with one FAT partition and free space after it, for the steps that must not pass.
class EditRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(rig.Cli("--yes edit 0 format pcat create 0 --size 40 --label alpha reflect --wait", &out), 0) << out;
  }
  Rig rig;
};

TEST_F(EditRefusals, RefusedStepsAndUnansweredQuestionsLeaveTheMediumAsItWas) {
  struct Case {
    const char* args;
    int status;
    const char* shows;
  };
  const Case cases[] = {
      {"--yes edit 0 create 1 --size 9999", 1, "(168)"},
      {"--yes edit 0 create 1 --size 9999", 1, "the size must be 2 to 177 MB here"},
      {"--yes edit 0 extended 1 --size 9999", 1, "the size must be 3 to 177 MB here"},
      {"--yes edit 0 create 1 --size 1", 1, "(168)"},  // below the 2 MB minimum
      {"--yes edit 0 create 1 --size 4x", 1, "(168)"},
      {"--yes edit 0 create 1 --size 10 --label 'two words'", 1, "(169)"},
      {"--yes edit 0 label 0 twelve_chars", 1, "(169)"},  // FAT allows eleven
      {"--yes edit 0 format sfpd --volume-id bad.id", 1, "(174)"},
      {"--yes edit 0 format pcat --quick", 1, "Quick format is offered for S-FPD only"},
      {"--yes edit 0 format pcat --volume-id X", 1, "PC-AT has no volume ID"},
      {"--yes edit 0 format nsr create 0 --size 20 --fs NTFS", 1, "NTFS is offered on PC-AT media only"},
      {"--yes edit 0 create 0 --size 10", 1, "Create is not enabled for item 0"},
      {"--yes edit 0 delete 1", 1, "Delete is not enabled for item 1"},
      {"--yes edit 0 convert", 1, "Convert Disk is not enabled"},
      {"--yes edit 0 create 7 --size 10", 1, "has no item 7"},
      {"--yes edit 0 reflect --wait", 1, "Reflect is not enabled"},
      {"--yes edit 0 cancel", 1, "Cancel is not enabled"},
      {"--no edit 0 delete 0", 1, "(189)"},
      // A good step, then one that fails: the edit is dropped.
      {"--yes edit 0 create 1 --size 40 create 2 --size 9999", 1, "(168)"},
      // Reflect without a Yes writes nothing, whether refused or unanswered.
      {"--no edit 0 create 1 --size 40 reflect --wait", 1, "(187)"},
      {"edit 0 create 1 --size 40 reflect --wait", 1, "nothing was written"},
      {"--yes edit 0 create 1 --size 40 cancel", 0, "(180)"},
      {"--yes edit 0 label 0 ALPHA", 0, "the label is unchanged"},
      // Bad arguments are found before the drive is touched.
      {"--yes edit 0", 2, "no step given"},
      {"--yes edit 0 frob", 2, "unknown step"},
      {"--yes edit 0 create x --size 1", 2, "needs an item number"},
      {"--yes edit 0 create 1", 2, "needs --size"},
      {"--yes edit 0 create 1 --size", 2, "needs a value"},
      {"--yes edit 0 reformat 0", 2, "needs --fs"},
      {"--yes edit 0 reformat 0 --fs HPFS", 2, "--fs is FAT or NTFS"},
      {"--yes edit 0 format fat", 2, "format needs pcat, sfpd or nsr"},
      {"--yes edit 0 delete 0 --quick", 2, "unknown option --quick"},
      {"--yes edit 9 cancel", 2, "there is no drive MO 9"},
      {"--yes edit 0 delete 0 label", 2, "needs an item number"},
  };
  const std::string sum = rig.Sum(0);
  const std::string stamp = rig.WriteStamp(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(rig.Cli(c.args, &out), c.status) << out;
    EXPECT_TRUE(Has(out, c.shows)) << out;
    ASSERT_EQ(rig.WriteStamp(0), stamp) << out;  // not one write
  }
  EXPECT_EQ(rig.Sum(0), sum);
}

// Each kind of step and then undo: the record is again, byte for byte, what it was before
// that step (the digests of the record after each step), and undo goes back one step at a
// time. Nothing is undone once a reflect began, and an undo with nothing to take back says
// why as the window's status bar does.
TEST_F(EditRefusals, UndoGivesBackTheRecordBeforeEachKindOfStep) {
  const char* kinds[] = {"create 1 --size 40 --label beta", "delete 0", "reformat 0 --fs NTFS --label Other",
                         "label 0 GAMMA", "extended 1 --size 60", "format pcat", "format sfpd --volume-id V1",
                         "format nsr", "delete 0 create 0 --size 30"};
  const std::string sum = rig.Sum(0);
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    std::string out, err;
    ASSERT_EQ(rig.CliStdout(std::string("--yes --json edit 0 ") + kind + " undo", &out, &err), 0) << out << err;
    const json doc = json::parse(out);
    const json& steps = doc["steps"];
    ASSERT_GE(steps.size(), 3u) << out;
    const std::string opened = steps[0]["recordDigest"];
    EXPECT_NE(steps[steps.size() - 2]["recordDigest"], opened);
    EXPECT_EQ(steps.back()["step"], "undo");
    if (std::string(kind).find(" create ") == std::string::npos) {
      EXPECT_EQ(steps.back()["recordDigest"], opened) << out;
    } else {
      // Two steps: one undo takes back only the second.
      EXPECT_EQ(steps.back()["recordDigest"], steps[1]["recordDigest"]) << out;
    }
    EXPECT_FALSE(Has(err, "the edit was not reflected") && steps.size() == 3) << err;
  }
  std::string out, err;
  ASSERT_EQ(rig.CliStdout("--yes --json edit 0 create 1 --size 40 label 0 GAMMA undo undo", &out, &err), 0) << err;
  json doc = json::parse(out);
  EXPECT_EQ(doc["steps"][3]["recordDigest"], doc["steps"][1]["recordDigest"]);
  EXPECT_EQ(doc["steps"][4]["recordDigest"], doc["steps"][0]["recordDigest"]);
  // Nothing left to take back: the reason, and the status of a refused step.
  EXPECT_EQ(rig.CliStdout("--yes --json edit 0 create 1 --size 40 undo undo", &out, &err), 1);
  EXPECT_TRUE(Has(err, "Undo is not enabled: no change of this edit is left to take back")) << err;
  EXPECT_EQ(rig.Sum(0), sum);
  // After a reflect the edit is written: the next edit has nothing to undo.
  ASSERT_EQ(rig.CliStdout("--yes --json edit 0 label 0 DELTA reflect --wait undo", &out, &err), 1) << err;
  EXPECT_TRUE(Has(err, "no change of this edit is left to take back")) << err;
  EXPECT_EQ(Labels(Volumes(Items(rig.Scan(0)["layoutView"]))), (std::vector<std::string>{"DELTA"}));
}

// --json edit prints one document whatever the steps: notes and boxes go to standard error,
// the questions and their answers into the steps, and the result at the end.
TEST_F(EditRefusals, JsonEditIsOneDocumentForEveryKindOfStep) {
  // A refused step ends the document too, with the failure in it.
  {
    std::string out, err;
    EXPECT_EQ(rig.CliStdout("--no --json edit 0 delete 0", &out, &err), 1);
    json doc = json::parse(out);
    EXPECT_EQ(doc["result"]["status"], 1);
    EXPECT_EQ(doc["steps"].back()["messages"][0]["number"], 189);
    EXPECT_EQ(doc["steps"].back()["messages"][0]["answer"], "No");
    EXPECT_TRUE(Has(doc["result"]["failure"], "not confirmed"));
    // An edit left unreflected says so on standard error, and in the result.
    EXPECT_EQ(rig.CliStdout("--yes --json edit 0 label 0 OPEN", &out, &err), 0);
    EXPECT_EQ(json::parse(out)["result"]["pendingLeft"], true);
    EXPECT_TRUE(Has(err, "the edit was not reflected")) << err;
  }
  // Each run on what the one before it left.
  const char* runs[] = {"create 1 --size 40 --label beta", "label 0 NEWLBL", "reformat 1 --fs FAT --label NEW",
                        "delete 0", "delete 1 create 0 --size 30", "extended 1 --size 60", "format nsr",
                        "format pcat", "format sfpd", "convert"};
  for (const char* steps : runs) {
    SCOPED_TRACE(steps);
    std::string out, err;
    ASSERT_EQ(rig.CliStdout(std::string("--yes --json edit 0 ") + steps + " reflect --wait", &out, &err), 0)
        << out << err;
    json doc;
    ASSERT_NO_THROW(doc = json::parse(out)) << out;
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["drive"], 0);
    // What the reflect wrote, step by step with the sectors of each.
    ASSERT_TRUE(doc["plan"].is_array());
    ASSERT_FALSE(doc["plan"].empty()) << out;
    for (const json& w : doc["plan"]) {
      EXPECT_FALSE(w["kind"].get<std::string>().empty());
      EXPECT_FALSE(w["text"].get<std::string>().empty());
      if (w["kind"] != "label") EXPECT_FALSE(w["ranges"].empty()) << w;
    }
    EXPECT_EQ(doc["result"]["status"], 0);
    EXPECT_EQ(doc["result"]["reflected"], true);
    const json& last = doc["steps"].back();
    EXPECT_EQ(last["step"].get<std::string>().rfind("reflect --wait", 0), 0u) << out;
    // The reflect's question and its answer are in its step, after 217 where the plan
    // writes over a volume.
    ASSERT_FALSE(last["messages"].empty()) << out;
    const json& question = last["messages"].back();
    EXPECT_TRUE(question["number"] == 186 || question["number"] == 187) << question;
    EXPECT_EQ(question["answer"], "Yes");
    for (const json& m : last["messages"])
      if (&m != &question) EXPECT_EQ(m["number"], 217) << m;
    EXPECT_TRUE(Has(err, "reflect started")) << err;
  }
}

// "max" is the rest of the free area, "min" the smallest partition the dialog allows.
// A size that the layout makes smaller than asked is said, with the reason: a partition at
// the start of its table gives the table its first track. One that starts further on is as
// asked, and nothing is said.
TEST_F(EditRefusals, ASizeMadeSmallerThanAskedIsSaidWithWhy) {
  std::string out;
  ASSERT_EQ(rig.Cli("--no edit 0 format pcat create 0 --size 100 create 1 --size 50", &out), 0) << out;
  EXPECT_NE(out.find("MO 0: 100 MB asked, 99 MB: the partition table keeps the first track (16 KB) before it"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("50 MB asked"), std::string::npos) << out;
  // 2048-byte sectors: the track is 64 KB, the 300 MB of the report give 299.
  ASSERT_EQ(rig.Machine("insert 2 --new 640MB"), 0);
  ASSERT_EQ(rig.Cli("--no edit 2 format pcat create 0 --size 300", &out), 0) << out;
  EXPECT_NE(out.find("MO 2: 300 MB asked, 299 MB: the partition table keeps the first track (64 KB) before it"),
            std::string::npos) << out;
}

TEST_F(EditRefusals, SizeMaxTakesTheRestAndMinTheSmallest) {
  std::string out;
  ASSERT_EQ(rig.Cli("--yes edit 0 create 1 --size min --label small create 2 --size max --label rest reflect --wait", &out),
            0)
      << out;
  const json items = rig.Scan(0)["layoutView"]["items"];
  ASSERT_EQ(items.size(), 3u) << items;  // no free area is left
  EXPECT_EQ(items[1]["label"], "SMALL");
  EXPECT_EQ(items[1]["sectors"].get<uint32_t>() / 2048, 2u);
  EXPECT_EQ(items[2]["label"], "REST");
  EXPECT_EQ(uint64_t{items[2]["firstSector"].get<uint32_t>()} + items[2]["sectors"].get<uint32_t>(),
            rig.Scan(0)["mediaInfo"]["pcAt"]["tables"][0]["regionSectors"].get<uint64_t>())
      << items;
}

// An edit that the layout editor refuses (an NSR layout with its sequences needs 1027
// sectors) is said with 179, is no change, and leaves nothing to reflect: not even the
// physical format asked for with it. What it accepts, the writer writes.
TEST_F(EditRefusals, AnEditTheEditorRefusesIsSaidAndNothingIsReflected) {
  for (uint32_t sectors : {1000u, 1024u, 1025u, 1026u, 1027u, 1030u}) {
    SCOPED_TRACE(sectors);
    const std::string image = rig.Scratch("nsr" + std::to_string(sectors) + ".img");
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(sectors * 512) + " " + image), 0);
    ASSERT_EQ(rig.Machine("insert 2 --image " + image), 0);
    const auto stampOf = [&] {
      std::string st;
      RunCommand("stat -c '%y %s' " + image, &st);
      return st;
    };
    const std::string stamp = stampOf();
    std::string out;
    const int status = rig.Cli("--yes edit 2 format nsr --physical reflect --wait", &out);
    EXPECT_FALSE(Has(out, "(170)")) << out;
    if (sectors < 1027) {
      EXPECT_EQ(status, 1) << out;
      EXPECT_TRUE(Has(out, "KELVORAN cannot make this change to the disk layout. (179)")) << out;
      EXPECT_TRUE(Has(out, "format nsr --physical: refused by the layout editor; nothing was changed")) << out;
      EXPECT_FALSE(Has(out, "physical format ended")) << out;
      EXPECT_EQ(stampOf(), stamp);
    } else {
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(rig.Scan(2)["mediaInfo"]["formatType"], 153);
    }
    ASSERT_EQ(rig.Machine("eject 2"), 0);
  }
}

// A layout that sfdisk makes over the whole disk runs into the last partial cylinder: the
// drive opens as not editable, 212 says which rule and which partition first, and no step
// is offered on it (the text lists no command), each refused with that reason.
TEST(EditNotEditable, Question212IsPrecededByTheRuleTheLayoutBreaks) {
  REQUIRE_TOOLS("sfdisk");
  Rig rig;
  ASSERT_EQ(RunCommand("printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q " + rig.Image(0) + " >/dev/null 2>&1"),
            0);
  const std::string sum = rig.Sum(0);
  std::string out;
  EXPECT_EQ(rig.Cli("--no edit 0 delete 0", &out), 1) << out;
  EXPECT_TRUE(Has(out, "This layout cannot be edited: partition 1 ends past the last whole cylinder. The specified "
                       "disk has an unsupported format type or partition type. Do you want to format the disk ? (212)"))
      << out;
  EXPECT_TRUE(Has(out, "Delete is not enabled for item ")) << out;
  EXPECT_TRUE(Has(out, "the layout on this medium cannot be edited; Format makes a new one")) << out;
  ASSERT_EQ(rig.Cli("scan 0 --edit", &out), 0) << out;
  EXPECT_FALSE(Has(out, "Delete")) << out;
  EXPECT_FALSE(Has(out, "Reformat")) << out;
  EXPECT_EQ(rig.Sum(0), sum);
}

// Volumes of other systems in the areas that a step writes: an exFAT volume in a type-07
// partition (shown as UNFORMATED, with Reformat) and an ext4 volume. Each step that writes
// over one names it in 217 before the question that decides, and a No leaves the medium as
// it was.
TEST(EditOverForeignVolumes, EachStepNamesTheVolumeItWritesOverFirst) {
  REQUIRE_TOOLS("sfdisk", "mkfs.exfat", "mkfs.ext4");
  Rig rig;
  const std::string image = rig.Image(0);
  ASSERT_EQ(RunCommand("printf 'label: dos\\nstart=2048, size=100352, type=7\\nstart=102400, size=102400, type=83\\n' "
                       "| sfdisk -q " + image + " >/dev/null 2>&1"),
            0);
  const std::string exfat = rig.Scratch("exfat.img"), ext4 = rig.Scratch("ext4.img");
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(100352 * 512) + " " + exfat + " && mkfs.exfat -L XDATA " + exfat +
                       " >/dev/null 2>&1 && dd if=" + exfat + " of=" + image +
                       " bs=512 seek=2048 conv=notrunc,sparse status=none"),
            0);
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(102400 * 512) + " " + ext4 + " && mkfs.ext4 -q -F -L EHOME " + ext4 +
                       " && dd if=" + ext4 + " of=" + image + " bs=512 seek=102400 conv=notrunc,sparse status=none"),
            0);
  const std::string sum = rig.Sum(0);
  struct Case {
    const char* args;
    const char* named;
    const char* question;  // the question 217 comes before
  } cases[] = {
      {"--no edit 0 reformat 1 --fs FAT reflect", "an exFAT volume \"XDATA\"", "(187)"},
      {"--yes edit 0 delete 2 create 2 --size 20", "an ext4 volume \"EHOME\"", ""},
      {"--no edit 0 create 3 --size 20 reflect", nullptr, "(187)"},  // free space: nothing to name
      {"--no edit 0 format pcat reflect", "an exFAT volume \"XDATA\" and an ext4 volume \"EHOME\"", "(186)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    rig.Cli(c.args, &out);
    const size_t warned = out.find("This disk holds ");
    if (!c.named) {
      EXPECT_EQ(warned, std::string::npos) << out;
      continue;
    }
    ASSERT_NE(warned, std::string::npos) << out;
    EXPECT_NE(out.find(c.named, warned), std::string::npos) << out;
    // Once, and before the question.
    EXPECT_EQ(out.find("This disk holds ", warned + 1), std::string::npos) << out;
    if (*c.question) {
      EXPECT_LT(warned, out.find(c.question)) << out;
    }
    EXPECT_EQ(rig.Sum(0), sum) << out;
  }
}

TEST_F(EditRefusals, AReflectThatFailsReportsFormatFailed) {
  ASSERT_EQ(rig.Machine("fault 0 fail-write 1"), 0);
  std::string out;
  EXPECT_EQ(rig.Cli("--yes edit 0 create 1 --size 40 --label beta reflect --wait", &out), 1) << out;
  // Beside the number: the step of the plan that failed, the write and the host's error.
  EXPECT_TRUE(Has(out, "KELVORAN: Format failed. Master boot record: partition table, sector 0: the write of sector 0 "
                       "failed: write fault (29) (170)"))
      << out;
  // The same in the one document of --json.
  ASSERT_EQ(rig.Machine("fault 0 fail-write 1"), 0);
  std::string err;
  EXPECT_EQ(rig.CliStdout("--yes --json edit 0 create 1 --size 40 --label beta reflect --wait", &out, &err), 1) << err;
  const json failure = json::parse(out)["result"]["reflectFailure"];
  EXPECT_EQ(failure["kind"], "table") << out;
  EXPECT_EQ(failure["transfer"], "write");
  EXPECT_EQ(failure["sector"], 0);
  EXPECT_TRUE(Has(json::parse(out)["result"]["failure"], "sector 0")) << out;
  ASSERT_EQ(rig.Machine("fault 0 clear"), 0);
  // The first write failed, so the medium still holds its one partition.
  EXPECT_EQ(Labels(Volumes(Items(rig.Scan(0)["layoutView"]))), (std::vector<std::string>{"ALPHA"}));
}

// The utility's exit code alone does not make a reflect good: the volume must hold the file
// system that was asked for.
TEST_F(EditRefusals, AUtilityThatLeavesTheWrongFileSystemFailsTheReflect) {
  const std::string fatForNtfs = rig.Scratch("fat-for-ntfs");
  {
    std::ofstream script(fatForNtfs);
    script << "#!/bin/sh\nexec " << BinPath("kelvoran-format") << " \"$1\" /fs:FAT \"$3\" $4\n";
  }
  ASSERT_EQ(RunCommand("chmod +x " + fatForNtfs), 0);
  // The first leaves a new, unformatted partition 1 behind, which the second reformats.
  struct Case {
    std::string utility;
    const char* steps;
  } cases[] = {{"/bin/true", "create 1 --size 40 --label beta"}, {fatForNtfs, "reformat 1 --fs NTFS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utility);
    ASSERT_EQ(rig.Machine("config program.format.com " + c.utility), 0);
    std::string out;
    EXPECT_EQ(rig.Cli(std::string("--yes edit 0 ") + c.steps + " reflect --wait", &out), 1) << out;
    // The volume's step is named beside the number.
    EXPECT_TRUE(Has(out, "KELVORAN: Format failed. Partition 2: ")) << out;
    EXPECT_TRUE(Has(out, "(170)")) << out;
  }
}

class EditSuperFloppy : public ::testing::TestWithParam<int> {};

TEST_P(EditSuperFloppy, FormatLabelAndConvertBothWays) {
  REQUIRE_TOOLS("fsck.fat", "mlabel");
  const TestMedium& m = kMedia[GetParam()];
  const int n = m.drive;
  Rig rig;
  rig.Insert(m);
  std::string out;
  std::string format = "format sfpd --volume-id photos --quick";
  if (n == 1) {
    // MO 1 has no physical format: the program asks 211 and offers S-FPD only, with the
    // physical format that comes with it.
    EXPECT_EQ(rig.Cli("--yes edit 1 format pcat", &out), 1) << out;
    EXPECT_TRUE(Has(out, "(211)") && Has(out, "offered S-FPD only")) << out;
    format = "format sfpd --volume-id photos";
  }
  EditAndReflect(rig, n, format, n == 1 ? "" : "format", &out);
  EXPECT_TRUE(Has(out, "(186)")) << out;
  EXPECT_EQ(Has(out, "physical format ended"), n == 1) << out;
  EXPECT_EQ(Has(out, "reflect started; In physical formatting."), n == 1) << out;
  auto check = [&](uint32_t type, const char* label) {
    const json scan = rig.Scan(n);
    EXPECT_EQ(scan["mediaInfo"]["formatType"], type);
    EXPECT_EQ(scan["mediaInfo"]["superFloppy"]["label"], label);
    ExpectFsckClean(rig.Image(n), true);
    EXPECT_TRUE(Has(MLabel(rig.Image(n)), label));
  };
  check(150, "PHOTOS");

  EditAndReflect(rig, n, "label 0 trips convert", "convert", &out);
  EXPECT_TRUE(Has(out, "(181)") && Has(out, "(187)")) << out;  // NT to DOS; not a new layout
  check(151, "TRIPS");

  EditAndReflect(rig, n, "convert", "convert", &out);
  EXPECT_TRUE(Has(out, "(182)")) << out;
  check(150, "TRIPS");
}

INSTANTIATE_TEST_SUITE_P(Media, EditSuperFloppy, ::testing::Range(0, 4), kMediumName);

// Small media: a FAT16 super-floppy of fewer than 4085 clusters is what every reader takes
// for FAT12, so a disk too small for one is refused before anything is written; from the
// smallest size up the volume passes fsck.fat.
TEST(EditSmallSuperFloppy, FormatsPassFsckOrAreRefusedWithTheMediumUnchanged) {
  REQUIRE_TOOLS("fsck.fat");
  struct Case {
    const char* name;
    uint32_t sectors;
    bool made;
  } cases[] = {{"1.44 MB", 2880, false},
               {"4 MiB", 8192, false},
               {"8 MiB", 16384, false},
               {"8.25 MiB", 16896, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.Machine("insert 2 --sectors " + std::to_string(c.sectors)), 0);
    const std::string stamp = rig.WriteStamp(2);
    std::string out;
    const int status = rig.Cli("--yes edit 2 format sfpd --quick reflect --wait", &out);
    if (c.made) {
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(rig.Scan(2)["mediaInfo"]["formatType"], 150);
      std::string fsck;
      EXPECT_EQ(RunCommand("fsck.fat -n " + rig.Image(2) + " 2>&1", &fsck), 0) << fsck;
      EXPECT_TRUE(Has(fsck, "FAT16") || !Has(fsck, "FAT12")) << fsck;
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_TRUE(Has(out, "(218)") && Has(out, "at least 8.1 MB")) << out;
      EXPECT_EQ(rig.WriteStamp(2), stamp) << out;
    }
  }
}

class EditNsr : public ::testing::TestWithParam<int> {};

TEST_P(EditNsr, PartitionsCreatedAndDeletedGiveTheFreeExtentsBack) {
  REQUIRE_TOOLS("fsck.fat", "mlabel");
  const TestMedium& m = kMedia[GetParam()];
  const int n = m.drive;
  const uint32_t bps = m.bps;
  Rig rig;
  ASSERT_EQ(rig.Machine("set 1 formatted"), 0);
  rig.Insert(m);
  std::string out;
  const std::vector<Item> empty = EditAndReflect(rig, n, "format nsr --volume-id archive_2", "format", &out);
  json nsr = rig.Scan(n)["mediaInfo"]["nsr"];
  EXPECT_EQ(nsr["volumeId"], "ARCHIVE_2");
  const json freeAfterFormat = nsr["freeExtents"];
  ASSERT_EQ(freeAfterFormat.size(), 1u) << nsr.dump();

  std::vector<Item> v =
      Volumes(EditAndReflect(rig, n, "create 0 --size 50 --label one create 1 --size 60 --label two", "create 1", &out));
  EXPECT_EQ(Labels(v), (std::vector<std::string>{"ONE", "TWO"}));
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string file = rig.Extract(n, bps, v[i], "nsr" + std::to_string(i));
    SCOPED_TRACE(v[i].label);
    ExpectFsckClean(file);
    EXPECT_TRUE(Has(MLabel(file), v[i].label));
  }
  EXPECT_NE(rig.Scan(n)["mediaInfo"]["nsr"]["freeExtents"], freeAfterFormat);

  // The first partition goes and is reflected; the steps after the reflect open the medium
  // again, as a click on the drive does, and delete the other one, which now follows a free item.
  EXPECT_EQ(EditAndReflect(rig, n, "delete 0 reflect --wait delete 1", "delete 1", &out), empty);
  EXPECT_TRUE(Has(out, "(189)")) << out;
  EXPECT_EQ(Labels(Volumes(Items(Rig::LastView(out, "delete 0")))), (std::vector<std::string>{"TWO"})) << out;
  nsr = rig.Scan(n)["mediaInfo"]["nsr"];
  EXPECT_EQ(nsr["freeExtents"], freeAfterFormat);
  EXPECT_EQ(nsr["volumeId"], "ARCHIVE_2");
}

INSTANTIATE_TEST_SUITE_P(Media, EditNsr, ::testing::Range(0, 4), kMediumName);

}  // namespace
