// The document on a real machine: its drive set, the pending edit with its questions and
// Retry, volumes held by another program, cancel and eject, and the exit questions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "app/kelvoran_app.h"
#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "platform/machine/machine.h"
#include "platform/message_queue.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

constexpr platform::WindowId kViewWindow = 77;

struct Posted {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// Scripted answers, with the number of every box and the help context it was shown under;
// an action may run just before a box answers (the user inserts a medium, say).
class RecordingUi : public testsupport::ScriptedUserInterface {
 public:
  int MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption, uint32_t style) override {
    uint32_t number = 0;
    for (uint32_t id = 160; id <= 216 && !number; ++id)
      if (CStringTable::Find(id) && text == CStringTable::Find(id)) number = id;
    numbers.push_back(number);
    helpContexts.push_back(CMessageHelper::CurrentHelpContext());
    styles.push_back(style);
    if (beforeAnswer) {
      auto action = std::move(beforeAnswer);
      beforeAnswer = nullptr;
      action();
    }
    return ScriptedUserInterface::MessageBox(owner, text, caption, style);
  }
  std::vector<uint32_t> numbers;
  std::vector<int32_t> helpContexts;
  std::vector<uint32_t> styles;
  std::function<void()> beforeAnswer;
};

class FakeView : public IDocumentView {
 public:
  platform::WindowId ViewWindow() override { return kViewWindow; }
  void ShowRowNotEdited(int32_t index) override { notEdited.push_back(index); }
  void StopProgressTimer() override { ++timerStops; }
  std::vector<int32_t> notEdited;
  int timerStops = 0;
};

// The machine's device files, but the eject control of every handle fails as a drive that
// holds its medium would refuse it.
class EjectRefusingFiles : public platform::IDeviceFiles {
 public:
  explicit EjectRefusingFiles(platform::IDeviceFiles& inner) : inner_(inner) {}
  platform::Error Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) override {
    std::unique_ptr<platform::IDeviceHandle> h;
    const platform::Error e = inner_.Open(name, access, share, &h);
    if (platform::Ok(e)) *out = std::make_unique<Handle>(std::move(h), &ejects);
    return e;
  }
  std::atomic<int> ejects{0};

 private:
  class Handle : public platform::IDeviceHandle {
   public:
    Handle(std::unique_ptr<platform::IDeviceHandle> inner, std::atomic<int>* ejects)
        : inner_(std::move(inner)), ejects_(ejects) {}
    platform::Error Read(uint64_t o, void* b, uint32_t n, uint32_t* d) override { return inner_->Read(o, b, n, d); }
    platform::Error Write(uint64_t o, const void* b, uint32_t n, uint32_t* d) override {
      return inner_->Write(o, b, n, d);
    }
    platform::Error Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                            uint32_t* returned) override {
      if (code == platform::ioctl::kEjectMedia) {
        ++*ejects_;
        return platform::Error::kGenFailure;
      }
      return inner_->Control(code, in, inSize, out, outSize, returned);
    }

   private:
    std::unique_ptr<platform::IDeviceHandle> inner_;
    std::atomic<int>* ejects_;
  };
  platform::IDeviceFiles& inner_;
};

