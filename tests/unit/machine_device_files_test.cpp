// The machine's MO class driver: names, opens, transfers, controls, faults and sharing,
// over media written at run time.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine.h"
#include "platform/machine/text_file.h"
#include "support/fake_dos_table.h"
#include "support/temp_dir.h"

namespace {

using machine::Drive;
using machine::DriveStore;
using machine::MachineState;
using machine::Medium;
using platform::Error;
namespace io = platform::ioctl;

constexpr uint32_t kRW = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kShareAll = platform::kShareRead | platform::kShareWrite;

struct MediumSpec {
  uint32_t sectors = 2048;
  uint32_t bytesPerSector = 512;
  bool formatted = true;
};

// A machine with drives written straight through the store, and a DOS table of our own.
class Rig {
 public:
  Rig() {
    MachineState empty;
    DriveStore(paths_).WriteInitial(empty, &error_);
    files_ = machine::MakeDeviceFiles(paths_, dos_);
    dos_.Define("C:", "\\Device\\Harddisk0\\Partition1");
  }

  // Adds drive n with a medium (or none) and its "PhysicalMo%d" name.
  int AddDrive(std::optional<MediumSpec> medium = MediumSpec{}, bool withScsi = true) {
    int n = -1;
    EXPECT_TRUE(store_.Update(
        [&](MachineState& s, std::string* error) {
          n = static_cast<int>(s.drives.size());
          Drive d;
          if (withScsi) d.scsi = machine::ScsiAddressValue{2, 0, static_cast<uint8_t>(3 + n), 0};
          s.drives.push_back(d);
          if (!medium) return true;
          Medium m;
          m.name = s.NewMediumName();
          m.image = m.name + ".img";
          m.sectors = medium->sectors;
          m.bytesPerSector = medium->bytesPerSector;
          m.formatted = medium->formatted;
          if (!machine::CreateImageFile(paths_.MediaDir() + "/" + m.image, m.Bytes(), error)) return false;
          s.media[m.name] = m;
          s.Insert(n, m.name);
          return true;
        },
        &error_))
        << error_;
    dos_.Define("PhysicalMo" + std::to_string(n), "\\Device\\MoDisk" + std::to_string(n) + "\\Partition0");
    return n;
  }
  void Letter(char letter, int drive, int partition) {
    dos_.Define(std::string(1, letter) + ":",
                "\\Device\\MoDisk" + std::to_string(drive) + "\\Partition" + std::to_string(partition));
  }
  void ChangeMedium(int n, const std::function<void(Medium&)>& fn) {
    ASSERT_TRUE(store_.Update(
        [&](MachineState& s, std::string*) {
          fn(*s.Inserted(n));
          return true;
        },
        &error_));
  }
  void ChangeState(const std::function<void(MachineState&)>& fn) {
    ASSERT_TRUE(store_.Update(
        [&](MachineState& s, std::string*) {
          fn(s);
          return true;
        },
        &error_));
  }
  Medium MediumOf(int n) {
    MachineState s;
    EXPECT_TRUE(store_.Load(&s, &error_));
    Medium* m = s.Inserted(n);
    return m ? *m : Medium{};
  }
  std::string Image(int n) { return store_.ImagePath(MediumOf(n)); }

  Error Open(const std::string& name, std::unique_ptr<platform::IDeviceHandle>* h, uint32_t access = kRW,
             uint32_t share = kShareAll) {
    return files_->Open(name, access, share, h);
  }
  std::unique_ptr<platform::IDeviceHandle> MustOpen(const std::string& name, uint32_t access = kRW,
                                                    uint32_t share = kShareAll) {
    std::unique_ptr<platform::IDeviceHandle> h;
    EXPECT_EQ(Error::kSuccess, Open(name, &h, access, share)) << name;
    return h;
  }

  const machine::MachinePaths& paths() const { return paths_; }
  platform::IDeviceFiles& files() { return *files_; }
  testsupport::FakeDosTable& dos() { return dos_; }
  DriveStore& store() { return store_; }

 private:
  static machine::MachinePaths MakeRoot(const std::string& root) {
    machine::MakeDirs(root);
    return {root};
  }
  testsupport::TempDir dir_;
  machine::MachinePaths paths_ = MakeRoot(dir_.path() + "/m");
  std::string error_;
  testsupport::FakeDosTable dos_;
  DriveStore store_{paths_};
  std::unique_ptr<platform::IDeviceFiles> files_;
};

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::vector<uint8_t> ReadImage(const std::string& path, uint64_t offset, size_t bytes) {
  std::vector<uint8_t> v(bytes);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(bytes), ::pread(fd, v.data(), bytes, static_cast<off_t>(offset)));
  ::close(fd);
  return v;
}

void WriteImage(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(data.size()), ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)));
  ::close(fd);
}

