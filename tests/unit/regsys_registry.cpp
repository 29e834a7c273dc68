#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

using platform::Error;
using platform::IRegKey;
using namespace std::string_literals;

namespace {

constexpr const char* kService = "SYSTEM\\CurrentControlSet\\Services\\Pelordrv";

// Makes the machine's programs act as user for the life of the object.
class AsUser {
 public:
  AsUser(const machine::MachinePaths& paths, const char* user) : paths_(paths) {
    machine::ReadTextFile(paths_.Config(), machine::kSettingsFileLimit, &old_);
    machine::KeyValues kv = machine::KeyValues::Parse(old_);
    kv.Set("act_as", user);
    machine::WriteTextFileAtomic(paths_.Config(), kv.Serialize());
  }
  ~AsUser() { machine::WriteTextFileAtomic(paths_.Config(), old_); }

 private:
  machine::MachinePaths paths_;
  std::string old_;
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    paths_.root = dir_.path();
    machine::WriteTextFileAtomic(paths_.Config(), "admins = alice, root\nact_as = alice\n");
  }
  std::unique_ptr<IRegKey> Root(uint32_t access = platform::kKeyAllAccess) {
    std::unique_ptr<IRegKey> key;
    EXPECT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("", access, &key), Error::kSuccess);
    return key;
  }
  std::unique_ptr<IRegKey> Create(const std::string& path) {
    std::unique_ptr<IRegKey> key;
    EXPECT_EQ(Root()->CreateSubKey(path, platform::kKeyAllAccess, &key), Error::kSuccess) << path;
    return key;
  }
  std::string FileText() {
    std::string text;
    machine::ReadTextFile(paths_.Registry(), machine::kRegistryFileLimit, &text);
    return text;
  }

  testsupport::TempDir dir_{"regsys"};
  machine::MachinePaths paths_;
};

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(RegistryTest, ValuesRoundTripThroughTheFileToAnotherObject) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"Drive letter", platform::kRegSz, Bytes("EFGH\0"s)},
      {"Number of letter", platform::kRegDword, {4, 0, 0, 0}},
      {"Binary", platform::kRegBinary, {0x00, 0xff, 0x0a, 0x22, 0x5c}},
      {"Empty binary", platform::kRegBinary, {}},
      {"Tricky \"name\" \\ with\nnewline", platform::kRegSz, Bytes("q\"b\\s\n\r\x7f\x01 end\0"s)},
      {"Sz without NUL", platform::kRegSz, Bytes("abc")},
      {"Sz with inner NUL", platform::kRegSz, Bytes("a\0b\0"s)},
      {"Short dword", platform::kRegDword, {1, 2}},
      {"Expand", 2, Bytes("%SystemRoot%\\x\0"s)},
      {"", platform::kRegSz, Bytes("default\0"s)},
  };
  {
    auto key = Create("SYSTEM\\A\\B");
    for (const Case& c : cases)
      ASSERT_EQ(key->SetValue(c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), Error::kSuccess);
  }
  EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\SYSTEM\\A\\B]\n\"Drive letter\"=\"EFGH\"\n"
                            "\"Number of letter\"=dword:00000004\n"),
            std::string::npos)
      << FileText();

  std::unique_ptr<IRegKey> other;
  ASSERT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("SYSTEM\\A\\B", platform::kKeyRead, &other), Error::kSuccess);
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(other->QueryValue(c.name, 1024, &type, &data), Error::kSuccess) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
}