class DocTest : public ::testing::Test {
 protected:
  // Runs kelvoran-machine on the test's machine.
  void Tool(const std::string& args) {
    std::string out;
    ASSERT_EQ(0, testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + root() + " " +
                                             args + " 2>&1",
                                         &out))
        << args << "\n"
        << out;
  }
  std::string root() const { return dir_.path() + "/m"; }
  // Opens the machine and creates the document on it (all drives started and scanned).
  void OpenDocument(bool withView = true) {
    std::string error;
    machine_ = machine::Machine::OpenExisting(root(), &error);
    ASSERT_TRUE(machine_) << error;
    host_ = machine_->host();
    host_.ui = &ui_;
    host_.windows = &queue_;
    if (refuseEject_) {
      refusing_ = std::make_unique<EjectRefusingFiles>(*host_.deviceFiles);
      host_.deviceFiles = refusing_.get();
    }
    queue_.RegisterWindow(kViewWindow, [this](uint32_t m, uint64_t w, int64_t l) {
      posted_.push_back({m, w, l});
      return int64_t{0};
    });
    app_ = std::make_unique<CKELVORANApp>(host_);
    doc_ = std::make_unique<CKELVORANDoc>(host_, *app_);
    if (withView) doc_->SetMainView(&view_);
    ASSERT_EQ(1, doc_->OnNewDocument());
  }
  std::string ImageOf(int drive) {
    std::string out;
    testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + root() + " show", &out);
    // "  diskN: in MO <drive>, ..." followed by "        image PATH"
    const std::string tag = ": in MO " + std::to_string(drive) + ",";
    size_t at = out.find(tag);
    if (at == std::string::npos) return "";
    at = out.find("image ", at);
    return out.substr(at + 6, out.find('\n', at) - at - 6);
  }
  // The first 4 MiB of a file: every table and boot sector the program would write.
  static std::string ReadHead(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string data(4 << 20, '\0');
    f.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(f.gcount()));
    return data;
  }
  // A FAT super-floppy on MO 0's 230 MB medium: partition 1 over the whole medium, letter E.
  bool MakeSuperFloppyOnDrive0() {
    if (!testsupport::HaveTool("mkfs.fat")) return false;
    std::string out;
    EXPECT_EQ(0, testsupport::RunCommand("mkfs.fat -I -S 512 -n DATA " + ImageOf(0) + " 2>&1", &out)) << out;
    return true;
  }
  void TearDown() override {
    doc_.reset();
    app_.reset();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<machine::Machine> machine_;
  platform::Host host_;
  RecordingUi ui_;
  platform::MessageQueue queue_;
  FakeView view_;
  std::vector<Posted> posted_;
  bool refuseEject_ = false;
  std::unique_ptr<EjectRefusingFiles> refusing_;
  std::unique_ptr<CKELVORANApp> app_;
  std::unique_ptr<CKELVORANDoc> doc_;
};

TEST_F(DocTest, FortyDevicesGiveThirtyTwoDrives) {
  std::string script = "init --empty";
  Tool(script);
  for (int i = 0; i < 40; ++i) Tool("add-drive");
  Tool("insert 39 --new 128MB");
  OpenDocument();
  EXPECT_EQ(app_->CountMoDevices(), 40);
  EXPECT_EQ(doc_->driveCount(), 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(doc_->GetDriveState(i), DS_IDLE) << i;
    ASSERT_NE(doc_->GetLayoutView(i, 1), nullptr);
    EXPECT_EQ(doc_->GetLayoutView(i, 1)->formatType, FT_NO_MEDIA) << i;  // every one was scanned
  }
  for (int bad : {-1, 32, 39}) {
    EXPECT_EQ(doc_->GetDriveState(bad), -1);
    EXPECT_EQ(doc_->GetScsiAddress(bad), nullptr);
    EXPECT_EQ(doc_->GetLayoutView(bad, 1), nullptr);
  }
  EXPECT_TRUE(ui_.numbers.empty());
}

TEST_F(DocTest, UnformattedMediumAsks211AndYesPostsTheFormatCommand) {
  Tool("init");
  OpenDocument();
  struct Case {
    int answer;
    bool posts;
  };
  for (Case c : {Case{platform::kIdYes, true}, Case{platform::kIdNo, false}}) {
    posted_.clear();
    ui_.numbers.clear();
    ui_.QueueAnswer(c.answer);
    EXPECT_EQ(1, doc_->BeginEdit(1, 1));
    EXPECT_EQ(doc_->editDrive(), 1);  // the open succeeded: the drive is the edit drive
    EXPECT_EQ(ui_.numbers, std::vector<uint32_t>{211});
    queue_.Pump();
    if (c.posts) {
      ASSERT_EQ(posted_.size(), 1u);
      EXPECT_EQ(posted_[0].message, WM_COMMAND);
      EXPECT_EQ(posted_[0].wParam, ID_VOLUME_FORMAT);
      EXPECT_EQ(posted_[0].lParam, 0);
    } else {
      EXPECT_TRUE(posted_.empty());
    }
    EXPECT_EQ(view_.notEdited.back(), 1);
    doc_->CancelEdit();
  }
  // Started again by the document itself (ask 0): no question at all.
  ui_.numbers.clear();
  EXPECT_EQ(1, doc_->BeginEdit(1, 0));
  EXPECT_TRUE(ui_.numbers.empty());
}