// A master boot record with primary partitions (type, first sector, sector count).
std::vector<uint8_t> Mbr(uint32_t bps, std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::vector<uint8_t> s(bps, 0);
  int e = 0;
  for (const auto& [type, first, count] : entries) {
    uint8_t* p = s.data() + 446 + 16 * e++;
    p[4] = static_cast<uint8_t>(type);
    std::memcpy(p + 8, &first, 4);
    std::memcpy(p + 12, &count, 4);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Error Ctl(platform::IDeviceHandle& h, uint32_t code, const void* in = nullptr, uint32_t inSize = 0,
          void* out = nullptr, uint32_t outSize = 0) {
  uint32_t returned = 0;
  return h.Control(code, in, inSize, out, outSize, &returned);
}

Error Verify(platform::IDeviceHandle& h, int64_t offset, uint32_t length) {
  platform::VerifyInformation v{offset, length, 0};
  return Ctl(h, io::kVerify, &v, sizeof v);
}

Error ReadAt(platform::IDeviceHandle& h, uint64_t offset, uint32_t bytes, std::vector<uint8_t>* out = nullptr) {
  std::vector<uint8_t> buf(bytes);
  uint32_t done = 1234;
  Error e = h.Read(offset, buf.data(), bytes, &done);
  EXPECT_EQ(platform::Ok(e) ? bytes : 0u, done);
  if (out) *out = buf;
  return e;
}

Error WriteAt(platform::IDeviceHandle& h, uint64_t offset, const std::vector<uint8_t>& data) {
  uint32_t done = 1234;
  Error e = h.Write(offset, data.data(), static_cast<uint32_t>(data.size()), &done);
  EXPECT_EQ(platform::Ok(e) ? data.size() : 0u, done);
  return e;
}

// ---------------------------------------------------------------------------------------

TEST(MachineDeviceFiles, NamesResolveThroughTheDosTable) {
  Rig rig;
  rig.AddDrive();
  rig.Letter('E', 0, 0);
  rig.dos().Define("D:", "\\Device\\CdRom0");
  rig.dos().Define("Q:", "\\Device\\MoDisk7\\Partition0");  // no such drive
  rig.dos().Define("R:", "\\Device\\MoDisk0\\Partition1x");
  struct Case {
    const char* name;
    Error expected;
  } cases[] = {
      {"\\\\.\\PhysicalMo0", Error::kSuccess},
      {"\\\\.\\physicalmo0", Error::kSuccess},
      {"\\\\.\\e:", Error::kSuccess},
      {"\\\\.\\PhysicalMo1", Error::kFileNotFound},
      {"\\\\.\\F:", Error::kFileNotFound},
      {"PhysicalMo0", Error::kFileNotFound},
      {"\\\\.\\", Error::kFileNotFound},
      {"\\\\.\\C:", Error::kAccessDenied},
      {"\\\\.\\D:", Error::kAccessDenied},
      {"\\\\.\\R:", Error::kAccessDenied},
      {"\\\\.\\Q:", Error::kFileNotFound},
  };
  for (const Case& c : cases) {
    std::unique_ptr<platform::IDeviceHandle> h;
    EXPECT_EQ(c.expected, rig.Open(c.name, &h)) << c.name;
    EXPECT_EQ(c.expected == Error::kSuccess, h != nullptr) << c.name;
  }
}

TEST(MachineDeviceFiles, OpenReportsTheDriveState) {
  Rig rig;
  rig.AddDrive();                         // 0: formatted, blank
  rig.AddDrive(std::nullopt);             // 1: no medium
  rig.AddDrive();                         // 2: goes offline
  rig.AddDrive(MediumSpec{4096, 512, false});  // 3: no physical format
  rig.ChangeState([](MachineState& s) { s.drives[2].offline = true; });
  rig.Letter('E', 0, 1);  // named, but the blank medium has no partition 1
  rig.Letter('F', 1, 1);
  rig.Letter('G', 2, 1);
  rig.Letter('H', 3, 1);
  struct Case {
    const char* name;
    Error expected;
  } cases[] = {
      {"\\\\.\\PhysicalMo0", Error::kSuccess},   {"\\\\.\\E:", Error::kCrc},
      {"\\\\.\\PhysicalMo1", Error::kNotReady},  {"\\\\.\\F:", Error::kNotReady},
      {"\\\\.\\PhysicalMo2", Error::kGenFailure}, {"\\\\.\\G:", Error::kGenFailure},
      {"\\\\.\\PhysicalMo3", Error::kSuccess},   {"\\\\.\\H:", Error::kCrc},
  };
  for (const Case& c : cases) {
    std::unique_ptr<platform::IDeviceHandle> h;
    EXPECT_EQ(c.expected, rig.Open(c.name, &h)) << c.name;
  }
}

TEST(MachineDeviceFiles, TransfersAreWholeSectorsInsideTheMedium) {
  Rig rig;
  rig.AddDrive(MediumSpec{100, 1024});
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  const uint64_t end = 100 * 1024;
  auto data = Pattern(2048, 1);
  EXPECT_EQ(Error::kInvalidParameter, WriteAt(*h, 512, data));
  EXPECT_EQ(Error::kInvalidParameter, WriteAt(*h, 0, Pattern(1000, 1)));
  EXPECT_EQ(Error::kInvalidParameter, ReadAt(*h, 0, 100));
  // Crossing the end moves nothing, not even the sector that fits.
  EXPECT_EQ(Error::kSectorNotFound, WriteAt(*h, end - 1024, data));
  EXPECT_EQ(std::vector<uint8_t>(1024, 0), ReadImage(rig.Image(0), end - 1024, 1024));
  EXPECT_EQ(Error::kSectorNotFound, ReadAt(*h, end, 1024));
  EXPECT_EQ(Error::kSectorNotFound, ReadAt(*h, UINT64_MAX - 1023, 1024));
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, end, 0));
  // The last two sectors are there.
  EXPECT_EQ(Error::kSuccess, WriteAt(*h, end - 2048, data));
  std::vector<uint8_t> back;
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, end - 2048, 2048, &back));
  EXPECT_EQ(data, back);
  EXPECT_EQ(data, ReadImage(rig.Image(0), end - 2048, 2048));
}

