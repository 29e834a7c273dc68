#include <gtest/gtest.h>

#include <string>

#include "platform/machine/dos_paths.h"

namespace {

using platform::Error;

const machine::MachinePaths kMachine{"/m"};

struct ToLinuxCase {
  const char* dos;
  Error error;
  const char* linux;  // when error is kSuccess
};

const ToLinuxCase kToLinux[] = {
    {R"(Z:\usr\local\bin\kelvoran)", Error::kSuccess, "/usr/local/bin/kelvoran"},
    {R"(z:\usr)", Error::kSuccess, "/usr"},
    {R"(Z:\)", Error::kSuccess, "/"},
    {"Z:", Error::kSuccess, "/"},
    {R"(Z:\a\\b\)", Error::kSuccess, "/a/b"},
    {R"(C:\WINNT\system32\format.com)", Error::kSuccess, "/m/system/WINNT/system32/format.com"},
    {R"(c:\winnt)", Error::kSuccess, "/m/system/winnt"},
    {R"(C:\)", Error::kSuccess, "/m/system"},
    {"C:/WINNT/system32/", Error::kSuccess, "/m/system/WINNT/system32"},
    {R"(C:\WINNT\..\WINNT\.\system32)", Error::kSuccess, "/m/system/WINNT/system32"},
    {R"(Z:\usr\..)", Error::kSuccess, "/"},
    // other drives, relative and network paths do not map
    {R"(D:\DISK1\setup.inf)", Error::kPathNotFound, nullptr},
    {R"(E:\)", Error::kPathNotFound, nullptr},
    {R"(\\server\share\x)", Error::kPathNotFound, nullptr},
    {R"(\WINNT\system32)", Error::kPathNotFound, nullptr},
    {R"(WINNT\system32)", Error::kPathNotFound, nullptr},
    {"C:WINNT", Error::kPathNotFound, nullptr},
    {"", Error::kPathNotFound, nullptr},
    // ".." never leaves the drive: C: must not reach the rest of the machine folder
    {R"(C:\..)", Error::kPathNotFound, nullptr},
    {R"(C:\WINNT\..\..\registry.txt)", Error::kPathNotFound, nullptr},
    {R"(Z:\usr\..\..\etc)", Error::kPathNotFound, nullptr},
};

TEST(DosPaths, MapDosToLinux) {
  for (const ToLinuxCase& c : kToLinux) {
    std::string out = "untouched";
    EXPECT_EQ(machine::DosToLinuxPath(kMachine, c.dos, &out), c.error) << c.dos;
    if (c.error == Error::kSuccess) {
      EXPECT_EQ(out, c.linux) << c.dos;
    }
  }
}

TEST(DosPaths, RejectsEmbeddedNul) {
  std::string out;
  EXPECT_EQ(machine::DosToLinuxPath(kMachine, std::string("Z:\\bin\\sh\0 -c x", 16), &out),
            Error::kInvalidParameter);
}

TEST(DosPaths, MapLinuxToDosAndBack) {
  struct Case {
    const char* linux;
    const char* dos;
    const char* back;  // the DOS form mapped again
  };
  const Case cases[] = {
      {"/usr/local/bin/kelvoran", R"(Z:\usr\local\bin\kelvoran)", "/usr/local/bin/kelvoran"},
      {"/", R"(Z:\)", "/"},
      {"//usr//bin/", R"(Z:\usr\bin)", "/usr/bin"},
      {"/tmp/with space/x", R"(Z:\tmp\with space\x)", "/tmp/with space/x"},
  };
  for (const Case& c : cases) {
    std::string dos;
    ASSERT_TRUE(machine::LinuxToDosPath(c.linux, &dos)) << c.linux;
    EXPECT_EQ(dos, c.dos);
    std::string back;
    ASSERT_EQ(machine::DosToLinuxPath(kMachine, dos, &back), Error::kSuccess);
    EXPECT_EQ(back, c.back);
  }
  std::string dos;
  EXPECT_FALSE(machine::LinuxToDosPath("relative/path", &dos));
  EXPECT_FALSE(machine::LinuxToDosPath(R"(/tmp/a\b)", &dos));  // would come back as /tmp/a/b
}

}  // namespace