TEST_F(DocTest, UnsupportedLayoutAsks212AndNoLeavesAnEditDriveWithoutEditableItems) {
  Tool("init");  // MO 0: a blank medium, no layout the program can edit
  OpenDocument();
  ui_.QueueAnswer(platform::kIdNo);
  EXPECT_EQ(1, doc_->BeginEdit(0, 1));
  EXPECT_EQ(ui_.numbers, std::vector<uint32_t>{212});
  EXPECT_EQ(doc_->editDrive(), 0);
  for (int column = 0; column < 4; ++column) EXPECT_EQ(doc_->GetCommands(column), 0u);
  queue_.Pump();
  EXPECT_TRUE(posted_.empty());

  // Yes posts the Format command; without a view there is nowhere to post it.
  doc_->CancelEdit();
  ui_.QueueAnswer(platform::kIdYes);
  EXPECT_EQ(1, doc_->BeginEdit(0, 1));
  queue_.Pump();
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].wParam, ID_VOLUME_FORMAT);
}

TEST_F(DocTest, NoMediumShows166AndRetryAfterAnInsertOpensIt) {
  Tool("init");
  OpenDocument();
  ui_.QueueAnswers({platform::kIdRetry});
  ui_.beforeAnswer = [this] { Tool("insert 2 --new 128MB"); };
  EXPECT_EQ(1, doc_->BeginEdit(2, 1));
  ASSERT_FALSE(ui_.numbers.empty());
  EXPECT_EQ(ui_.numbers[0], 166u);
  EXPECT_EQ(ui_.styles[0] & platform::kMbButtonMask, platform::kMbRetryCancel);
  EXPECT_EQ(doc_->editDrive(), 2);
  EXPECT_EQ(doc_->drive(2)->mediaInfo.totalSectors, 248826u);

  // Cancel instead: no pending edit.
  doc_->CancelEdit();
  Tool("eject 2");
  ui_.numbers.clear();
  ui_.QueueAnswer(platform::kIdCancel);
  EXPECT_EQ(0, doc_->BeginEdit(2, 1));
  EXPECT_EQ(ui_.numbers, std::vector<uint32_t>{166});
  EXPECT_EQ(doc_->editDrive(), -1);
}