TEST(MachineDeviceFiles, OffsetsBeyondFourGigabytes) {
  Rig rig;
  rig.AddDrive(MediumSpec{3000000, 2048});  // 6 GB, sparse
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  const uint64_t offset = 2999990ull * 2048;
  auto data = Pattern(4096, 9);
  ASSERT_EQ(Error::kSuccess, WriteAt(*h, offset, data));
  EXPECT_EQ(data, ReadImage(rig.Image(0), offset, data.size()));
  EXPECT_EQ(std::vector<uint8_t>(4096, 0), ReadImage(rig.Image(0), offset % (1ull << 32), 4096));
}

TEST(MachineDeviceFiles, AccessRightsAndWriteProtection) {
  Rig rig;
  rig.AddDrive();
  auto ro = rig.MustOpen("\\\\.\\PhysicalMo0", platform::kGenericRead);
  EXPECT_EQ(Error::kAccessDenied, WriteAt(*ro, 0, Pattern(512, 1)));
  EXPECT_EQ(Error::kSuccess, ReadAt(*ro, 0, 512));
  auto rw = rig.MustOpen("\\\\.\\PhysicalMo0");
  EXPECT_EQ(Error::kSuccess, Ctl(*rw, io::kIsWritable));
  rig.ChangeMedium(0, [](Medium& m) { m.writeProtected = true; });
  EXPECT_EQ(Error::kWriteProtect, Ctl(*rw, io::kIsWritable));
  EXPECT_EQ(Error::kWriteProtect, WriteAt(*rw, 0, Pattern(512, 1)));
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadImage(rig.Image(0), 0, 512));
}

TEST(MachineDeviceFiles, GeometryAnswersWithoutPhysicalFormatButCapacityDoesNot) {
  Rig rig;
  rig.AddDrive(MediumSpec{446325, 512, true});
  rig.AddDrive(MediumSpec{310352, 2048, false});
  struct Case {
    int drive;
    int64_t cylinders;
    uint32_t bps;
    bool formatted;
  } cases[] = {{0, 446325 / 2048, 512, true}, {1, 310352 / 2048, 2048, false}};
  for (const Case& c : cases) {
    auto h = rig.MustOpen("\\\\.\\PhysicalMo" + std::to_string(c.drive));
    platform::DiskGeometry g{};
    uint32_t returned = 0;
    ASSERT_EQ(Error::kSuccess, h->Control(io::kGetDriveGeometry, nullptr, 0, &g, sizeof g, &returned));
    EXPECT_EQ(sizeof g, returned);
    EXPECT_EQ(c.cylinders, g.cylinders);
    EXPECT_EQ(platform::kMediaTypeRemovable, g.mediaType);
    EXPECT_EQ(64u, g.tracksPerCylinder);
    EXPECT_EQ(32u, g.sectorsPerTrack);
    EXPECT_EQ(c.bps, g.bytesPerSector);
    platform::MoCapacity cap{};
    Error e = h->Control(io::kMoCapacity, nullptr, 0, &cap, sizeof cap, &returned);
    if (c.formatted) {
      ASSERT_EQ(Error::kSuccess, e);
      EXPECT_EQ(446325u, cap.sectors);
      EXPECT_EQ(512u, cap.bytesPerSector);
    } else {
      EXPECT_NE(Error::kSuccess, e);
      EXPECT_EQ(Error::kCrc, ReadAt(*h, 0, 2048));  // no sector can be read without the format
      EXPECT_EQ(Error::kSuccess, Ctl(*h, io::kCheckVerify));  // but the medium is there
    }
    char small[4];
    EXPECT_EQ(Error::kInsufficientBuffer, Ctl(*h, io::kGetDriveGeometry, nullptr, 0, small, sizeof small));
    EXPECT_EQ(Error::kInvalidFunction, Ctl(*h, 0x12345));
  }
}

TEST(MachineDeviceFiles, ScsiAddressIsTheDrivesOwn) {
  Rig rig;
  rig.AddDrive();
  rig.AddDrive(MediumSpec{}, /*withScsi=*/false);
  auto h0 = rig.MustOpen("\\\\.\\PhysicalMo0");
  platform::ScsiAddress a{};
  ASSERT_EQ(Error::kSuccess, Ctl(*h0, io::kScsiGetAddress, nullptr, 0, &a, sizeof a));
  EXPECT_EQ(8u, a.length);
  EXPECT_EQ(2, a.portNumber);
  EXPECT_EQ(0, a.pathId);
  EXPECT_EQ(3, a.targetId);
  EXPECT_EQ(0, a.lun);
  auto h1 = rig.MustOpen("\\\\.\\PhysicalMo1");
  EXPECT_EQ(Error::kInvalidFunction, Ctl(*h1, io::kScsiGetAddress, nullptr, 0, &a, sizeof a));
}

