// The SCSI layer of attached drives against a fake transport: the command blocks each control
// sends, what every kind of sense data and failure becomes, a physical format with progress,
// and an eject the drive refuses while removal is prevented.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/machine/block_device.h"
#include "platform/machine/scsi_drive.h"
#include "support/scsi_drive_model.h"
#include "support/temp_dir.h"

using machine::ScsiDirection;
using machine::ScsiReply;
using platform::Error;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Sense(uint8_t key, uint8_t asc, uint8_t ascq, int progress = -1) {
  return testsupport::FixedSense(key, asc, ascq, progress);
}

ScsiReply Check(const Bytes& sense) {
  ScsiReply r;
  r.status = 0x02;
  r.sense = sense;
  return r;
}

ScsiReply Data(const Bytes& data) {
  ScsiReply r;
  r.transferred = static_cast<uint32_t>(data.size());
  return r;
}

class FakeTransport : public machine::IScsiTransport {
 public:
  struct Canned {
    ScsiReply reply;
    Bytes data;
  };
  ScsiReply Execute(const uint8_t* cdb, size_t length, ScsiDirection direction, uint8_t* data, uint32_t dataLength,
                    int) override {
    Bytes block(cdb, cdb + length);
    cdbs.push_back(block);
    if (direction == ScsiDirection::kOut) dataOut.push_back(Bytes(data, data + dataLength));
    if (respond) {
      if (auto r = respond(block)) return *r;
    }
    if (replies.empty()) return ScsiReply{};
    Canned c = replies.front();
    replies.pop_front();
    if (direction == ScsiDirection::kIn)
      std::copy(c.data.begin(), c.data.begin() + std::min<size_t>(c.data.size(), dataLength), data);
    return c.reply;
  }
  void Then(ScsiReply reply, Bytes data = {}) {
    if (!data.empty() && reply.transferred == 0) reply.transferred = static_cast<uint32_t>(data.size());
    replies.push_back({reply, data});
  }

  std::vector<Bytes> cdbs;
  std::vector<Bytes> dataOut;
  std::deque<Canned> replies;
  std::function<std::optional<ScsiReply>(const Bytes&)> respond;
};

TEST(ScsiDrive, EachControlSendsItsCommandBlock) {
  FakeTransport t;
  machine::ScsiDrive drive(t);

  EXPECT_EQ(drive.TestUnitReady(), Error::kSuccess);
  t.Then(Data({}), {0x00, 0x04, 0xBC, 0x4F, 0x00, 0x00, 0x08, 0x00});  // last LBA 310351, 2048 bytes
  uint64_t sectors = 0;
  uint32_t blockSize = 0;
  EXPECT_EQ(drive.ReadCapacity(&sectors, &blockSize), Error::kSuccess);
  EXPECT_EQ(sectors, 310352u);
  EXPECT_EQ(blockSize, 2048u);
  t.Then(Data({}), {0x17, 0x03, 0x80, 0x00});
  bool wp = false;
  EXPECT_EQ(drive.WriteProtected(&wp), Error::kSuccess);
  EXPECT_TRUE(wp);
  EXPECT_EQ(drive.PreventRemoval(true), Error::kSuccess);
  EXPECT_EQ(drive.PreventRemoval(false), Error::kSuccess);
  EXPECT_EQ(drive.Eject(), Error::kSuccess);
  EXPECT_EQ(drive.Verify(0x01020304, 0x10000 + 5), Error::kSuccess);  // two commands

  const std::vector<Bytes> want = {
      {0x00, 0, 0, 0, 0, 0},
      {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x1A, 0, 0x3F, 0, 4, 0},  // the header only
      {0x1E, 0, 0, 0, 1, 0},
      {0x1E, 0, 0, 0, 0, 0},
      {0x1E, 0, 0, 0, 0, 0},  // the eject allows removal first
      {0x1B, 0, 0, 0, 0x02, 0},
      {0x2F, 0, 0x01, 0x02, 0x03, 0x04, 0, 0xFF, 0xFF, 0},
      {0x2F, 0, 0x01, 0x03, 0x03, 0x03, 0, 0x00, 0x06, 0},
  };
  EXPECT_EQ(t.cdbs, want);
}

