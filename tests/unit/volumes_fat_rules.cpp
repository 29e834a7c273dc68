// Label rules of the FAT volume services on a small hand-made FAT12 volume: which root entry
// is the label, where a new one goes, what is refused, and which errors pass through.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/factories.h"
#include "support/fake_dos_table.h"
#include "support/region_device_files.h"
#include "support/temp_dir.h"

namespace {

using platform::Error;

constexpr size_t kSector = 512;
constexpr size_t kRoot = 3 * kSector;  // boot sector, two one-sector FATs, then the root
constexpr int kRootEntries = 16;

// 64 sectors: 1 reserved, 2 FATs of 1 sector, a 16-entry root directory, 60 clusters (FAT12).
struct TinyFat {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * kSector, 0);

  TinyFat() {
    const uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1'};
    std::memcpy(bytes.data(), head, sizeof head);
    Put16(11, kSector);
    bytes[13] = 1;     // sectors per cluster
    Put16(14, 1);      // reserved
    bytes[16] = 2;     // FATs
    Put16(17, kRootEntries);
    Put16(19, 64);     // total sectors
    bytes[21] = 0xF8;
    Put16(22, 1);      // sectors per FAT
    bytes[38] = 0x29;  // extended boot signature: the label field is there
    BootLabel("BOOTLBL    ");
    std::memcpy(bytes.data() + 54, "FAT12   ", 8);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
  void Put16(size_t at, unsigned v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void BootLabel(const char* eleven) { std::memcpy(bytes.data() + 43, eleven, 11); }
  uint8_t* Entry(int i) { return bytes.data() + kRoot + 32 * i; }
  void SetEntry(int i, const char* eleven, uint8_t attr) {
    std::memcpy(Entry(i), eleven, 11);
    Entry(i)[11] = attr;
  }
  std::string Name(int i) { return std::string(reinterpret_cast<char*>(Entry(i)), 11); }
  std::string BootField() { return std::string(reinterpret_cast<char*>(bytes.data() + 43), 11); }
};

class FatRules : public testing::Test {
 protected:
  // The volume is the whole image file here; the region rules are the integration tests' part.
  void Load(const TinyFat& fat, uint32_t mediumSector = 512) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(fat.bytes.data()), fat.bytes.size());
    letters.Define("E:", "\\Device\\MoDisk0\\Partition1");
    region = &devices.Map("\\\\.\\E:", path, 0, fat.bytes.size(), mediumSector);
  }
  TinyFat Stored() {
    std::ifstream in(path, std::ios::binary);
    TinyFat fat;
    fat.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return fat;
  }
  Error Get(std::string* label, std::string* fs = nullptr) {
    std::string ignored;
    return volumes->GetVolumeInformation("E:\\", label, fs ? fs : &ignored);
  }
  std::string Label() {
    std::string label;
    EXPECT_EQ(Get(&label), Error::kSuccess);
    return label;
  }

  testsupport::TempDir dir{"volumes"};
  std::string path = dir / "fat.img";
  testsupport::RegionDeviceFiles devices;
  testsupport::FakeDosTable letters;
  testsupport::RegionDeviceFiles::Region* region = nullptr;
  std::unique_ptr<platform::IVolumes> volumes = machine::MakeVolumes(devices, letters);
};