TEST(MachineDeviceFiles, VolumesAreConfinedToTheirPartitionAsTheTablesSayAtOpen) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  rig.Letter('F', 0, 2);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}, {{7, 1100, 500}}}));
  auto e = rig.MustOpen("\\\\.\\E:");
  auto data = Pattern(1024, 3);
  ASSERT_EQ(Error::kSuccess, WriteAt(*e, 0, data));
  EXPECT_EQ(data, ReadImage(rig.Image(0), 100 * 512, 1024));
  EXPECT_EQ(Error::kSectorNotFound, WriteAt(*e, 999 * 512, data));  // crosses into F
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadImage(rig.Image(0), 1099 * 512, 512));
  EXPECT_EQ(Error::kSuccess, ReadAt(*e, 999 * 512, 512));
  EXPECT_EQ(Error::kSectorNotFound, ReadAt(*e, 1000 * 512, 512));  // the first sector of F
  // Verify ranges count from the volume, too.
  EXPECT_EQ(Error::kSuccess, Verify(*e, 0, 1000 * 512));
  EXPECT_EQ(Error::kSectorNotFound, Verify(*e, 512, 1000 * 512));
  EXPECT_EQ(Error::kInvalidParameter, Verify(*e, -512, 512));

  // A new table is seen by the next open; the open handle keeps its region.
  auto whole = rig.MustOpen("\\\\.\\PhysicalMo0");
  ASSERT_EQ(Error::kSuccess, WriteAt(*whole, 0, Mbr(512, {{{6, 2000, 100}}})));
  std::unique_ptr<platform::IDeviceHandle> f;
  EXPECT_EQ(Error::kCrc, rig.Open("\\\\.\\F:", &f));
  e.reset();
  e = rig.MustOpen("\\\\.\\E:");
  EXPECT_EQ(Error::kSectorNotFound, ReadAt(*e, 100 * 512, 512));
  ASSERT_EQ(Error::kSuccess, WriteAt(*e, 0, data));
  EXPECT_EQ(data, ReadImage(rig.Image(0), 2000 * 512, 1024));
}

// The machine a scan of an image file makes keeps the same bounds: a read that would cross the
// end of the medium or of a volume reads nothing, the sectors before it read as they are.
TEST(MachineDeviceFiles, AnImagesMediumAndVolumesAreConfinedToo) {
  testsupport::TempDir dir;
  const std::string image = dir / "image.img";
  {
    std::vector<uint8_t> bytes(4096 * 512);
    const std::vector<uint8_t> mbr = Mbr(512, {{{6, 100, 1000}}});
    std::copy(mbr.begin(), mbr.end(), bytes.begin());
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string error;
  auto m = machine::Machine::ForImage(image, 512, 4096, &error);
  ASSERT_TRUE(m) << error;
  ASSERT_EQ(m->host().dosDevices->Define("X:", "\\Device\\MoDisk0\\Partition1"), Error::kSuccess);
  const struct {
    const char* name;
    uint32_t sectors;
  } areas[] = {{"\\\\.\\PhysicalMo0", 4096}, {"\\\\.\\X:", 1000}};
  for (const auto& a : areas) {
    SCOPED_TRACE(a.name);
    std::unique_ptr<platform::IDeviceHandle> h;
    ASSERT_EQ(m->host().deviceFiles->Open(a.name, platform::kGenericRead, kShareAll, &h), Error::kSuccess);
    const uint64_t end = uint64_t{a.sectors} * 512;
    EXPECT_EQ(Error::kSuccess, ReadAt(*h, end - 512, 512));
    EXPECT_EQ(Error::kSectorNotFound, ReadAt(*h, end - 512, 1024));  // crosses the end
    EXPECT_EQ(Error::kSectorNotFound, ReadAt(*h, end, 512));
    EXPECT_EQ(Error::kSectorNotFound, ReadAt(*h, UINT64_MAX - 511, 512));
    EXPECT_EQ(Error::kSectorNotFound, Verify(*h, 512, static_cast<uint32_t>(end)));
  }
}

// The counts are of everything the driver moved for a drive: the tables it reads at a volume
// open, every transfer of any handle, a verify's reads; another drive's count stays apart.
TEST(MachineDeviceFiles, CountsEveryReadAndWriteOfTheMedium) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}}));
  platform::IoCount before, after, other;
  const uint64_t writes0 = rig.store().MediumWrites(0), writes1 = rig.store().MediumWrites(1);
  ASSERT_TRUE(rig.files().CountIo(0, &before));
  auto e = rig.MustOpen("\\\\.\\E:");
  ASSERT_TRUE(rig.files().CountIo(0, &after));
  EXPECT_GE(after.reads, before.reads + 1);  // the master boot record at least
  EXPECT_EQ(after.bytesRead - before.bytesRead, (after.reads - before.reads) * 512);
  before = after;
  ASSERT_EQ(Error::kSuccess, ReadAt(*e, 0, 2048));
  ASSERT_EQ(Error::kSuccess, WriteAt(*e, 0, Pattern(1024, 1)));
  ASSERT_EQ(Error::kSuccess, Verify(*e, 0, 1000 * 512));
  ASSERT_TRUE(rig.files().CountIo(0, &after));
  EXPECT_EQ(after.reads - before.reads, 2u);
  EXPECT_EQ(after.bytesRead - before.bytesRead, 2048u + 1000u * 512);
  EXPECT_EQ(after.writes - before.writes, 1u);
  EXPECT_EQ(after.bytesWritten - before.bytesWritten, 1024u);
  ASSERT_TRUE(rig.files().CountIo(1, &other));
  EXPECT_EQ(other.reads + other.writes, 0u);
  // The medium's write counter, which every process's driver sees, moves for drive 0 only.
  EXPECT_GT(rig.store().MediumWrites(0), writes0);
  EXPECT_EQ(rig.store().MediumWrites(1), writes1);
}

