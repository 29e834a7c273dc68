// The super-floppy surface check on a machine's medium with faults set by kelvoran-machine:
// bad sectors are rewritten with zeros and the format goes on; a write that fails or the
// stop event ends it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/engine_sector_io.h"
#include "media/fat_formatter.h"
#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/record_builders.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

class StopAfter : public IEngineDrive {
 public:
  explicit StopAfter(int n) : n_(n) {}
  bool IsStopRequested() override { return n_ >= 0 && ++asked_ > n_; }
  void PhysicalFormatEnded() override {}
  int SerialSeed() override { return 0; }

 private:
  int n_;
  int asked_ = 0;
};

class MachineRig {
 public:
  explicit MachineRig(uint32_t sectors) {
    Tool("init --empty");
    Tool("add-drive");
    Tool("insert 0 --sectors " + std::to_string(sectors) + " --sector-size 512");
    Tool("boot");
  }
  void Tool(const std::string& args) {
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + dir_.path() + " " + args + " 2>&1", &out), 0)
        << args << "\n" << out;
  }
  nlohmann::json Medium() {
    std::string out;
    EXPECT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + dir_.path() + " show --json", &out), 0);
    return nlohmann::json::parse(out)["media"][0];
  }
  // A full format of the whole medium as a super-floppy, through the machine's device files.
  int Format(int stopAfter = -1) {
    std::string error;
    auto m = machine::Machine::OpenExisting(dir_.path(), &error);
    EXPECT_TRUE(m) << error;
    if (!m) return -1;
    StopAfter drive(stopAfter);
    MO_MEDIA_INFO info{};
    CMediaEngine e(m->host(), 0, &info, &drive);
    if (!e.Open(1)) return -1;
    info = SuperFloppyRecord(e.totalSectors(), 0, FT_SFPD_NT, 512, "MACHINE");
    info.newLayout = 1;
    info.body.superFloppy.state = ST_FORMAT;
    std::vector<uint8_t> work(CFatFormatter::kWorkSize);
    CEngineSectorIo io(e);
    return CFatFormatter(io, e.bytesPerSector(), e.totalSectors(), work.data()).WriteSuperFloppy(info, 0x10002000);
  }
  std::vector<uint8_t> ImageBytes(uint64_t offset, size_t n) {
    std::vector<uint8_t> v(n);
    std::ifstream f(Medium()["image"].get<std::string>(), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n));
    return v;
  }
  void PutImage(uint64_t offset, const std::string& text) {
    std::fstream f(Medium()["image"].get<std::string>(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  TempDir dir_{"writers-machine"};
};

TEST(WritersMachine, BadSectorsAreRewrittenAndTheFormatGoesOn) {
  MachineRig r(60000);
  r.PutImage(5000ull * 512, "DATA ON A BAD SECTOR");
  r.PutImage(4991ull * 512, "DATA BEFORE THE PIECE");
  r.Tool("fault 0 bad 5000 3");
  r.Tool("fault 0 bad 30000 1");
  ASSERT_EQ(r.Format(), 1);
  EXPECT_TRUE(r.Medium()["faults"]["bad"].empty()) << r.Medium().dump();
  EXPECT_EQ(r.ImageBytes(5000ull * 512, 20), std::vector<uint8_t>(20, 0));
  const std::vector<uint8_t> kept = r.ImageBytes(4991ull * 512, 21);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "DATA BEFORE THE PIECE");
  const std::vector<uint8_t> boot = r.ImageBytes(0, 512);
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);
}

TEST(WritersMachine, AFailedZeroWriteOrTheStopEndsTheFormat) {
  {
    MachineRig r(60000);
    r.Tool("fault 0 bad 5000 3");
    r.Tool("fault 0 fail-write 1");
    EXPECT_EQ(r.Format(), 0);
    EXPECT_EQ(r.ImageBytes(510, 2), std::vector<uint8_t>(2, 0));  // no boot sector
  }
  {
    MachineRig r(60000);
    r.Tool("fault 0 bad 5000 3");
    EXPECT_EQ(r.Format(2), 0);  // stops after the second block, before the bad one
    EXPECT_FALSE(r.Medium()["faults"]["bad"].empty());
    EXPECT_EQ(r.ImageBytes(510, 2), std::vector<uint8_t>(2, 0));
  }
}

}  // namespace