TEST_F(RegistryTest, RandomValuesSurviveTheTextForm) {
  std::mt19937 rng(7);
  machine::RegKeyNode root;
  machine::RegKeyNode* key = root.AddSubKey("K")->AddSubKey("Sub]key [x]");
  for (int i = 0; i < 300; ++i) {
    machine::RegValue v;
    v.name = "v" + std::to_string(i) + ":";
    for (int n = rng() % 6; n > 0; --n) v.name.push_back(static_cast<char>(rng()));
    v.type = std::vector<uint32_t>{1, 2, 3, 4, 7, 0x1234}[rng() % 6];
    for (int n = rng() % 40; n > 0; --n) v.data.push_back(static_cast<uint8_t>(rng()));
    if (rng() % 2) v.data.push_back(0);
    key->values.push_back(v);
  }
  machine::RegKeyNode back;
  std::string error;
  ASSERT_TRUE(machine::ParseRegistryText(machine::SerializeRegistryText(root), &back, &error)) << error;
  machine::RegKeyNode* got = back.FindSubKey("k") ? back.FindSubKey("k")->FindSubKey("SUB]KEY [X]") : nullptr;
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->values.size(), key->values.size());
  for (size_t i = 0; i < key->values.size(); ++i) {
    EXPECT_EQ(got->values[i].name, key->values[i].name);
    EXPECT_EQ(got->values[i].type, key->values[i].type);
    EXPECT_EQ(got->values[i].data, key->values[i].data);
  }
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  Create("SYSTEM\\CurrentControlSet\\Services\\Pelordrv");
  auto same = Create("system\\currentcontrolset\\SERVICES\\pelordrv\\Parameters");

  std::unique_ptr<IRegKey> services;
  ASSERT_EQ(Root()->OpenSubKey("SyStEm\\CURRENTCONTROLSET\\services", platform::kKeyRead, &services), Error::kSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(services->EnumSubKeys(&names), Error::kSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Pelordrv"});

  const uint32_t one = 1, two = 2;
  ASSERT_EQ(same->SetValue("Drive Letter", platform::kRegDword, &one, 4), Error::kSuccess);
  ASSERT_EQ(same->SetValue("DRIVE LETTER", platform::kRegDword, &two, 4), Error::kSuccess);
  std::vector<uint8_t> data;
  ASSERT_EQ(same->QueryValue("drive letter", 4, nullptr, &data), Error::kSuccess);
  EXPECT_EQ(data, (std::vector<uint8_t>{2, 0, 0, 0}));
  const std::string text = FileText();
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Pelordrv\\Parameters]"), std::string::npos);
  EXPECT_NE(text.find("\"Drive Letter\"=dword:00000002"), std::string::npos) << text;
  EXPECT_EQ(text.find("DRIVE LETTER"), std::string::npos);
}

TEST_F(RegistryTest, DeleteSubKeyRules) {
  Create("A\\B\\C");
  auto root = Root();
  EXPECT_EQ(root->DeleteSubKey("A\\B"), Error::kAccessDenied);  // has a sub key
  EXPECT_EQ(root->DeleteSubKey("A\\X"), Error::kFileNotFound);
  EXPECT_EQ(root->DeleteSubKey("a\\b\\c"), Error::kSuccess);
  EXPECT_EQ(root->OpenSubKey("A\\B\\C", platform::kKeyRead, nullptr), Error::kFileNotFound);
  EXPECT_EQ(root->OpenSubKey("A\\B", platform::kKeyRead, nullptr), Error::kSuccess);
  EXPECT_EQ(root->DeleteSubKey("A\\B"), Error::kSuccess);

  // A key made here and not yet written, which another writer then made and wrote: deleting
  // it here deletes it from the file, not only the one made here.
  ASSERT_EQ(root->CreateSubKey("D\\E", platform::kKeyAllAccess, nullptr), Error::kSuccess);
  const char text[] = "theirs";
  ASSERT_EQ(Create("D\\E")->SetValue("v", platform::kRegSz, text, sizeof text), Error::kSuccess);
  ASSERT_NE(FileText().find("\\D\\E]"), std::string::npos) << FileText();
  EXPECT_EQ(root->DeleteSubKey("D\\E"), Error::kSuccess);
  EXPECT_EQ(Root()->OpenSubKey("D\\E", platform::kKeyRead, nullptr), Error::kFileNotFound) << FileText();
}