// A volume open reads the tables only when something may have changed them: a write through
// the driver from any process (here another driver over the same machine), a new insertion.
TEST(MachineDeviceFiles, TablesAreReadAgainOnlyAfterTheMediumMayHaveChanged) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  rig.Letter('F', 0, 2);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}, {{7, 1100, 500}}}));
  auto reads = [&] {
    platform::IoCount c;
    rig.files().CountIo(0, &c);
    return c.reads;
  };
  rig.MustOpen("\\\\.\\E:");
  const uint64_t first = reads();
  rig.MustOpen("\\\\.\\F:");
  rig.MustOpen("\\\\.\\E:");
  EXPECT_EQ(reads(), first);

  auto other = machine::MakeDeviceFiles(rig.paths(), rig.dos());
  std::unique_ptr<platform::IDeviceHandle> whole;
  ASSERT_EQ(Error::kSuccess, other->Open("\\\\.\\PhysicalMo0", kRW, kShareAll, &whole));
  ASSERT_EQ(Error::kSuccess, WriteAt(*whole, 0, Mbr(512, {{{6, 2000, 100}}})));
  whole.reset();
  std::unique_ptr<platform::IDeviceHandle> f;
  EXPECT_EQ(Error::kCrc, rig.Open("\\\\.\\F:", &f));
  auto e = rig.MustOpen("\\\\.\\E:");
  ASSERT_EQ(Error::kSuccess, WriteAt(*e, 0, Pattern(512, 5)));
  EXPECT_EQ(Pattern(512, 5), ReadImage(rig.Image(0), 2000 * 512, 512));
  e.reset();

  // The write counter alone, where the image's times miss a write (a file system with
  // coarse times). Here the bytes change under a shared mapping that leaves the times as
  // they were, and the counter moves as the writing driver would move it.
  const int fd = ::open(rig.Image(0).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 512, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto small = Mbr(512, {{{6, 3000, 50}}}), large = Mbr(512, {{{6, 3000, 500}}});
  auto times = [&] {
    struct stat st {};
    ::fstat(fd, &st);
    return std::make_pair(st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec);
  };
  bool timesKept = false;
  // The system may write the mapped page back meanwhile, and then the next change shows in
  // the times: try again until one does not.
  for (int attempt = 0; attempt < 50 && !timesKept && !HasFailure(); ++attempt) {
    std::memcpy(map, small.data(), 512);
    rig.store().CountMediumWrite(0);
    EXPECT_EQ(Error::kSectorNotFound, ReadAt(*rig.MustOpen("\\\\.\\E:"), 100 * 512, 512));
    const auto before = times();
    std::memcpy(map, large.data(), 512);
    if (times() != before) continue;
    timesKept = true;
    rig.store().CountMediumWrite(0);
    EXPECT_EQ(Error::kSuccess, ReadAt(*rig.MustOpen("\\\\.\\E:"), 100 * 512, 512))
        << "the tables were taken from before the write";
  }
  ::munmap(map, 512);
  ::close(fd);
  if (!timesKept) GTEST_SKIP() << "every change through a mapping moved the image's times here";
}

TEST(MachineDeviceFiles, BadSectorsFailReadsAndVerifiesUntilRewritten) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  rig.Letter('F', 0, 2);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}, {{7, 1100, 500}}}));
  rig.ChangeMedium(0, [](Medium& m) { m.bad = {{1200, 2}}; });
  auto whole = rig.MustOpen("\\\\.\\PhysicalMo0");
  auto e = rig.MustOpen("\\\\.\\E:");
  auto f = rig.MustOpen("\\\\.\\F:");
  EXPECT_EQ(Error::kCrc, Ctl(*whole, io::kCheckVerify));
  EXPECT_EQ(Error::kSuccess, Ctl(*e, io::kCheckVerify));
  EXPECT_EQ(Error::kCrc, Ctl(*f, io::kCheckVerify));
  EXPECT_EQ(Error::kCrc, ReadAt(*whole, 1199 * 512, 1024));
  EXPECT_EQ(Error::kSuccess, ReadAt(*whole, 1198 * 512, 1024));
  EXPECT_EQ(Error::kCrc, ReadAt(*f, 101 * 512, 512));
  EXPECT_EQ(Error::kCrc, Verify(*f, 0, 500 * 512));
  EXPECT_EQ(Error::kSuccess, Verify(*f, 0, 100 * 512));
  // Writing one of the two bad sectors heals that one only.
  EXPECT_EQ(Error::kSuccess, WriteAt(*f, 100 * 512, Pattern(512, 5)));
  EXPECT_EQ(Error::kSuccess, ReadAt(*whole, 1200 * 512, 512));
  EXPECT_EQ(Error::kCrc, ReadAt(*whole, 1201 * 512, 512));
  EXPECT_EQ((std::vector<machine::SectorRange>{{1201, 1}}), rig.MediumOf(0).bad);
}