// A VERIFY over never-written sectors answers BLANK CHECK: a surface check counts that apart
// from a medium error, which every other command still reports as the data error.
TEST(ScsiDrive, VerifyTellsNeverWrittenSectorsFromMediumErrors) {
  FakeTransport t;
  machine::ScsiDrive drive(t);
  t.Then(Check(Sense(0x08, 0x00, 0x00)));
  EXPECT_EQ(drive.Verify(100, 8), Error::kNoDataDetected);
  t.Then(Check(Sense(0x03, 0x11, 0x00)));
  EXPECT_EQ(drive.Verify(100, 8), Error::kCrc);
  t.Then(ScsiReply{});
  t.Then(Check(Sense(0x08, 0x00, 0x00)));
  EXPECT_EQ(drive.Verify(0, 0x10000 + 1), Error::kNoDataDetected);  // in the second command
  t.Then(Check(Sense(0x08, 0x00, 0x00)));
  EXPECT_EQ(drive.TestUnitReady(), Error::kCrc);
}

TEST(ScsiDrive, WriteProtectionFallsBackToModeSense10AndCapacityTo16) {
  FakeTransport t;
  machine::ScsiDrive drive(t);
  t.Then(Check(Sense(0x05, 0x20, 0x00)));  // MODE SENSE(6) unknown
  t.Then(Data({}), {0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0});
  bool wp = true;
  EXPECT_EQ(drive.WriteProtected(&wp), Error::kSuccess);
  EXPECT_FALSE(wp);
  ASSERT_EQ(t.cdbs.size(), 2u);
  EXPECT_EQ(t.cdbs[1], (Bytes{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}));

  t.cdbs.clear();
  t.Then(Data({}), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0});
  t.Then(Data({}), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0});
  uint64_t sectors = 0;
  uint32_t blockSize = 0;
  EXPECT_EQ(drive.ReadCapacity(&sectors, &blockSize), Error::kSuccess);
  EXPECT_EQ(sectors, 0x100000001ull);
  EXPECT_EQ(blockSize, 512u);
  ASSERT_EQ(t.cdbs.size(), 2u);
  EXPECT_EQ(t.cdbs[1][0], 0x9E);
  EXPECT_EQ(t.cdbs[1][1], 0x10);
}

TEST(ScsiDrive, EverySenseAndFailureHasItsError) {
  struct Case {
    const char* what;
    ScsiReply reply;
    Error want;
  };
  ScsiReply timeout, transport, noSense, busy, conflict;
  timeout.outcome = ScsiReply::Outcome::kTimeout;
  transport.outcome = ScsiReply::Outcome::kTransportError;
  noSense.status = 0x02;
  busy.status = 0x08;
  conflict.status = 0x18;
  auto os = [](int e) {
    ScsiReply r;
    r.outcome = ScsiReply::Outcome::kOsError;
    r.osError = e;
    return r;
  };
  Bytes descriptor = {0x72, 0x06, 0x28, 0x00, 0, 0, 0, 0};  // descriptor format: unit attention
  const Case cases[] = {
      {"no medium", Check(Sense(0x02, 0x3A, 0x00)), Error::kNotReady},
      {"becoming ready", Check(Sense(0x02, 0x04, 0x01)), Error::kNotReady},
      {"format in progress", Check(Sense(0x02, 0x04, 0x04, 0x1000)), Error::kNotReady},
      {"format in progress, SPC-4's NO SENSE", Check(Sense(0x00, 0x04, 0x04, 0x1000)), Error::kNotReady},
      {"medium changed", Check(Sense(0x06, 0x28, 0x00)), Error::kMediaChanged},
      {"power on or reset", Check(Sense(0x06, 0x29, 0x00)), Error::kMediaChanged},
      {"medium changed, descriptor sense", Check(descriptor), Error::kMediaChanged},
      {"medium format corrupted", Check(Sense(0x03, 0x31, 0x00)), Error::kCrc},
      {"format corrupted as not ready", Check(Sense(0x02, 0x31, 0x00)), Error::kCrc},
      {"unrecovered read error", Check(Sense(0x03, 0x11, 0x00)), Error::kCrc},
      {"write protected", Check(Sense(0x07, 0x27, 0x00)), Error::kWriteProtect},
      {"hardware error", Check(Sense(0x04, 0x44, 0x00)), Error::kIoDevice},
      {"unknown command", Check(Sense(0x05, 0x20, 0x00)), Error::kInvalidFunction},
      {"block out of range", Check(Sense(0x05, 0x21, 0x00)), Error::kSectorNotFound},
      {"removal prevented", Check(Sense(0x05, 0x53, 0x02)), Error::kAccessDenied},
      {"invalid field", Check(Sense(0x05, 0x24, 0x00)), Error::kInvalidParameter},
      {"aborted command", Check(Sense(0x0B, 0x47, 0x00)), Error::kGenFailure},
      {"recovered error", Check(Sense(0x01, 0x17, 0x01)), Error::kSuccess},
      {"check condition without sense", noSense, Error::kIoDevice},
      {"busy", busy, Error::kNotReady},
      {"reservation conflict", conflict, Error::kSharingViolation},
      {"timeout", timeout, Error::kSemTimeout},
      {"transport error", transport, Error::kIoDevice},
      {"device gone", os(ENODEV), Error::kNotReady},
      {"no SG_IO", os(ENOTTY), Error::kInvalidFunction},
      {"not permitted", os(EPERM), Error::kAccessDenied},
      {"other OS error", os(EIO), Error::kGenFailure},
  };
  for (const Case& c : cases) {
    FakeTransport t;
    machine::ScsiDrive drive(t);
    t.Then(c.reply);
    EXPECT_EQ(drive.TestUnitReady(), c.want) << c.what;
    EXPECT_EQ(machine::MapReply(c.reply), c.want) << c.what;
  }
  FakeTransport t;
  machine::ScsiDrive drive(t);
  t.Then(Check(Sense(0x03, 0x31, 0x00)));
  drive.TestUnitReady();
  EXPECT_TRUE(drive.LastWasFormatCorrupted());
  t.Then(Check(Sense(0x03, 0x11, 0x00)));
  drive.TestUnitReady();
  EXPECT_FALSE(drive.LastWasFormatCorrupted());
}

