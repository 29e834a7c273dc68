// The JSON that scan, list and show print, for every layout and drive state, checked against
// the schemas published for scripts by python3-jsonschema, as a script would check it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/loop_device.h"
#include "support/media_builders.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

class JsonSchemas : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, Tool("kelvoran-machine", "init")); }

  int Tool(const std::string& program, const std::string& args, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(env_ + BinPath(program) + " --machine " + root_ + " " + args + " 2>/dev/null",
                      out ? out : &ignored);
  }
  // What the validator says about text against the schema; empty when it is valid.
  std::string Problems(const std::string& schema, const std::string& text) {
    const std::string file = dir_ / "output.json";
    std::ofstream(file) << text;
    std::string out;
    const int rc = RunCommand("python3 " + SourcePath("tests/packaging/validate_json.py") + " " +
                                  SourcePath("data/schemas/" + schema + ".schema.json") + " <" + file + " 2>&1",
                              &out);
    return rc == 0 ? std::string() : out.empty() ? "validator status " + std::to_string(rc) : out;
  }
  void ExpectValid(const std::string& schema, const std::string& args, const std::string& program = "kelvoran-cli") {
    SCOPED_TRACE(args);
    std::string out;
    ASSERT_EQ(0, Tool(program, args, &out)) << out;
    EXPECT_EQ("", Problems(schema, out)) << out;
  }
  // An image file holding the blocks the builders wrote.
  std::string ImageFile(const std::string& name, const SparseImage& img, uint64_t bytes) {
    const std::string path = dir_ / name;
    {
      std::ofstream f(path, std::ios::binary);
      for (const auto& [block, data] : img.blocks()) {
        f.seekp(static_cast<std::streamoff>(block * 512));
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      }
    }
    std::filesystem::resize_file(path, bytes);
    return path;
  }
  std::string ScanImage(const std::string& image, uint32_t bps) {
    std::string out;
    EXPECT_EQ(0, RunCommand(env_ + BinPath("kelvoran-cli") + " scan --image " + image + " --sector-size " +
                                std::to_string(bps) + " --json --stats 2>/dev/null",
                            &out));
    return out;
  }

  TempDir dir_{"kelvoran-schemas"};
  std::string root_ = dir_ / "machine";
  std::string env_ = "env -u KELVORAN_MACHINE XDG_DATA_HOME=" + (dir_ / "xdg") + " TMPDIR=" + dir_.path() + " ";
};

TEST_F(JsonSchemas, ScanOfEveryLayout) {
  struct Layout {
    const char* name;
    uint32_t bps, sectors;
    int formatType;
    void (*write)(SparseImage&, uint32_t bps);
  } layouts[] = {
      {"PC-AT with an extended chain", 512, 200000, 152,
       [](SparseImage& img, uint32_t bps) {
         WriteExtendedChain(img, bps, 3);
         FatVolume v;
         v.sectors = 4096;
         v.label = "PRIMARY";
         WriteFatVolume(img, 64ull * bps, v);
       }},
      {"super-floppy", 2048, 32768, 150,
       [](SparseImage& img, uint32_t bps) {
         FatVolume v;
         v.bytesPerSector = bps;
         v.sectors = 32768;
         v.label = "FLOPPY";
         WriteFatVolume(img, 0, v);
       }},
      {"NSR", 2048, 20000, 153,
       [](SparseImage& img, uint32_t bps) {
         NsrLayout l;
         l.bytesPerSector = bps;
         l.partitions = {{"+FDC01", 1, 0, 1024, 4096}, {"+FDC01", 1, 1, 6144, 2048}};
         l.freeExtents = {{8192, 1000}};
         WriteNsr(img, l);
         FatVolume v;
         v.bytesPerSector = bps;
         v.sectors = 4096;
         v.label = "ALPHA";
         WriteFatVolume(img, 1024ull * bps, v);
       }},
      {"KZT", 512, 446325, 154,
       [](SparseImage& img, uint32_t bps) {
         WriteKztHeader(img, bps, 64, 400000, {{0x80, 6, 1000, 50000}, {0, 7, 70000, 1000}});
         FatVolume v;
         v.ipl1 = true;
         v.sectors = 50000;
         v.label = "KZTVOL";
         WriteFatVolume(img, 1000ull * bps, v);
       }},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    SparseImage img;
    l.write(img, l.bps);
    const std::string out = ScanImage(ImageFile("medium.img", img, uint64_t{l.bps} * l.sectors), l.bps);
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    ASSERT_EQ(j["mediaInfo"]["formatType"], l.formatType) << out;  // the layout meant, not a fallback
    EXPECT_EQ("", Problems("kelvoran-cli-scan", out)) << out;
  }
}