TEST(MachineDeviceFiles, TheKthWriteFailsAndWritesNothing) {
  Rig rig;
  rig.AddDrive();
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  rig.ChangeMedium(0, [](Medium& m) { m.failWrite = 3; });
  EXPECT_EQ(Error::kSuccess, WriteAt(*h, 0, Pattern(512, 1)));
  // A second handle counts against the same medium.
  auto other = rig.MustOpen("\\\\.\\PhysicalMo0");
  EXPECT_EQ(Error::kSuccess, WriteAt(*other, 512, Pattern(512, 2)));
  EXPECT_EQ(Error::kWriteFault, WriteAt(*h, 1024, Pattern(512, 3)));
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadImage(rig.Image(0), 1024, 512));
  EXPECT_EQ(Error::kSuccess, WriteAt(*h, 1024, Pattern(512, 3)));
  EXPECT_EQ(0u, rig.MediumOf(0).failWrite);
}

TEST(MachineDeviceFiles, AMediumVanishesAfterKOperations) {
  Rig rig;
  rig.AddDrive();
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  rig.ChangeMedium(0, [](Medium& m) { m.vanishAfter = 2; });
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, 0, 512));
  EXPECT_EQ(Error::kSuccess, Ctl(*h, io::kCheckVerify));
  MachineState s;
  ASSERT_TRUE(rig.store().Load(&s, nullptr));
  EXPECT_TRUE(s.drives[0].medium.empty());            // the drive shows no medium
  EXPECT_EQ(-1, s.media.begin()->second.vanishAfter);  // and the medium is whole again
  EXPECT_EQ(Error::kNotReady, ReadAt(*h, 0, 512));
  EXPECT_EQ(Error::kNotReady, Ctl(*h, io::kCheckVerify));
  std::unique_ptr<platform::IDeviceHandle> again;
  EXPECT_EQ(Error::kNotReady, rig.Open("\\\\.\\PhysicalMo0", &again));
}

TEST(MachineDeviceFiles, HandlesSeeChangesOfTheDrive) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}}));
  auto whole = rig.MustOpen("\\\\.\\PhysicalMo0");
  auto vol = rig.MustOpen("\\\\.\\E:", platform::kGenericRead);
  std::string first;
  rig.ChangeState([&](MachineState& s) {
    first = s.drives[0].medium;
    s.drives[0].offline = true;
  });
  EXPECT_EQ(Error::kGenFailure, ReadAt(*whole, 0, 512));
  EXPECT_EQ(Error::kGenFailure, ReadAt(*vol, 0, 512));
  rig.ChangeState([](MachineState& s) {
    s.drives[0].offline = false;
    s.Eject(0);
  });
  EXPECT_EQ(Error::kNotReady, ReadAt(*whole, 0, 512));
  EXPECT_EQ(Error::kNotReady, Ctl(*whole, io::kGetDriveGeometry));
  // Another medium: the whole medium stays with the medium it was opened on and fails until
  // it is closed, as the volume does; a new open reaches the new medium.
  rig.ChangeState([&](MachineState& s) {
    Medium m = s.media[first];
    m.name = "other";
    m.image = "other.img";
    m.sectors = 64;
    m.bytesPerSector = 2048;
    std::string error;
    ASSERT_TRUE(machine::CreateImageFile(rig.paths().MediaDir() + "/other.img", m.Bytes(), &error));
    s.media["other"] = m;
    s.Insert(0, "other");
  });
  EXPECT_EQ(Error::kMediaChanged, ReadAt(*whole, 63 * 2048, 2048));
  EXPECT_EQ(Error::kMediaChanged, ReadAt(*whole, 63 * 2048, 2048));
  EXPECT_EQ(Error::kMediaChanged, WriteAt(*whole, 0, std::vector<uint8_t>(2048, 1)));
  std::string identity;
  EXPECT_EQ(Error::kMediaChanged, whole->MediumIdentity(&identity));
  EXPECT_EQ(Error::kNotReady, ReadAt(*vol, 0, 512));
  auto fresh = rig.MustOpen("\\\\.\\PhysicalMo0");
  EXPECT_EQ(Error::kSuccess, ReadAt(*fresh, 63 * 2048, 2048));
  EXPECT_EQ(Error::kSectorNotFound, ReadAt(*fresh, 64 * 2048, 2048));
  ASSERT_EQ(Error::kSuccess, fresh->MediumIdentity(&identity));
  EXPECT_NE(identity.find("medium other"), std::string::npos) << identity;
  // Putting the first medium back brings neither old handle back: it is another insertion,
  // with another identity.
  rig.ChangeState([&](MachineState& s) {
    s.Eject(0);
    s.Insert(0, first);
  });
  EXPECT_EQ(Error::kNotReady, ReadAt(*vol, 0, 512));
  EXPECT_EQ(Error::kMediaChanged, ReadAt(*whole, 0, 512));
  std::string again;
  ASSERT_EQ(Error::kSuccess, rig.MustOpen("\\\\.\\PhysicalMo0")->MediumIdentity(&again));
  EXPECT_NE(identity, again);
  EXPECT_EQ(Error::kSuccess, ReadAt(*rig.MustOpen("\\\\.\\E:"), 0, 512));
}