TEST(ScsiDrive, PhysicalFormatReportsProgressAndEnds) {
  // What REQUEST SENSE returns as data and TEST UNIT READY answers, poll by poll, until the
  // format has ended; the layer must see the format running in every one of these forms.
  struct Poll {
    Bytes requestSense;
    ScsiReply testUnitReady;
  };
  const Bytes none = Sense(0x00, 0x00, 0x00);
  const ScsiReply ready{};
  struct Case {
    const char* what;
    std::vector<Poll> polls;
    std::vector<int> seen;
    Error want;
  };
  const Case cases[] = {
      {"NOT READY 04/04 to REQUEST SENSE",
       {{Sense(0x02, 0x04, 0x04, 0x0000), ready}, {Sense(0x02, 0x04, 0x04, 0x4000), ready},
        {Sense(0x02, 0x04, 0x04, 0xF000), ready}, {none, ready}},
       {0, 25, 93}, Error::kSuccess},
      {"SPC-4: NO SENSE 04/04 to REQUEST SENSE",
       {{Sense(0x00, 0x04, 0x04, 0x4000), ready}, {Sense(0x00, 0x04, 0x04, 0x8000), ready}, {none, ready}},
       {25, 50}, Error::kSuccess},
      {"progress from TEST UNIT READY only",
       {{Sense(0x02, 0x04, 0x04), Check(Sense(0x02, 0x04, 0x04, 0x2000))},
        {Sense(0x02, 0x04, 0x04), Check(Sense(0x02, 0x04, 0x04, 0xC000))}, {none, ready}},
       {12, 75}, Error::kSuccess},
      {"REQUEST SENSE silent, TEST UNIT READY formatting",
       {{none, Check(Sense(0x02, 0x04, 0x04, 0x8000))}, {none, Check(Sense(0x02, 0x04, 0x04))}, {none, ready}},
       {50, -1}, Error::kSuccess},
      {"a unit attention as the format ends",
       {{Sense(0x02, 0x04, 0x04, 0x8000), ready}, {none, Check(Sense(0x06, 0x29, 0x00))}, {none, ready}},
       {50, -1}, Error::kSuccess},
      {"the format failed", {{Sense(0x02, 0x04, 0x04, 0x2000), ready}, {Sense(0x03, 0x31, 0x01), ready}}, {12}, Error::kCrc},
      {"no medium any more", {{none, Check(Sense(0x02, 0x3A, 0x00))}}, {}, Error::kNotReady},
  };
  for (const Case& c : cases) {
    FakeTransport t;
    machine::ScsiDrive drive(t);
    drive.setPollMilliseconds(0);
    std::vector<int> seen;
    size_t poll = 0;
    // Each poll begins with REQUEST SENSE, whose data comes from the queue; TEST UNIT READY
    // answers for the same poll.
    t.respond = [&](const Bytes& cdb) -> std::optional<ScsiReply> {
      if (cdb[0] == 0x03) {
        ++poll;
        return std::nullopt;
      }
      if (cdb[0] == 0x00) return c.polls[std::min(poll, c.polls.size()) - 1].testUnitReady;
      return ScsiReply{};
    };
    for (const Poll& p : c.polls) t.Then(Data(p.requestSense), p.requestSense);
    for (int i = 0; i < 4; ++i) t.Then(Data(none), none);
    EXPECT_EQ(drive.Format([&](int percent) {
      seen.push_back(percent);
      return true;
    }),
              c.want)
        << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
    ASSERT_FALSE(t.cdbs.empty());
    EXPECT_EQ(t.cdbs[0], (Bytes{0x04, 0x10, 0, 0, 0, 0})) << c.what;
    ASSERT_EQ(t.dataOut.size(), 1u);
    EXPECT_EQ(t.dataOut[0], (Bytes{0, 0x82, 0, 0})) << c.what << ": FOV and IMMED";
  }
}

