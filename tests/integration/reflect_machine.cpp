// Reflect on the machine with the real format utility: the layouts it writes checked by
// sfdisk, fdisk, fsck.fat and ntfsfix, its edits of an existing layout, and its failures
// under injected faults with everything outside its ranges left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "media/layout_editor.h"
#include "media/layout_view.h"
#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/record_builders.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

constexpr uint32_t kCylinder = 2048;  // 32 sectors x 64 tracks

class Drive : public IEngineDrive {
 public:
  bool IsStopRequested() override { return stop.load(); }
  void PhysicalFormatEnded() override {}
  int SerialSeed() override { return 77; }
  std::atomic<bool> stop{false};
};

struct Rig {
  TempDir dir;
  std::string root = dir / "m";
  Drive drive;

  // The utility is found beside the running program; tests run from another folder.
  int UseFormatTool() { return Tool("config program.format.com " + BinPath("kelvoran-format")); }
  int Tool(const std::string& args) { return RunCommand(BinPath("kelvoran-machine") + " --machine " + root + " " + args + " >/dev/null"); }
  std::string Image(int n) { return root + "/media/disk" + std::to_string(n + 1) + ".img"; }

  // An edit scan, the edit, Reflect, as the worker runs them.
  int Reflect(int n, const std::function<void(MO_MEDIA_INFO&)>& edit) {
    std::string error;
    auto m = machine::Machine::OpenExisting(root, &error);
    EXPECT_TRUE(m) << error;
    if (!m) return -1;
    MO_MEDIA_INFO info{};
    CMediaEngine engine(m->host(), n, &info, &drive);
    engine.Scan(1);
    if (!engine.IsOpen()) return -1;
    edit(info);
    int r = engine.Reflect();
    engine.Close();
    return r;
  }
  MO_LAYOUT_VIEW View(int n) {
    std::string error;
    auto m = machine::Machine::OpenExisting(root, &error);
    MO_MEDIA_INFO info{};
    MO_LAYOUT_VIEW view{};
    CMediaEngine engine(m->host(), n, &info, nullptr);
    engine.Scan(0);
    engine.Close();
    BuildView(info, view);
    return view;
  }
  // The partition at [start, start + sectors) of drive n's image, copied out.
  std::string Extract(int n, uint32_t bps, uint32_t start, uint32_t sectors, const std::string& name) {
    std::string out = dir / name;
    RunCommand("dd if=" + Image(n) + " of=" + out + " bs=" + std::to_string(bps) + " skip=" + std::to_string(start) +
               " count=" + std::to_string(sectors) + " status=none conv=sparse");
    return out;
  }
};

struct Part {
  uint32_t firstCylinder, cylinders;
  uint16_t fs;
  const char* label;
  bool logical;
};

// Two primaries, an extended partition from cylinder 70 to 140 and three logical drives.
const Part kLayout[] = {
    {0, 40, FS_FAT, "ALPHA", false},   {40, 30, FS_NTFS, "Beta_nt", false},
    {70, 20, FS_FAT, "GAMMA", true},   {90, 20, FS_FAT, "DOOMED", true},
    {110, 30, FS_NTFS, "Delta", true},
};

void CreateLayout(MO_MEDIA_INFO& info) {
  CLayoutEditor ed(&info);
  ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 1, ""), 1);
  for (const Part& p : kLayout) {
    if (p.logical && info.body.pcAt.tableCount == 1) {
      ASSERT_EQ(ed.CreateExtended(Request(70 * kCylinder, 70 * kCylinder)), 1);
    }
    ASSERT_EQ(ed.CreatePartition(p.logical ? 4 : 0,
                                 Request(p.firstCylinder * kCylinder, p.cylinders * kCylinder, p.fs, p.label, 1)),
              1)
        << p.label;
  }
}

// The partitions as the scan now finds them: first sector, size, file system and label.
struct Seen {
  uint32_t first, sectors, fs;
  std::string label;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.first << ", " << s.sectors << ", " << s.fs << ", '" << s.label << "'}";
}
std::vector<Seen> Partitions(const MO_LAYOUT_VIEW& v) {
  std::vector<Seen> out;
  for (uint32_t i = 0; i < v.itemCount; ++i)
    if (v.items[i].fileSystem != FS_FREE)
      out.push_back({v.items[i].firstSector, v.items[i].sectors, v.items[i].fileSystem, v.items[i].label});
  return out;
}