TEST(MachineDeviceFiles, FormatTracksEmptiesTheImage) {
  Rig rig;
  rig.AddDrive(MediumSpec{8192, 512, false});
  rig.Letter('E', 0, 1);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}}));
  WriteImage(rig.Image(0), 4000 * 512, Pattern(65536, 4));
  rig.ChangeMedium(0, [](Medium& m) { m.bad = {{10, 1}}; });
  platform::FormatParameters fp{platform::kMediaTypeRemovable, 0, 0, 0, 0};
  uint8_t badTrack[2] = {0xAA, 0xAA};

  auto ro = rig.MustOpen("\\\\.\\PhysicalMo0", platform::kGenericRead);
  EXPECT_EQ(Error::kAccessDenied, Ctl(*ro, io::kFormatTracks, &fp, sizeof fp, badTrack, 2));
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  EXPECT_EQ(Error::kInvalidParameter, Ctl(*h, io::kFormatTracks, &fp, 4, badTrack, 2));
  rig.ChangeMedium(0, [](Medium& m) { m.formatted = true; });
  {
    auto vol = rig.MustOpen("\\\\.\\E:");
    EXPECT_EQ(Error::kInvalidFunction, Ctl(*vol, io::kFormatTracks, &fp, sizeof fp, badTrack, 2));
  }
  rig.ChangeMedium(0, [](Medium& m) { m.formatted = false; });

  ASSERT_EQ(Error::kSuccess, Ctl(*h, io::kFormatTracks, &fp, sizeof fp, badTrack, 2));
  struct stat st;
  ASSERT_EQ(0, ::stat(rig.Image(0).c_str(), &st));
  EXPECT_EQ(8192 * 512, st.st_size);
  EXPECT_EQ(0, st.st_blocks);  // emptied, not overwritten
  Medium m = rig.MediumOf(0);
  EXPECT_TRUE(m.formatted);
  EXPECT_TRUE(m.bad.empty());
  std::vector<uint8_t> back;
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, 0, 8192 * 64, &back));
  EXPECT_EQ(std::vector<uint8_t>(8192 * 64, 0), back);
  platform::MoCapacity cap{};
  EXPECT_EQ(Error::kSuccess, Ctl(*h, io::kMoCapacity, nullptr, 0, &cap, sizeof cap));
  EXPECT_EQ(8192u, cap.sectors);
}

TEST(MachineDeviceFiles, FormatTracksNeverTouchesAProtectedImage) {
  Rig rig;
  rig.AddDrive(MediumSpec{1024, 512, false});
  WriteImage(rig.Image(0), 0, Pattern(4096, 8));
  platform::FormatParameters fp{platform::kMediaTypeRemovable, 0, 0, 0, 0};
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  for (auto protect : {+[](Medium& m) { m.writeProtected = true; }, +[](Medium& m) {
         m.writeProtected = false;
         m.readOnlyImage = true;
       }}) {
    rig.ChangeMedium(0, protect);
    EXPECT_EQ(Error::kWriteProtect, Ctl(*h, io::kFormatTracks, &fp, sizeof fp));
    EXPECT_EQ(Pattern(4096, 8), ReadImage(rig.Image(0), 0, 4096));
    EXPECT_FALSE(rig.MediumOf(0).formatted);
  }
}

TEST(MachineDeviceFiles, FormatTracksTakesTheConfiguredTime) {
  Rig rig;
  rig.AddDrive(MediumSpec{1024, 512, false});
  ASSERT_TRUE(machine::WriteTextFileAtomic(rig.paths().Config(), "format_tracks_ms = 300\n"));
  auto h = rig.MustOpen("\\\\.\\PhysicalMo0");
  platform::FormatParameters fp{platform::kMediaTypeRemovable, 0, 0, 0, 0};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Error::kSuccess, Ctl(*h, io::kFormatTracks, &fp, sizeof fp));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