TEST_F(RegistryTest, ErrorsOfValuesAndHandles) {
  auto key = Create("K");
  const char text[] = "0123456789";
  ASSERT_EQ(key->SetValue("s", platform::kRegSz, text, sizeof text), Error::kSuccess);

  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(key->QueryValue("missing", 64, &type, &data), Error::kFileNotFound);
  EXPECT_EQ(key->QueryValue("s", 10, &type, &data), Error::kInsufficientBuffer);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(data.size(), 11u);
  EXPECT_EQ(key->QueryValue("s", 11, &type, &data), Error::kSuccess);

  std::unique_ptr<IRegKey> readOnly;
  ASSERT_EQ(Root()->OpenSubKey("K", platform::kKeyRead, &readOnly), Error::kSuccess);
  EXPECT_EQ(readOnly->SetValue("s", platform::kRegSz, text, sizeof text), Error::kAccessDenied);
  EXPECT_EQ(readOnly->CreateSubKey("New", platform::kKeyAllAccess, nullptr), Error::kAccessDenied);
  std::unique_ptr<IRegKey> writeOnly;
  ASSERT_EQ(Root()->OpenSubKey("K", platform::kKeyWrite, &writeOnly), Error::kSuccess);
  EXPECT_EQ(writeOnly->QueryValue("s", 64, &type, &data), Error::kAccessDenied);

  // A key deleted through another handle is gone for this one too.
  ASSERT_EQ(Root()->DeleteSubKey("K"), Error::kSuccess);
  EXPECT_EQ(key->QueryValue("s", 64, &type, &data), Error::kFileNotFound);
  EXPECT_EQ(key->SetValue("s", platform::kRegSz, text, sizeof text), Error::kFileNotFound);
  EXPECT_EQ(Root()->OpenSubKey("K", platform::kKeyRead, nullptr), Error::kFileNotFound);
}

TEST_F(RegistryTest, OnlyAdministratorsWrite) {
  ASSERT_TRUE(machine::InstallDriverKey(paths_, nullptr));
  {
    auto params = Create(std::string(kService) + "\\Parameters\\Mo0");
    ASSERT_EQ(params->SetValue("Drive letter", platform::kRegSz, "E", 2), Error::kSuccess);
  }
  const std::string before = FileText();
  const std::string mo0 = std::string(kService) + "\\Parameters\\Mo0";
  const uint32_t rw = platform::kKeyRead | platform::kKeySetValue | platform::kKeyCreateSubKey;
  struct Case {
    const char* user;
    bool admin;
  };
  for (const Case& c : {Case{"mallory", false}, Case{"Alice", false}, Case{"root", true}}) {
    SCOPED_TRACE(c.user);
    AsUser as(paths_, c.user);
    auto registry = machine::MakeRegistry(paths_);
    const Error expected = c.admin ? Error::kSuccess : Error::kAccessDenied;

    std::unique_ptr<IRegKey> key;
    ASSERT_EQ(registry->OpenMachineKey(mo0, platform::kKeyRead, &key), Error::kSuccess);
    std::vector<uint8_t> data;
    EXPECT_EQ(key->QueryValue("Drive letter", 31, nullptr, &data), Error::kSuccess);
    EXPECT_EQ(data, Bytes("E\0"s));

    EXPECT_EQ(registry->OpenMachineKey(mo0, rw, nullptr), expected);
    EXPECT_EQ(registry->OpenMachineKey(mo0, platform::kKeySetValue, nullptr), expected);
    EXPECT_EQ(registry->OpenMachineKey("", platform::kKeyAllAccess, nullptr), expected);
    std::unique_ptr<IRegKey> service;
    ASSERT_EQ(registry->OpenMachineKey(kService, platform::kKeyRead, &service), Error::kSuccess);
    EXPECT_EQ(service->CreateSubKey("Parameters\\Mo99", rw, nullptr), Error::kAccessDenied)
        << "a read-only handle cannot make keys, even for an administrator";
    if (c.admin) {
      // The program's write probe: create a scratch key and delete it again.
      ASSERT_EQ(registry->OpenMachineKey(kService, rw, &service), Error::kSuccess);
      EXPECT_EQ(service->CreateSubKey("Parameters\\Mo99", rw, nullptr), Error::kSuccess);
      EXPECT_EQ(service->DeleteSubKey("Parameters\\Mo99"), Error::kSuccess);
    } else {
      EXPECT_EQ(service->CreateSubKey("Parameters", platform::kKeyRead, nullptr), Error::kSuccess)
          << "opening an existing key for reading is open to all";
      EXPECT_EQ(service->DeleteSubKey("Parameters\\Mo0"), Error::kAccessDenied);
      EXPECT_EQ(FileText(), before);
    }
  }
}

