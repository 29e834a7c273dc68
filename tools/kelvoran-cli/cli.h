#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

class CKELVORANApp;
class CKELVORANDoc;
namespace platform {
class MessageQueue;
}

namespace cli {

class ConsoleUserInterface;

// What every command gets. Commands that run on the document (needsDocument in main.cpp's
// table) find the machine's host with the console's ui and the window queue filled in, the
// start-up checks passed, and ctx.doc created with every drive started and scanned.
struct Context {
  machine::Machine* machine = nullptr;
  platform::Host host;                        // machine's host + ui + windows
  ConsoleUserInterface* ui = nullptr;
  platform::MessageQueue* windows = nullptr;  // pumped by commands that wait for the workers
  CKELVORANApp* app = nullptr;
  CKELVORANDoc* doc = nullptr;
  bool json = false;
  int answer = 0;  // 0: ask or refuse, kIdYes or kIdNo from --yes / --no
  std::vector<std::string> args;
};

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Parses a drive number argument; -1 when it is not a drive of the document, kDriveRefused
// (after saying why) when the machine's files for that drive are damaged.
constexpr int kDriveRefused = -3;
int DriveArgument(const Context& ctx, const std::string& text);
// Says that word names no drive of the machine; the exit status of that bad command line.
int NoSuchDrive(const std::string& word);

int ListCommand(Context& ctx);
int ScanCommand(Context& ctx);
int EjectCommand(Context& ctx);
int AssignCommand(Context& ctx);
// edit N STEP [STEP ...]: a pending edit run through the document, step by step.
int EditCommand(Context& ctx);
extern const char kEditUsage[];
// backup N FILE / restore FILE N: the whole medium to and from a sparse image with its map.
int BackupCommand(Context& ctx);
int RestoreCommand(Context& ctx);
// verify N [--map FILE]: the surface check of the whole medium; unreadable ranges into a map.
int VerifyCommand(Context& ctx);

// scan --image FILE [--sector-size B]: a one-drive machine in memory holding the image
// read-only; null with a reason when the image cannot be used.
std::unique_ptr<machine::Machine> MakeImageMachine(const std::vector<std::string>& args, std::string* error);

}  // namespace cli