// NT share semantics, per domain: (first open, second open) -> second open's result.
TEST(MachineDeviceFiles, ShareModesFollowNt) {
  constexpr uint32_t R = platform::kGenericRead, W = platform::kGenericWrite;
  constexpr uint32_t SR = platform::kShareRead, SW = platform::kShareWrite;
  struct Side {
    uint32_t access, share;
  };
  struct Case {
    Side first, second;
    Error expected;
  } cases[] = {
      {{R | W, SR | SW}, {R | W, SR | SW}, Error::kSuccess},
      {{R | W, 0}, {R, SR | SW}, Error::kSharingViolation},        // exclusive blocks later opens
      {{R, SR | SW}, {R | W, 0}, Error::kSharingViolation},        // and fails while others are open
      {{R, SR}, {R, SR}, Error::kSuccess},                         // readers sharing reading
      {{R, SR}, {R | W, SR | SW}, Error::kSharingViolation},       // a writer where writing is denied
      {{R | W, SR | SW}, {R, SR}, Error::kSharingViolation},       // denying writing to a writer
      {{R, SR | SW}, {W, SR | SW}, Error::kSuccess},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.AddDrive();
    auto first = rig.MustOpen("\\\\.\\PhysicalMo0", c.first.access, c.first.share);
    std::unique_ptr<platform::IDeviceHandle> second;
    EXPECT_EQ(c.expected, rig.Open("\\\\.\\PhysicalMo0", &second, c.second.access, c.second.share))
        << c.first.access << "/" << c.first.share << " then " << c.second.access << "/" << c.second.share;
    first.reset();
    EXPECT_EQ(Error::kSuccess, rig.Open("\\\\.\\PhysicalMo0", &second, c.second.access, c.second.share));
  }
}

TEST(MachineDeviceFiles, TheWholeMediumAndEachVolumeAreSeparateDomains) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  rig.Letter('F', 0, 2);
  rig.Letter('X', 0, 1);  // a second name for the same partition shares its domain
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}, {{7, 1100, 500}}}));
  auto whole = rig.MustOpen("\\\\.\\PhysicalMo0");
  auto e = rig.MustOpen("\\\\.\\E:", kRW, 0);
  auto f = rig.MustOpen("\\\\.\\F:", kRW, 0);
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kSharingViolation, rig.Open("\\\\.\\X:", &h, platform::kGenericRead));
  EXPECT_EQ(Error::kSuccess, rig.Open("\\\\.\\PhysicalMo0", &h));
}

TEST(MachineDeviceFiles, LockVolumeNeedsTheDomainToItself) {
  Rig rig;
  rig.AddDrive(MediumSpec{4096, 512});
  rig.Letter('E', 0, 1);
  WriteImage(rig.Image(0), 0, Mbr(512, {{{6, 100, 1000}}}));
  auto whole = rig.MustOpen("\\\\.\\PhysicalMo0");
  auto e = rig.MustOpen("\\\\.\\E:");
  {
    auto reader = rig.MustOpen("\\\\.\\E:", platform::kGenericRead);
    EXPECT_EQ(Error::kAccessDenied, Ctl(*e, io::kLockVolume));
  }
  ASSERT_EQ(Error::kSuccess, Ctl(*e, io::kLockVolume));
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kAccessDenied, rig.Open("\\\\.\\E:", &h, platform::kGenericRead));
  EXPECT_EQ(Error::kSuccess, WriteAt(*e, 0, Pattern(512, 1)));  // the holder works on
  EXPECT_EQ(Error::kSuccess, Ctl(*whole, io::kLockVolume));       // another domain
  EXPECT_EQ(Error::kSuccess, Ctl(*e, io::kDismountVolume));
  EXPECT_EQ(Error::kSuccess, Ctl(*e, io::kUnlockVolume));
  EXPECT_EQ(Error::kSuccess, rig.Open("\\\\.\\E:", &h, platform::kGenericRead));
  h.reset();
  ASSERT_EQ(Error::kSuccess, Ctl(*e, io::kLockVolume));
  e.reset();  // closing releases the lock
  EXPECT_EQ(Error::kSuccess, rig.Open("\\\\.\\E:", &h, platform::kGenericRead));
}

TEST(MachineDeviceFiles, EjectIsRefusedWhileAnyHandlePreventsRemoval) {
  Rig rig;
  rig.AddDrive();
  auto a = rig.MustOpen("\\\\.\\PhysicalMo0");
  auto b = rig.MustOpen("\\\\.\\PhysicalMo0");
  uint8_t prevent = 1, allow = 0;
  ASSERT_EQ(Error::kSuccess, Ctl(*a, io::kMediaRemoval, &prevent, 1));
  EXPECT_EQ(Error::kAccessDenied, Ctl(*b, io::kEjectMedia));
  EXPECT_EQ(Error::kAccessDenied, Ctl(*a, io::kEjectMedia));
  ASSERT_EQ(Error::kSuccess, Ctl(*a, io::kMediaRemoval, &allow, 1));
  ASSERT_EQ(Error::kSuccess, Ctl(*b, io::kMediaRemoval, &prevent, 1));
  b.reset();  // closing the handle that prevents ends the prevention
  std::string image = rig.Image(0);
  ASSERT_EQ(Error::kSuccess, Ctl(*a, io::kEjectMedia));
  EXPECT_EQ(Error::kNotReady, Ctl(*a, io::kCheckVerify));
  EXPECT_EQ(Error::kSuccess, Ctl(*a, io::kMediaRemoval, &allow, 1));
  MachineState s;
  ASSERT_TRUE(rig.store().Load(&s, nullptr));
  EXPECT_TRUE(s.drives[0].medium.empty());
  EXPECT_EQ(1u, s.media.size());  // the medium stays in the media folder
  EXPECT_TRUE(machine::FileExists(image));
}

}  // namespace