TEST_F(RegistryTest, WithoutAListTheOwnerOfTheMachineIsAdministrator) {
  machine::WriteTextFileAtomic(paths_.Config(), "windows_nt = 1\n");
  {
    AsUser nobody(paths_, "someone-else");
    EXPECT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("", platform::kKeyAllAccess, nullptr),
              Error::kAccessDenied);
  }
  EXPECT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("", platform::kKeyAllAccess, nullptr), Error::kSuccess);

  // Settings that cannot be read may have lost their list: not even the owner is taken for
  // an administrator then.
  struct Damage {
    const char* what;
    std::function<void(const std::string&)> apply;
  } damages[] = {
      {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"garbled", [](const std::string& p) { machine::WriteTextFileAtomic(p, "\x01\x7f garbage\n"); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::filesystem::remove(paths_.Config());
    d.apply(paths_.Config());
    EXPECT_FALSE(machine::IsAdministrator(paths_));
    EXPECT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("", platform::kKeyAllAccess, nullptr),
              Error::kAccessDenied);
    std::filesystem::remove(paths_.Config());
  }
}

TEST_F(RegistryTest, InstallDriverKeyNeedsNoAdministrator) {
  AsUser nobody(paths_, "mallory");
  std::string error;
  ASSERT_TRUE(machine::InstallDriverKey(paths_, &error)) << error;
  std::unique_ptr<IRegKey> service;
  ASSERT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey(kService, platform::kKeyRead, &service), Error::kSuccess);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(service->QueryValue("Start", 4, &type, &data), Error::kSuccess);
  EXPECT_EQ(type, platform::kRegDword);
}

TEST_F(RegistryTest, AMalformedFileIsReportedAndNotOverwritten) {
  const std::string bad = "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:12\n";
  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Registry(), bad));
  auto registry = machine::MakeRegistry(paths_);
  EXPECT_EQ(registry->OpenMachineKey("A", platform::kKeyRead, nullptr), Error::kGenFailure);
  EXPECT_EQ(registry->OpenMachineKey("", platform::kKeyAllAccess, nullptr), Error::kGenFailure);
  EXPECT_EQ(FileText(), bad);

  // What a person may write by hand: comments, blank lines, CRLF.
  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Registry(), "; mine\r\n\r\n[hkey_local_machine\\A]\r\n\"v\"=dword:00000012\r\n"));
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(registry->OpenMachineKey("a", platform::kKeyRead, &key), Error::kSuccess);
  std::vector<uint8_t> data;
  EXPECT_EQ(key->QueryValue("V", 4, nullptr, &data), Error::kSuccess);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x12, 0, 0, 0}));
}

TEST_F(RegistryTest, NoMachineFolder) {
  machine::MachinePaths gone{dir_.path() + "/none"};
  EXPECT_EQ(machine::MakeRegistry(gone)->OpenMachineKey("", platform::kKeyRead, nullptr), Error::kPathNotFound);
  EXPECT_FALSE(machine::InstallDriverKey(gone, nullptr));
  EXPECT_FALSE(machine::FileExists(gone.root)) << "a registry call must not create a machine";
}

}  // namespace

namespace {

struct FileId {
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileId IdOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return FileId{st.st_ino, st.st_mtim};
}

// Puts a file's times well in the past, as for a registry written long before this process.
void Age(const std::string& path) {
  timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), old, 0);
}

}  // namespace