TEST_F(FatRules, LabelIsTheFirstLiveLabelEntryBeforeTheEnd) {
  struct Case {
    const char* what;
    void (*fill)(TinyFat&);
    const char* label;
  };
  const Case cases[] = {
      {"past a file, a long-name piece and a deleted label",
       [](TinyFat& f) {
         f.SetEntry(0, "README  TXT", 0x20);
         f.SetEntry(1, "AB\0\0\0\0\0\0\0\0\0", 0x0F);
         f.SetEntry(2, "OLDLABEL   ", 0x08);
         f.Entry(2)[0] = 0xE5;
         f.SetEntry(3, "MY DISK    ", 0x08);
       },
       "MY DISK"},
      {"archive bit set", [](TinyFat& f) { f.SetEntry(0, "ARCHIVED   ", 0x28); }, "ARCHIVED"},
      {"after the end marker: the boot sector's field",
       [](TinyFat& f) { f.SetEntry(1, "HIDDEN     ", 0x08); }, "BOOTLBL"},
      {"boot field NO NAME", [](TinyFat& f) { f.BootLabel("NO NAME    "); }, ""},
      {"no extended boot signature: no field",
       [](TinyFat& f) { f.bytes[38] = 0; }, ""},
  };
  for (const Case& c : cases) {
    TinyFat fat;
    c.fill(fat);
    Load(fat);
    std::string label = "?", fs;
    ASSERT_EQ(Get(&label, &fs), Error::kSuccess) << c.what;
    EXPECT_EQ(label, c.label) << c.what;
    EXPECT_EQ(fs, "FAT") << c.what;
  }
}

TEST_F(FatRules, NewLabelTakesTheFirstFreeSlot) {
  TinyFat fat;
  fat.SetEntry(0, "README  TXT", 0x20);
  fat.SetEntry(1, "GONE    TXT", 0x20);
  fat.Entry(1)[0] = 0xE5;
  fat.SetEntry(2, "NOTES   TXT", 0x20);
  Load(fat);
  ASSERT_EQ(volumes->SetVolumeLabel("E:\\", "data_1  "), Error::kSuccess);
  TinyFat after = Stored();
  EXPECT_EQ(after.Name(1), "DATA_1     ");
  EXPECT_EQ(after.Entry(1)[11], 0x08);
  EXPECT_EQ(after.Name(2), "NOTES   TXT");
  EXPECT_EQ(after.BootField(), "DATA_1     ");
  EXPECT_EQ(Label(), "DATA_1");
}

TEST_F(FatRules, LabelInTheEndSlotKeepsWhatLayBeyondTheEndHidden) {
  TinyFat fat;
  fat.SetEntry(0, "README  TXT", 0x20);
  fat.SetEntry(2, "STALE   TXT", 0x20);  // slot 1 is the end marker; slot 2 is old debris
  Load(fat);
  ASSERT_EQ(volumes->SetVolumeLabel("E:\\", "NEW"), Error::kSuccess);
  TinyFat after = Stored();
  EXPECT_EQ(after.Name(1), "NEW        ");
  EXPECT_EQ(after.Entry(2)[0], 0x00);
  EXPECT_EQ(std::memcmp(after.Entry(2) + 1, "TALE   TXT", 10), 0);
}

TEST_F(FatRules, ExistingLabelIsReplacedInPlaceAndEmptyRemovesEveryOne) {
  TinyFat fat;
  fat.SetEntry(0, "README  TXT", 0x20);
  fat.SetEntry(1, "FIRST      ", 0x08);
  fat.SetEntry(2, "SECOND     ", 0x08);
  Load(fat);
  ASSERT_EQ(volumes->SetVolumeLabel("E:\\", "THIRD"), Error::kSuccess);
  TinyFat after = Stored();
  EXPECT_EQ(after.Name(1), "THIRD      ");
  EXPECT_EQ(after.Name(2), "SECOND     ");
  EXPECT_EQ(after.Name(3).substr(0, 1), std::string(1, '\0'));

  ASSERT_EQ(volumes->SetVolumeLabel("E:\\", ""), Error::kSuccess);
  after = Stored();
  EXPECT_EQ(after.Entry(1)[0], 0xE5);
  EXPECT_EQ(after.Entry(2)[0], 0xE5);
  EXPECT_EQ(after.Name(0), "README  TXT");
  EXPECT_EQ(after.BootField(), "NO NAME    ");
  EXPECT_EQ(Label(), "");
}

