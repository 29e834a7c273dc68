// The sharing rules between handles of two machines that hold the same medium: each machine
// keeps its own lock file, and the medium's own bytes join them.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/device_files.h"
#include "platform/machine/sharing.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

namespace {

using machine::ShareLock;
using platform::Error;

constexpr uint32_t kRW = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kShareAll = platform::kShareRead | platform::kShareWrite;

struct TwoMachines {
  TwoMachines() {
    for (machine::MachinePaths* p : {&a, &b}) machine::MakeDirs(p->root);
    std::ofstream(medium) << "medium";
  }
  std::unique_ptr<ShareLock> Take(const machine::MachinePaths& paths, int partition, uint32_t share = kShareAll) {
    std::unique_ptr<ShareLock> lock;
    EXPECT_EQ(ShareLock::Acquire(paths, 2, partition, medium, kRW, share, &lock), Error::kSuccess);
    return lock;
  }
  testsupport::TempDir dir{"sharing"};
  machine::MachinePaths a{dir / "a"}, b{dir / "b"};
  std::string medium = dir / "medium.img";
};

// A volume lock needs the volume to itself in every machine that holds the medium: a handle
// open on it elsewhere refuses the lock even when it shares everything, and a lock taken
// first keeps the other machine's opens out.
TEST(MachineSharing, AVolumeLockNeedsTheVolumeInEveryMachine) {
  const struct {
    const char* what;
    bool otherMachine;
    int otherPartition;  // where the other handle is open
    Error lock;
  } cases[] = {
      {"another handle on the volume, this machine", false, 1, Error::kAccessDenied},
      {"another handle on the volume, the other machine", true, 1, Error::kAccessDenied},
      {"another volume of the medium, the other machine", true, 2, Error::kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoMachines m;
    auto other = m.Take(c.otherMachine ? m.b : m.a, c.otherPartition);
    auto mine = m.Take(m.a, 1);
    ASSERT_TRUE(other && mine);
    EXPECT_EQ(mine->LockVolume(), c.lock);
    EXPECT_EQ(mine->volumeLocked(), c.lock == Error::kSuccess);
  }
  TwoMachines m;
  auto mine = m.Take(m.a, 1);
  ASSERT_EQ(mine->LockVolume(), Error::kSuccess);
  std::unique_ptr<ShareLock> refused;
  EXPECT_EQ(ShareLock::Acquire(m.b, 2, 1, m.medium, kRW, kShareAll, &refused), Error::kAccessDenied);
  mine->UnlockVolume();
  EXPECT_TRUE(m.Take(m.b, 1));
}

}  // namespace