TEST_F(DocTest, VolumesHeldByAnotherProgramGive164AndNoPendingEdit) {
  Tool("init");
  if (!MakeSuperFloppyOnDrive0()) GTEST_SKIP() << "mkfs.fat is missing";
  OpenDocument();
  std::string error;
  auto other = machine::Machine::OpenExisting(root(), &error);  // another program's handles
  std::unique_ptr<platform::IDeviceHandle> held;
  ASSERT_EQ(platform::Error::kSuccess,
            other->host().deviceFiles->Open("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite, 0, &held));
  EXPECT_NE(1, doc_->BeginEdit(0, 1));
  EXPECT_EQ(ui_.numbers, std::vector<uint32_t>{164});
  EXPECT_EQ(doc_->editDrive(), -1);
  held.reset();
  ui_.numbers.clear();
  EXPECT_EQ(1, doc_->BeginEdit(0, 1));
  EXPECT_TRUE(ui_.numbers.empty());
  EXPECT_EQ(doc_->GetLayoutView(0, 1)->formatType, FT_SFPD_NT);
}

TEST_F(DocTest, CancelRestoresTheRecordByteForByteAndReleasesTheDrive) {
  Tool("init");
  if (!MakeSuperFloppyOnDrive0()) GTEST_SKIP() << "mkfs.fat is missing";
  OpenDocument();
  ASSERT_EQ(1, doc_->BeginEdit(0, 1));
  MO_MEDIA_INFO read;
  std::memcpy(&read, &doc_->drive(0)->mediaInfo, sizeof read);
  EXPECT_EQ(0, std::memcmp(&read, &doc_->backup(), sizeof read));

  MO_LAYOUT_VIEW* view = doc_->GetLayoutView(0, 1);
  ASSERT_GE(view->itemCount, 1u);
  MO_LAYOUT_ITEM item = view->items[0];
  std::strcpy(item.label, "NEWNAME");
  ASSERT_EQ(1, doc_->SetLabel(0, item));
  EXPECT_EQ(doc_->drive(0)->viewStale, 1);
  EXPECT_NE(0, std::memcmp(&read, &doc_->drive(0)->mediaInfo, sizeof read));
  doc_->GetLayoutView(0, 1);
  EXPECT_EQ(doc_->editChanged(), 1);  // refreshed from the view's changed flag

  EXPECT_EQ(1, doc_->CancelEdit());
  EXPECT_EQ(0, std::memcmp(&read, &doc_->drive(0)->mediaInfo, sizeof read));
  EXPECT_EQ(doc_->editDrive(), -1);
  EXPECT_EQ(doc_->editChanged(), 0);
  EXPECT_EQ(doc_->CancelEdit(), 0);  // nothing pending any more
  // The volume is free again for another program.
  std::string error;
  auto other = machine::Machine::OpenExisting(root(), &error);
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(platform::Error::kSuccess,
            other->host().deviceFiles->Open("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite, 0, &h));
  // Edits need an edit drive.
  EXPECT_EQ(0, doc_->SetLabel(0, item));
  EXPECT_EQ(0, doc_->FormatMedium(FT_SFPD_NT, 0, 1, "X"));
  uint8_t map[32];
  EXPECT_EQ(0, doc_->GetLetterMap(map));
}

TEST_F(DocTest, AnEditOnAnotherDriveCancelsTheFirst) {
  Tool("init");
  if (!MakeSuperFloppyOnDrive0()) GTEST_SKIP() << "mkfs.fat is missing";
  OpenDocument();
  ASSERT_EQ(1, doc_->BeginEdit(0, 1));
  MO_MEDIA_INFO read;
  std::memcpy(&read, &doc_->drive(0)->mediaInfo, sizeof read);
  ASSERT_EQ(1, doc_->FormatMedium(FT_PCAT, 0, 1, ""));
  EXPECT_EQ(doc_->editChanged(), 1);
  ui_.QueueAnswer(platform::kIdNo);  // 211 of MO 1
  EXPECT_EQ(1, doc_->BeginEdit(1, 1));
  EXPECT_EQ(doc_->editDrive(), 1);
  EXPECT_EQ(0, std::memcmp(&read, &doc_->drive(0)->mediaInfo, sizeof read));
  std::string error;
  auto other = machine::Machine::OpenExisting(root(), &error);
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(platform::Error::kSuccess,
            other->host().deviceFiles->Open("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite, 0, &h));
}

TEST_F(DocTest, EjectDropsTheEditsAndTheRescanShowsNoMedium) {
  Tool("init");
  if (!MakeSuperFloppyOnDrive0()) GTEST_SKIP() << "mkfs.fat is missing";
  const std::string image = ImageOf(0);
  const std::string before = ReadHead(image);
  OpenDocument();
  ASSERT_EQ(1, doc_->BeginEdit(0, 1));
  ASSERT_EQ(1, doc_->FormatMedium(FT_PCAT, 0, 1, ""));
  EXPECT_EQ(1, doc_->Eject());
  EXPECT_EQ(doc_->ejectResult(), 1);
  EXPECT_EQ(doc_->editDrive(), -1);
  EXPECT_EQ(doc_->editChanged(), 0);
  EXPECT_TRUE(ui_.numbers.empty());  // no 172
  MO_LAYOUT_VIEW* view = doc_->GetLayoutView(0, 1);
  EXPECT_EQ(view->formatType, FT_NO_MEDIA);
  EXPECT_EQ(CStringTable::Load(view->formatType), "NON INSERT");
  EXPECT_EQ(ReadHead(image), before);  // nothing of the edit reached the medium
  EXPECT_EQ(0, doc_->Eject());
}

TEST_F(DocTest, AFailedEjectShows172AndTheDriveIsStillRescanned) {
  Tool("init");
  refuseEject_ = true;
  OpenDocument();
  ui_.QueueAnswer(platform::kIdNo);  // 212 of the blank medium
  ASSERT_EQ(1, doc_->BeginEdit(0, 1));
  ASSERT_EQ(1, doc_->FormatMedium(FT_SFPD_NT, 0, 1, ""));
  ui_.numbers.clear();
  EXPECT_EQ(1, doc_->Eject());
  EXPECT_EQ(ui_.numbers, std::vector<uint32_t>{172});
  // The rescan answers 1 as every scan does; the eject's own outcome is kept apart.
  EXPECT_EQ(doc_->drive(0)->result, 1);
  EXPECT_EQ(doc_->ejectResult(), 0);
  EXPECT_EQ(refusing_->ejects.load(), 2);  // the eject is tried once more
  EXPECT_EQ(doc_->editDrive(), -1);
  EXPECT_EQ(doc_->editChanged(), 0);
  // The medium stayed in the drive and shows as it is on the medium: the edit is dropped.
  MO_LAYOUT_VIEW* view = doc_->GetLayoutView(0, 1);
  EXPECT_EQ(view->formatType, FT_UNKNOWN);
  EXPECT_EQ(doc_->drive(0)->mediaInfo.totalSectors, 446325u);
  EXPECT_EQ(doc_->drive(0)->state.load(), DS_IDLE);
}

TEST_F(DocTest, AssignmentEndsTheEditAndShowsTheWorkersFailure) {
  Tool("init");
  OpenDocument();
  uint8_t map[32];
  EXPECT_EQ(0, doc_->GetLetterMap(map));
  EXPECT_EQ(0, doc_->AssignLetters(map));  // no edit drive
  struct Case {
    const char* what;
    std::string letters;  // letters[k] for partition k + 1
    int result;
    std::vector<uint32_t> boxes;
  } cases[] = {
      {"the same letters", "EFGH", 1, {}},
      {"a letter of MO 1", "EI", 0, {175}},
  };
  for (const Case& c : cases) {
    ui_.QueueAnswer(platform::kIdNo);  // 212 of the blank medium
    ASSERT_EQ(1, doc_->BeginEdit(0, 1)) << c.what;
    ASSERT_EQ(1, doc_->GetLetterMap(map)) << c.what;
    for (int i = 0; i < 26; ++i)
      if (map[i] != DL_OTHER) map[i] = DL_FREE;
    for (size_t k = 0; k < c.letters.size(); ++k) map[c.letters[k] - 'A'] = static_cast<uint8_t>(k + 1);
    ui_.numbers.clear();
    EXPECT_EQ(doc_->AssignLetters(map), c.result) << c.what;
    EXPECT_EQ(ui_.numbers, c.boxes) << c.what;
    EXPECT_EQ(doc_->editDrive(), -1) << c.what;
    EXPECT_EQ(0, std::memcmp(doc_->drive(0)->mediaInfo.driveLetters, map, 32)) << c.what;
  }
}

TEST_F(DocTest, ClosingRefusesDuringAPhysicalFormatAndAsks185WhenBusyOrPending) {
  Tool("init");
  OpenDocument();
  struct Case {
    const char* what;
    int32_t state;    // given to drive 1 for the check
    bool pending;     // an edit whose layout changed
    int answer;
    std::vector<uint32_t> boxes;
    int closes;
  };
  const Case cases[] = {
      {"physical format", DS_PHYSICAL_FORMAT, false, 0, {173}, 0},
      {"busy, No", DS_BUSY, false, platform::kIdNo, {185}, 0},
      {"formatting, Yes", DS_FORMATTING, false, platform::kIdYes, {185}, 1},
      {"pending, No", DS_IDLE, true, platform::kIdNo, {185}, 0},
      {"idle", DS_IDLE, false, 0, {}, 1},
  };
  CMessageHelper::SetCurrentHelpContext(5);
  for (const Case& c : cases) {
    ui_.numbers.clear();
    ui_.helpContexts.clear();
    ui_.styles.clear();
    if (c.pending) {
      ui_.QueueAnswer(platform::kIdNo);  // 212 of the blank medium
      ASSERT_EQ(1, doc_->BeginEdit(0, 1));
      doc_->FormatMedium(FT_SFPD_NT, 0, 1, "");
      ui_.numbers.clear();
      ui_.helpContexts.clear();
      ui_.styles.clear();
    }
    doc_->drive(1)->state.store(c.state);  // the worker is idle and does not look
    if (c.answer) ui_.QueueAnswer(c.answer);
    const int timerStops = view_.timerStops;
    EXPECT_EQ(doc_->CanCloseFrame(), c.closes) << c.what;
    doc_->drive(1)->state.store(DS_IDLE);
    EXPECT_EQ(ui_.numbers, c.boxes) << c.what;
    for (int32_t h : ui_.helpContexts) EXPECT_EQ(h, HID_APP_EXIT) << c.what;
    if (!ui_.styles.empty() && c.boxes[0] == 185) {
      EXPECT_TRUE(ui_.styles[0] & platform::kMbDefButton2) << c.what;
    }
    EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 5) << c.what;
    EXPECT_EQ(view_.timerStops - timerStops, c.closes) << c.what;
    doc_->CancelEdit();
  }
  // A pending edit that changed nothing asks nothing.
  ui_.QueueAnswer(platform::kIdNo);
  ASSERT_EQ(1, doc_->BeginEdit(0, 1));
  doc_->GetLayoutView(0, 1);
  ui_.numbers.clear();
  EXPECT_EQ(doc_->CanCloseFrame(), 1);
  EXPECT_TRUE(ui_.numbers.empty());
  CMessageHelper::SetCurrentHelpContext(0);
}

}  // namespace