TEST_F(FatRules, RefusedLabelsAndAFullRootChangeNothing) {
  TinyFat full;
  for (int i = 0; i < kRootEntries; ++i) full.SetEntry(i, "FILE    TXT", 0x20);
  Load(full);
  EXPECT_EQ(volumes->SetVolumeLabel("E:\\", "ROOMLESS"), Error::kGenFailure);
  EXPECT_TRUE(Stored().bytes == full.bytes);

  TinyFat fat;
  Load(fat);
  for (const char* bad : {"TWELVE_CHARS", "A.B", "A*B", "X?", " LEAD", "TAB\tX", "\xC3\xA9"}) {
    EXPECT_EQ(volumes->SetVolumeLabel("E:\\", bad), Error::kInvalidParameter) << bad;
  }
  EXPECT_TRUE(Stored().bytes == fat.bytes);
}

TEST_F(FatRules, BootSectorWithSmallerSectorsThanTheMediumAndNoGeometry) {
  // A 512-byte FAT on a medium of 2048-byte sectors whose handle answers no geometry control:
  // the sector size is found by trying, and partial sectors are read whole and patched.
  TinyFat fat;
  fat.SetEntry(0, "README  TXT", 0x20);
  Load(fat, 2048);
  region->answersGeometry = false;
  EXPECT_EQ(Label(), "BOOTLBL");
  ASSERT_EQ(volumes->SetVolumeLabel("E:\\", "BIG_SECTOR"), Error::kSuccess);
  TinyFat after = Stored();
  EXPECT_EQ(after.Name(1), "BIG_SECTOR ");
  EXPECT_EQ(after.Name(0), "README  TXT");
  EXPECT_EQ(Label(), "BIG_SECTOR");
}

TEST_F(FatRules, ErrorsOfRootDeviceAndVolume) {
  TinyFat fat;
  Load(fat);
  std::string label;
  for (const char* root : {"E:", "E:\\x", "EE:\\", "1:\\", ""})
    EXPECT_EQ(volumes->GetVolumeInformation(root, &label, &label), Error::kInvalidParameter) << root;
  EXPECT_EQ(volumes->GetVolumeInformation("Q:\\", &label, &label), Error::kPathNotFound);
  EXPECT_EQ(volumes->SetVolumeLabel("Q:\\", "X"), Error::kPathNotFound);

  EXPECT_EQ(Label(), "BOOTLBL");  // lower case root names the same volume
  EXPECT_EQ(volumes->GetVolumeInformation("e:\\", &label, &label), Error::kSuccess);

  region->badSectors = {3};  // the root directory
  EXPECT_EQ(Get(&label), Error::kCrc);
  region->badSectors.clear();
  region->writeProtected = true;
  EXPECT_EQ(volumes->SetVolumeLabel("E:\\", "X"), Error::kWriteProtect);
  EXPECT_TRUE(Stored().bytes == fat.bytes);

  devices.openError = Error::kNotReady;
  EXPECT_EQ(Get(&label), Error::kNotReady);
  devices.openError = Error::kSharingViolation;
  EXPECT_EQ(volumes->SetVolumeLabel("E:\\", "X"), Error::kSharingViolation);
}

TEST_F(FatRules, NoFileSystemThatCanBeNamed) {
  TinyFat blank;
  blank.bytes.assign(blank.bytes.size(), 0);
  TinyFat hpfs;
  std::memcpy(hpfs.bytes.data() + 3, "IBM 10.2", 8);
  std::memcpy(hpfs.bytes.data() + 54, "HPFS    ", 8);
  hpfs.Put16(17, 0);  // no FAT root directory
  TinyFat noRoot;
  noRoot.Put16(17, 0);
  for (const TinyFat* f : {&blank, &hpfs, &noRoot}) {
    Load(*f);
    std::string label, fs;
    EXPECT_EQ(Get(&label, &fs), Error::kInvalidFunction);
    EXPECT_EQ(volumes->SetVolumeLabel("E:\\", "X"), Error::kInvalidFunction);
    EXPECT_TRUE(Stored().bytes == f->bytes);
  }
}

}  // namespace