TEST_F(RegistryTest, AKeyMadeAndDeletedAgainOrAnUnchangedValueLeavesTheFileAlone) {
  auto service = Create(kService);
  const uint32_t four = 4;
  ASSERT_EQ(service->SetValue("Start", platform::kRegDword, &four, 4), Error::kSuccess);
  service.reset();
  const std::string before = FileText();
  const FileId id = IdOf(paths_.Registry());

  auto registry = machine::MakeRegistry(paths_);
  std::unique_ptr<IRegKey> key, probe;
  ASSERT_EQ(registry->OpenMachineKey(kService, platform::kKeyAllAccess, &key), Error::kSuccess);
  EXPECT_EQ(key->SetValue("Start", platform::kRegDword, &four, 4), Error::kSuccess);
  // What the start-up's probe does: a new key under a new parent, closed, deleted again.
  ASSERT_EQ(key->CreateSubKey("Parameters\\Mo99", platform::kKeyAllAccess, &probe), Error::kSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(key->EnumSubKeys(&names), Error::kSuccess);
  EXPECT_EQ(names, std::vector<std::string>{"Parameters"});
  probe.reset();
  EXPECT_EQ(key->DeleteSubKey("Parameters\\Mo99"), Error::kSuccess);
  EXPECT_EQ(IdOf(paths_.Registry()), id);

  // The parent made on the way stays, and is written when the registry closes.
  key.reset();
  registry.reset();
  EXPECT_NE(FileText().find("\\Pelordrv\\Parameters]"), std::string::npos) << FileText();
  EXPECT_EQ(FileText().find("Mo99"), std::string::npos) << FileText();
  EXPECT_NE(FileText(), before);
}

TEST_F(RegistryTest, AKeyMadeHereIsWrittenWithTheNextChangeAndSeenByOthersThen) {
  auto registry = machine::MakeRegistry(paths_);
  std::unique_ptr<IRegKey> root, made;
  ASSERT_EQ(registry->OpenMachineKey("", platform::kKeyAllAccess, &root), Error::kSuccess);
  ASSERT_EQ(root->CreateSubKey("SYSTEM\\Empty", platform::kKeyAllAccess, &made), Error::kSuccess);
  ASSERT_EQ(root->CreateSubKey("SYSTEM\\Valued", platform::kKeyAllAccess, &made), Error::kSuccess);
  const char text[] = "x";
  ASSERT_EQ(made->SetValue("v", platform::kRegSz, text, 2), Error::kSuccess);
  // Deleting a key with sub keys is still refused while they are only made here.
  EXPECT_EQ(root->DeleteSubKey("SYSTEM"), Error::kAccessDenied);
  std::unique_ptr<IRegKey> seen;
  EXPECT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("SYSTEM\\Empty", platform::kKeyRead, &seen), Error::kSuccess);
  EXPECT_EQ(machine::MakeRegistry(paths_)->OpenMachineKey("SYSTEM\\Valued", platform::kKeyRead, &seen), Error::kSuccess);
}

TEST_F(RegistryTest, AKeptReadingGivesWayToEveryChangeOfTheFile) {
  auto letters = [&](const char* text) {
    std::unique_ptr<IRegKey> key = Create("SYSTEM\\Mo0");
    ASSERT_EQ(key->SetValue("Drive letter", platform::kRegSz, text, 5), Error::kSuccess);
  };
  letters("EFGH");
  auto reader = machine::MakeRegistry(paths_);
  auto read = [&]() {
    std::unique_ptr<IRegKey> key;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    EXPECT_EQ(reader->OpenMachineKey("SYSTEM\\Mo0", platform::kKeyRead, &key), Error::kSuccess);
    if (key) EXPECT_EQ(key->QueryValue("Drive letter", 32, &type, &data), Error::kSuccess);
    return std::string(data.begin(), data.end());
  };
  EXPECT_EQ(read(), "EFGH"s + '\0');
  // Changes of the same size at once after each other, by another writer and by hand.
  letters("EFGI");
  EXPECT_EQ(read(), "EFGI"s + '\0');
  Age(paths_.Registry());
  EXPECT_EQ(read(), "EFGI"s + '\0');
  std::string text = FileText();
  text.replace(text.find("EFGI"), 4, "WXYZ");
  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Registry(), text));
  Age(paths_.Registry());
  EXPECT_EQ(read(), "WXYZ"s + '\0');
  ASSERT_EQ(::unlink(paths_.Registry().c_str()), 0);
  std::unique_ptr<IRegKey> gone;
  EXPECT_EQ(reader->OpenMachineKey("SYSTEM\\Mo0", platform::kKeyRead, &gone), Error::kFileNotFound);
}