TEST_F(JsonSchemas, ScanListAndShowOfEveryDriveState) {
  // Drive 0 a blank medium, 1 unformatted, 2 without a medium; then 0 offline.
  for (const char* args : {"scan 0 --json --edit --stats", "scan 1 --json", "scan 2 --json"})
    ExpectValid("kelvoran-cli-scan", args);
  ExpectValid("kelvoran-cli-list", "list --json");
  ASSERT_EQ(0, Tool("kelvoran-machine", "fault 1 bad 100 10"));
  ASSERT_EQ(0, Tool("kelvoran-machine", "fault 1 fail-write 3"));
  ASSERT_EQ(0, Tool("kelvoran-machine", "eject 0"));
  ASSERT_EQ(0, Tool("kelvoran-machine", "add-drive --offline"));
  ExpectValid("kelvoran-machine-show", "show --json", "kelvoran-machine");
  ASSERT_EQ(0, Tool("kelvoran-machine", "insert 0 --medium disk1"));
  ASSERT_EQ(0, Tool("kelvoran-machine", "set 0 offline"));
  ExpectValid("kelvoran-cli-scan", "scan 0 --json");
  ExpectValid("kelvoran-cli-list", "list --json");
}

TEST_F(JsonSchemas, AttachedDrive) {
  REQUIRE_LOOP_DEVICES();
  SparseImage img;
  WriteExtendedChain(img, 512, 2);
  LoopDevice loop(ImageFile("attached.img", img, 446325ull * 512), 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  ASSERT_EQ(0, Tool("kelvoran-machine", "add-drive --device " + loop.path() + " --force"));
  ExpectValid("kelvoran-machine-show", "show --json", "kelvoran-machine");
  ExpectValid("kelvoran-cli-list", "list --json");
  std::string out;
  ASSERT_EQ(0, Tool("kelvoran-cli", "scan 3 --json", &out));
  EXPECT_EQ(nlohmann::json::parse(out)["mediaInfo"]["formatType"], 152) << out;
  EXPECT_EQ("", Problems("kelvoran-cli-scan", out)) << out;
}

// The schemas hold scripts to something: outputs that lost a member or changed its type fail.
TEST_F(JsonSchemas, DriftIsCaught) {
  std::string scan, list, show;
  ASSERT_EQ(0, Tool("kelvoran-cli", "scan 2 --json", &scan));
  ASSERT_EQ(0, Tool("kelvoran-cli", "list --json", &list));
  ASSERT_EQ(0, Tool("kelvoran-machine", "show --json", &show));
  struct Case {
    const char* schema;
    const std::string* output;
    const char* pointer;
    nlohmann::json value;  // null: the member is removed
  } cases[] = {
      {"kelvoran-cli-scan", &scan, "/mediaInfo/formatType", nullptr},
      {"kelvoran-cli-scan", &scan, "/errorMessage", "166"},
      {"kelvoran-cli-scan", &scan, "/mediaInfo/formatType", 152},  // PC-AT without its tables
      {"kelvoran-cli-scan", &scan, "/layoutView/items", nullptr},
      {"kelvoran-cli-list", &list, "/drives/0/letters", nullptr},
      {"kelvoran-cli-list", &list, "/drives/0/formatType", 99},
      {"kelvoran-cli-list", &list, "/lettersDiffer", nullptr},
      {"kelvoran-machine-show", &show, "/drives/0/medium", 7},
      {"kelvoran-machine-show", &show, "/media/0/faults", nullptr},
      {"kelvoran-machine-show", &show, "/drives/0/kind", nullptr},
      {"kelvoran-machine-show", &show, "/drives/0/device", "/dev/sdz"},  // a simulated drive has none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.pointer);
    nlohmann::json j = nlohmann::json::parse(*c.output);
    const nlohmann::json::json_pointer p(c.pointer);
    ASSERT_TRUE(j.contains(p));
    if (c.value.is_null())
      j[p.parent_pointer()].erase(p.back());
    else
      j[p] = c.value;
    EXPECT_NE("", Problems(c.schema, j.dump()));
  }
  // And a member added later is welcome.
  nlohmann::json j = nlohmann::json::parse(scan);
  j["mediaInfo"]["somethingNew"] = true;
  EXPECT_EQ("", Problems("kelvoran-cli-scan", j.dump()));
}

}  // namespace
