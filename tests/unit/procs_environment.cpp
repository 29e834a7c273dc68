#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/machine/dos_paths.h"
#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

namespace {

TEST(MachineEnvironment, VersionFollowsTheWindowsNtSetting) {
  testsupport::TempDir dir("procs-env");
  machine::MachinePaths paths{dir.path()};
  auto env = machine::MakeEnvironment(paths);

  struct Case {
    const char* conf;  // nullptr: no machine.conf at all
    bool nt;
  };
  const Case cases[] = {
      {nullptr, true},
      {"admins = root\n", true},
      {"windows_nt = 1\n", true},
      {"windows_nt = 0\n", false},
      {"windows_nt = 1\n", true},  // the same object sees the setting change back
  };
  for (const Case& c : cases) {
    if (c.conf) {
      ASSERT_TRUE(machine::WriteTextFileAtomic(paths.Config(), c.conf));
    }
    uint32_t v = env->GetVersion();
    EXPECT_EQ((v & 0x80000000u) == 0, c.nt) << (c.conf ? c.conf : "(no file)") << std::hex << v;
    if (c.nt) {
      EXPECT_EQ(v & 0xFF, 4u);    // major version 4
      EXPECT_EQ(v >> 16, 1381u);  // build number
    }
  }
}

TEST(MachineEnvironment, Variables) {
  testsupport::TempDir dir("procs-env");
  auto env = machine::MakeEnvironment(machine::MachinePaths{dir.path()});
  std::string value;
  for (const char* name : {"SystemRoot", "SYSTEMROOT", "windir"}) {
    ASSERT_TRUE(env->GetVariable(name, &value)) << name;
    EXPECT_EQ(value, "C:\\WINNT") << name;
  }
  ::setenv("PROCS_ENV_PROBE", "some value", 1);
  ASSERT_TRUE(env->GetVariable("PROCS_ENV_PROBE", &value));
  EXPECT_EQ(value, "some value");
  ::unsetenv("PROCS_ENV_PROBE");
  EXPECT_FALSE(env->GetVariable("PROCS_ENV_PROBE", &value));
  EXPECT_FALSE(env->GetVariable("", &value));
}

TEST(MachineEnvironment, ModuleFileNameIsTheExecutableInDosForm) {
  testsupport::TempDir dir("procs-env");
  machine::MachinePaths paths{dir.path()};
  std::string dos = machine::MakeEnvironment(paths)->ModuleFileName();
  ASSERT_GE(dos.size(), 3u);
  EXPECT_EQ(dos.substr(0, 3), "Z:\\");
  EXPECT_EQ(dos.find('/'), std::string::npos);
  EXPECT_EQ(dos.substr(dos.rfind('\\') + 1), "unit_procs_environment");

  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  std::string back;
  ASSERT_EQ(machine::DosToLinuxPath(paths, dos, &back), platform::Error::kSuccess);
  EXPECT_EQ(back, std::string(self, static_cast<size_t>(n)));
}

}  // namespace