void CheckWithTools(Rig& rig, int n, uint32_t bps, const std::vector<Seen>& parts) {
  // The tables as sfdisk reads them (in 512-byte units for sfdisk; fdisk -b 2048 for 2048).
  std::string out;
  if (bps == 512) {
    ASSERT_EQ(RunCommand("sfdisk --json " + rig.Image(n), &out), 0);
    auto j = nlohmann::json::parse(out)["partitiontable"]["partitions"];
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (auto& p : j)
      if (p["type"] != "5") got.push_back({p["start"].get<uint32_t>(), p["size"].get<uint32_t>()});
    ASSERT_EQ(got.size(), parts.size()) << out;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(got[i].first, parts[i].first) << i;
      EXPECT_EQ(got[i].second, parts[i].sectors) << i;
    }
  } else {
    ASSERT_EQ(RunCommand("fdisk -b 2048 -l -o Start,Sectors " + rig.Image(n) + " 2>/dev/null", &out), 0);
    std::set<std::pair<uint32_t, uint32_t>> rows;
    std::istringstream lines(out.substr(out.find("Start Sectors")));
    std::string header;
    std::getline(lines, header);
    for (uint32_t a, b; lines >> a >> b;) rows.insert({a, b});
    EXPECT_EQ(rows.size(), parts.size() + 1) << out;  // the extended partition besides
    for (const Seen& p : parts) EXPECT_TRUE(rows.count({p.first, p.sectors})) << p.first << "\n" << out;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const Seen& p = parts[i];
    std::string file = rig.Extract(n, bps, p.first, p.sectors, "part" + std::to_string(i));
    if (p.fs == FS_FAT) {
      EXPECT_EQ(RunCommand("fsck.fat -n " + file + " >/dev/null 2>&1"), 0) << p.label;
    } else {
      EXPECT_EQ(RunCommand("ntfsfix -n " + file + " >/dev/null 2>&1"), 0) << p.label;
      EXPECT_EQ(RunCommand("ntfsinfo -m " + file + " 2>/dev/null | grep -q 'Volume Name: " + p.label + "$'"), 0)
          << p.label;
    }
  }
}

class ReflectOnMachine : public ::testing::TestWithParam<int> {};

TEST_P(ReflectOnMachine, NewLayoutThenEditsAgreeWithTheTools) {
  for (const char* t : {"fsck.fat", "ntfsfix", "ntfsinfo", "sfdisk", "fdisk"})
    if (!HaveTool(t)) GTEST_SKIP() << t << " missing";
  Rig rig;
  const int n = GetParam();
  const uint32_t bps = n == 0 ? 512 : 2048;
  ASSERT_EQ(rig.Tool("init"), 0);
  ASSERT_EQ(rig.Tool("set 1 formatted"), 0);
  ASSERT_EQ(rig.UseFormatTool(), 0);
  ASSERT_EQ(rig.Tool(n == 0 ? "letters 0 EFGHMN" : "letters 1 IJKOPQ"), 0);
  ASSERT_EQ(rig.Tool("boot"), 0);

  ASSERT_EQ(rig.Reflect(n, CreateLayout), 1);
  std::vector<Seen> want;
  // Partitions that would start on their table's sector start one track later.
  for (const Part& p : kLayout) {
    const uint32_t pad = p.logical || p.firstCylinder == 0 ? 32 : 0;
    want.push_back({p.firstCylinder * kCylinder + pad, p.cylinders * kCylinder - pad, p.fs, p.label});
  }
  EXPECT_EQ(Partitions(rig.View(n)), want) << DescribeView(rig.View(n));
  CheckWithTools(rig, n, bps, want);

  // Delete the middle logical drive, relabel a FAT and an NTFS volume, reformat NTFS to FAT.
  ASSERT_EQ(rig.Reflect(n,
                        [](MO_MEDIA_INFO& info) {
                          CLayoutEditor ed(&info);
                          ASSERT_EQ(ed.SetLabel(0, Request(0, 0, FS_FAT, "RENAMED")), 1);
                          ASSERT_EQ(ed.SetLabel(1, Request(0, 0, FS_NTFS, "Nt_Renamed")), 1);
                          ASSERT_EQ(ed.DeletePartition(8), 1);  // table 2: the second logical drive
                          // After the delete the third logical drive is in table 2.
                          ASSERT_EQ(ed.ReformatPartition(8, Request(0, 0, FS_FAT, "NOW_FAT", 1)), 1);
                        }),
            1);
  want = {{32, 40 * kCylinder - 32, FS_FAT, "RENAMED"},
          {40 * kCylinder, 30 * kCylinder, FS_NTFS, "Nt_Renamed"},
          {70 * kCylinder + 32, 20 * kCylinder - 32, FS_FAT, "GAMMA"},
          {110 * kCylinder + 32, 30 * kCylinder - 32, FS_FAT, "NOW_FAT"}};
  EXPECT_EQ(Partitions(rig.View(n)), want) << DescribeView(rig.View(n));
  CheckWithTools(rig, n, bps, want);
}

INSTANTIATE_TEST_SUITE_P(Media, ReflectOnMachine, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? std::string("Mo230") : std::string("Mo640"); });