TEST(ScsiDrive, AFormatThatFailsOrNeverEndsOrIsRefused) {
  // One that never ends runs into its limit; the stop ends the wait at the next poll.
  FakeTransport endless;
  endless.respond = [](const Bytes& cdb) -> std::optional<ScsiReply> {
    if (cdb[0] != 0x03) return ScsiReply{};
    return std::nullopt;
  };
  machine::ScsiDrive slow(endless);
  slow.setPollMilliseconds(1);
  slow.setFormatLimitSeconds(0);
  for (int i = 0; i < 100; ++i) endless.Then(Data({}), Sense(0x02, 0x04, 0x04, 0x100));
  EXPECT_EQ(slow.Format(nullptr), Error::kSemTimeout);
  EXPECT_EQ(endless.cdbs[0][0], 0x04);

  slow.setFormatLimitSeconds(4 * 3600);
  int polls = 0;
  EXPECT_EQ(slow.Format([&](int) { return ++polls < 3; }), Error::kOperationAborted);
  EXPECT_EQ(polls, 3);

  // The drive refuses the format itself.
  FakeTransport refusing;
  machine::ScsiDrive protectedDrive(refusing);
  refusing.Then(Check(Sense(0x07, 0x27, 0x00)));
  EXPECT_EQ(protectedDrive.Format(nullptr), Error::kWriteProtect);
  EXPECT_EQ(refusing.cdbs.size(), 1u);
}

TEST(AttachedDevice, ProbeReadsStateFromTheDrive) {
  testsupport::TempDir dir;
  const std::string file = dir / "medium";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    std::vector<FakeTransport::Canned> replies;
    Error want;
    bool formatted, writeProtected;
  };
  const Case cases[] = {
      {"formatted, protected",
       {{ScsiReply{}, {}}, {Data({}), {0, 0, 0x03, 0xFF, 0, 0, 2, 0}}, {Data({}), {0x17, 0, 0x80, 0}}},
       Error::kSuccess, true, true},
      {"a changed medium first", {{Check(Sense(0x06, 0x28, 0)), {}}, {ScsiReply{}, {}}, {Data({}), {0, 0, 0x03, 0xFF, 0, 0, 2, 0}}, {Data({}), {0x17, 0, 0, 0}}},
       Error::kSuccess, true, false},
      {"without a format", {{Check(Sense(0x03, 0x31, 0)), {}}, {Check(Sense(0x03, 0x31, 0)), {}}, {Data({}), {0x17, 0, 0, 0}}},
       Error::kSuccess, false, false},
      {"no medium", {{Check(Sense(0x02, 0x3A, 0)), {}}}, Error::kNotReady, true, false},
  };
  for (const Case& c : cases) {
    auto transport = std::make_unique<FakeTransport>();
    for (const auto& r : c.replies) transport->Then(r.reply, r.data);
    machine::AttachedDevice device(::dup(fd), true, std::move(transport));
    machine::AttachedDevice::Status s;
    ASSERT_EQ(device.Probe(&s), c.want) << c.what;
    if (!platform::Ok(c.want)) continue;
    EXPECT_EQ(s.formatted, c.formatted) << c.what;
    EXPECT_EQ(s.writeProtected, c.writeProtected) << c.what;
    if (c.formatted) {
      EXPECT_EQ(s.sectors, 1024u) << c.what;
      EXPECT_EQ(s.bytesPerSector, 512u) << c.what;
    }
  }
  ::close(fd);
}

// The real transport on something that is no SCSI device fails, and says so.
TEST(SgTransport, ANonScsiFileFailsTheCommand) {
  testsupport::TempDir dir;
  const std::string file = dir / "plain";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto transport = machine::MakeSgTransport(fd);
  machine::ScsiDrive drive(*transport);
  const Error e = drive.TestUnitReady();
  EXPECT_NE(e, Error::kSuccess);
  ::close(fd);
}

}  // namespace