// A small medium filled with a pattern; a reflect that fails anywhere must leave every
// sector outside its own ranges as it was.
class ReflectFaults : public ::testing::Test {
 protected:
  static constexpr uint32_t kSectors = 64 * kCylinder;
  void SetUp() override {
    if (!HaveTool("mkntfs") || !HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs tools missing";
    ASSERT_EQ(rig.Tool("init --empty"), 0);
    ASSERT_EQ(rig.Tool("add-drive"), 0);
    ASSERT_EQ(rig.Tool("insert 0 --sectors " + std::to_string(kSectors)), 0);
    ASSERT_EQ(rig.Tool("letters 0 EFG"), 0);
    ASSERT_EQ(rig.Tool("boot"), 0);
    ASSERT_EQ(rig.UseFormatTool(), 0);
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7 + 1);
    std::ofstream out(pattern, std::ios::binary);
    for (uint32_t i = 0; i < kSectors * 512ull / chunk.size(); ++i)
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    out.close();
    want_ = Load(pattern);
  }
  void Restore() { ASSERT_EQ(RunCommand("cp " + pattern + " " + rig.Image(0)), 0); }
  static void Edit(MO_MEDIA_INFO& info) {
    CLayoutEditor ed(&info);
    ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 1, ""), 1);
    ASSERT_EQ(ed.CreatePartition(0, Request(0, 20 * kCylinder, FS_FAT, "ONE", 1)), 1);
    ASSERT_EQ(ed.CreateExtended(Request(20 * kCylinder, 40 * kCylinder)), 1);
    ASSERT_EQ(ed.CreatePartition(4, Request(20 * kCylinder, 20 * kCylinder, FS_NTFS, "Two", 1)), 1);
    ASSERT_EQ(ed.CreatePartition(4, Request(40 * kCylinder, 20 * kCylinder, FS_FAT, "THREE", 1)), 1);
  }
  // Sectors the reflect may write: the cleared places, the tables, the three volumes.
  static bool Intended(uint32_t s) {
    if (s < 16 || (s >= 64 && s < 80) || (s >= 256 && s < 272)) return true;
    if (s == 20 * kCylinder || s == 40 * kCylinder) return true;
    return (s >= 32 && s < 20 * kCylinder) || (s >= 20 * kCylinder + 32 && s < 40 * kCylinder) ||
           (s >= 40 * kCylinder + 32 && s < 60 * kCylinder);
  }
  // The first sector outside the intended ranges that no longer holds the pattern, or -1.
  static std::vector<char> Load(const std::string& path) {
    // One read of the whole image: a byte-wise copy costs minutes under the sanitizers.
    std::vector<char> data(kSectors * 512ull);
    std::ifstream in(path, std::ios::binary);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
  }
  int64_t FirstStray() {
    const std::vector<char>& want = want_;
    const std::vector<char> got = Load(rig.Image(0));
    for (uint32_t s = 0; s < kSectors; ++s)
      if (!Intended(s) && std::memcmp(&want[s * 512ull], &got[s * 512ull], 512) != 0) return s;
    return -1;
  }
  Rig rig;
  std::string pattern = rig.dir / "pattern.img";
  std::vector<char> want_;
};

TEST_F(ReflectFaults, WriteFailingAtEachPositionInTurn) {
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(k);
    Restore();
    ASSERT_EQ(rig.Tool("fault 0 fail-write " + std::to_string(k)), 0);
    const int r = rig.Reflect(0, Edit);
    ASSERT_EQ(rig.Tool("fault 0 clear"), 0);
    EXPECT_EQ(FirstStray(), -1);
    if (r == 1) break;  // k is past the last write: every position has failed once
    ASSERT_EQ(r, 0);
    ASSERT_LT(k, 400);
  }
  EXPECT_GT(k, 8);  // the clearing, the tables and the utilities' writes were all reached
  EXPECT_EQ(Partitions(rig.View(0)).size(), 3u);
}

TEST_F(ReflectFaults, MediumVanishing) {
  for (int k : {3, 12, 40}) {
    SCOPED_TRACE(k);
    Restore();
    ASSERT_EQ(rig.Tool("insert 0 --medium disk1 2>/dev/null; true"), 0);
    ASSERT_EQ(rig.Tool("fault 0 clear"), 0);
    // Counted from the edit scan on: the medium leaves somewhere in the reflect.
    EXPECT_NE(rig.Reflect(0, [&](MO_MEDIA_INFO& info) {
                Edit(info);
                rig.Tool("fault 0 vanish-after " + std::to_string(k));
              }),
              1);
    EXPECT_EQ(FirstStray(), -1);
  }
}

TEST_F(ReflectFaults, StopDuringALongFormatEndsTheUtility) {
  ASSERT_EQ(rig.Tool("config program.format.com " + BinPath("reflect-scripted-utility")), 0);
  setenv("KELVORAN_SCRIPT_MODE", "hang", 1);
  setenv("KELVORAN_SCRIPT_LOG", (rig.dir / "utility.log").c_str(), 1);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rig.drive.stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Reflect(0,
                        [](MO_MEDIA_INFO& info) {
                          CLayoutEditor ed(&info);
                          ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 0, ""), 1);
                          ASSERT_EQ(ed.CreatePartition(0, Request(0, 20 * kCylinder, FS_FAT, "ONE", 0)), 1);
                        }),
            0);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::ifstream log(rig.dir / "utility.log");
  std::string args;
  std::getline(log, args);
  EXPECT_EQ(args, "E:|/fs:FAT|/v:ONE");  // a full format: no /q
}

}  // namespace
