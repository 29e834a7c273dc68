#include "machine_tool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "device/drive_letter_settings.h"
#include "platform/label_text.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_check.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/sharing.h"
#include "platform/machine/text_file.h"
#include "platform/machine/user_file.h"
#include "tools/image_file_sector_size.h"

namespace tool {

using machine::DriveStore;
using machine::MachineState;
using machine::Medium;

const char kUsageText[] =
    "usage: kelvoran-machine [--machine DIR] COMMAND ...\n"
    "       kelvoran-machine --help | --version\n"
    "  init [--empty] [--no-driver]\n"
    "  add-drive [--scsi P,B,T,L] [--offline]\n"
    "  add-drive --device DEVICE [--force]\n"
    "  attach N DEVICE [--force]\n"
    "  detach N\n"
    "  discover [--json] [--attach]\n"
    "  remove-drive N\n"
    "  insert N (--new 128MB|230MB|540MB|640MB|1.3GB|2.3GB | --sectors COUNT [--sector-size B])\n"
    "           [--geometry S,T] [--unformatted] [--write-protected] [--name NAME]\n"
    "  insert N --image FILE [--sector-size B] [--read-only] [--unformatted] [--write-protected]\n"
    "  insert N --medium NAME\n"
    "  eject N [--force]\n"
    "  set N offline|online|write-protect|writable|unformatted|formatted\n"
    "  letters N LETTERS\n"
    "  boot\n"
    "  hold (LETTER: | N) [--shared]\n"
    "  fault N (bad START COUNT | fail-write K | vanish-after K | exchange-after K MEDIUM | clear)\n"
    "  config KEY VALUE\n"
    "  show [--json]\n"
    "  check              verify the machine's files and say what to repair\n";

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v > (UINT64_MAX - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

uint32_t Number32(const std::string& text, const char* what, uint32_t min = 0, uint32_t max = UINT32_MAX) {
  uint64_t v = 0;
  if (!ParseNumber(text, max, &v) || v < min) throw Failure{2, std::string("bad ") + what + ": " + text};
  return static_cast<uint32_t>(v);
}

std::string AttachedText(const MachineState& s, int n) {
  return "MO " + std::to_string(n) + " is attached to " + s.drives[n].device;
}

}  // namespace

// Options of one command: flags without value and options with one.
Args::Args(std::vector<std::string> words, const std::set<std::string>& valued, const std::set<std::string>& flags) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      if (valued.count(w)) {
        if (i + 1 >= words.size() || words[i + 1].empty()) throw Failure{2, w + " needs a value", true};
        if (options.count(w)) throw Failure{2, w + " given twice"};
        options[w] = words[++i];
      } else if (flags.count(w)) {
        this->flags.insert(w);
      } else {
        throw Failure{2, "unknown option '" + w + "'", true};
      }
    } else {
      positional.push_back(w);
    }
  }
}

std::string Args::Option(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

void Args::Expect(size_t count, const char* usage) const {
  if (positional.size() != count) throw Failure{2, std::string("usage: kelvoran-machine ") + usage};
}

MachineTool::MachineTool(const std::string& root, bool isDefault) : paths_{root}, isDefault_(isDefault) {}

void MachineTool::NeedMachine(const char* mendedHere) {
  if (!machine::FileExists(paths_.Config()) && machine::NothingAt(paths_.Drives())) {
    // The first program that needs the default machine creates it.
    std::string error;
    if (!(isDefault_ && machine::InitMachine(paths_, {}, &error)) && !machine::FileExists(paths_.Config()))
      throw Failure{1, "no machine at " + paths_.root + (isDefault_ ? ": " + error : " (run kelvoran-machine init)")};
  }
  std::vector<machine::MachineProblem> problems = machine::CheckMachine(paths_);
  std::erase_if(problems, [&](const machine::MachineProblem& p) { return mendedHere && (!*mendedHere || p.file == mendedHere); });
  RefuseDamage(std::move(problems));
}

void MachineTool::RefuseDamage(std::vector<machine::MachineProblem> problems) {
  problems = machine::RefusingProblems(std::move(problems));
  if (!problems.empty()) throw Failure{1, machine::DescribeDamage(paths_, problems)};
}

void MachineTool::NeedMachineMending(int n) {
  NeedMachine("");
  std::vector<machine::MachineProblem> problems = machine::CheckMachine(paths_);
  std::erase_if(problems, [&](const machine::MachineProblem& p) { return p.drive == n; });
  RefuseDamage(std::move(problems));
}

void MachineTool::NeedAdministrator(const char* what) {
  if (!machine::IsAdministrator(paths_))
    throw Failure{1, std::string("only an administrator of the machine may ") + what + " (you are " +
                         machine::CurrentUserName(paths_) + ")"};
}

int MachineTool::DriveArg(const std::string& text) {
  int count = machine::DriveCount(paths_);
  uint64_t n = 0;
  // Any number is a drive number; one the machine does not have is the same mistake however large.
  if (!ParseNumber(text, UINT64_MAX, &n)) throw Failure{2, "bad drive number: " + text};
  if (n >= static_cast<uint64_t>(count)) throw Failure{1, "no drive " + text + " (the machine has " + std::to_string(count) + ")"};
  return static_cast<int>(n);
}

void MachineTool::Update(const DriveStore::Change& change) {
  DriveStore store(paths_);
  std::string error;
  if (!store.Update(change, &error)) throw Failure{1, error};
}

platform::IDosDevices& MachineTool::Dos() {
  if (!dos_) dos_ = machine::MakeDosDevices(paths_);
  if (!dos_) throw Failure{1, "cannot open the DOS device table of " + paths_.root};
  return *dos_;
}

int MachineTool::Init(const Args& a) {
  a.Expect(0, "init [--empty] [--no-driver]");
  machine::InitOptions options;
  options.empty = a.Has("--empty");
  options.withDriver = !a.Has("--no-driver");
  std::string error;
  if (!machine::InitMachine(paths_, options, &error)) throw Failure{1, error};
  std::cout << "machine created at " << paths_.root << "\n";
  return 0;
}

int MachineTool::AddDrive(const Args& a) {
  a.Expect(0, "add-drive [--scsi P,B,T,L] [--offline] | add-drive --device DEVICE [--force]");
  NeedMachine();
  NeedAdministrator("add drives");
  if (a.Has("--device")) {
    if (a.Has("--scsi") || a.Has("--offline"))
      throw Failure{2, "an attached drive has the device's SCSI address and state; --scsi and --offline do not apply"};
    const int n = AddDriveFor(CheckDevice(a.Option("--device"), a.Has("--force")));
    std::cout << "MO " << n << " added, attached to " << a.Option("--device") << "\n";
    return 0;
  }
  if (a.Has("--force")) throw Failure{2, "--force is for --device"};
  machine::Drive d;
  d.offline = a.Has("--offline");
  if (a.Has("--scsi")) {
    std::vector<std::string> parts = machine::SplitString(a.Option("--scsi"), ',');
    if (parts.size() != 4) throw Failure{2, "bad --scsi: give PORT,PATH,TARGET,LUN"};
    uint8_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(Number32(parts[i], "SCSI address", 0, 255));
    d.scsi = machine::ScsiAddressValue{v[0], v[1], v[2], v[3]};
  }
  int n = -1;
  Update([&](MachineState& s, std::string* error) {
    if (s.drives.size() >= machine::kMaxDrives) {
      *error = "the machine has " + std::to_string(machine::kMaxDrives) + " drives already";
      return false;
    }
    // Two drives at one SCSI address would be one device to the system.
    for (size_t k = 0; k < s.drives.size(); ++k) {
      if (d.scsi && s.drives[k].scsi == d.scsi) {
        *error = "MO " + std::to_string(k) + " has the SCSI address " + a.Option("--scsi") + " already";
        return false;
      }
    }
    n = static_cast<int>(s.drives.size());
    s.drives.push_back(d);
    return true;
  });
  DefineWholeMedium(n);
  std::cout << "MO " << n << " added\n";
  return 0;
}

// The driver makes the whole medium's name when it finds the drive.
void MachineTool::DefineWholeMedium(int n) {
  std::string name = "PhysicalMo" + std::to_string(n);
  std::string target;
  if (!platform::Ok(Dos().Query(name, &target)))
    Dos().Define(name, "\\Device\\MoDisk" + std::to_string(n) + "\\Partition0");
}

int MachineTool::RemoveDrive(const Args& a) {
  a.Expect(1, "remove-drive N");
  NeedMachine();
  NeedAdministrator("remove drives");
  int n = DriveArg(a.positional[0]);
  machine::SharingProbe probe(paths_);
  std::string error;
  bool ok = probe.Locked([&] {
    if (probe.RemovalPrevented(n)) {
      error = "MO " + std::to_string(n) + ": medium removal is prevented";
      return false;
    }
    DriveStore store(paths_);
    return store.Update(
        [&](MachineState& s, std::string* e) {
          if (n != static_cast<int>(s.drives.size()) - 1) {
            *e = "only the last drive can be removed (drives are numbered without gaps)";
            return false;
          }
          s.drives.pop_back();
          return true;
        },
        &error);
  });
  if (!ok) throw Failure{1, !error.empty() ? error : probe.ok() ? "cannot lock the machine" : "cannot lock the machine: " + probe.error()};
  std::string name = "PhysicalMo" + std::to_string(n);
  std::string target = "\\Device\\MoDisk" + std::to_string(n) + "\\Partition0";
  Dos().Remove(name, target);
  std::cout << "MO " << n << " removed\n";
  return 0;
}

int MachineTool::Insert(const Args& a) {
  a.Expect(1, "insert N (--new SIZE | --sectors COUNT | --image FILE | --medium NAME) ...");
  NeedMachine();
  NeedAdministrator("insert media");
  int sources = a.Has("--new") + a.Has("--sectors") + a.Has("--image") + a.Has("--medium");
  if (sources != 1) throw Failure{2, "insert needs exactly one of --new, --sectors, --image, --medium"};
  const bool reuse = a.Has("--medium");
  if (reuse && (a.Has("--sector-size") || a.Has("--geometry") || a.Has("--unformatted") ||
                a.Has("--write-protected") || a.Has("--read-only") || a.Has("--name")))
    throw Failure{2, "--medium inserts a medium as it is; change it with set"};
  if (a.Has("--new") && a.Has("--sector-size")) throw Failure{2, "a standard size has its own sector size"};
  if (a.Has("--read-only") && !a.Has("--image")) throw Failure{2, "--read-only is for --image"};
  int n = DriveArg(a.positional[0]);

  Medium m;
  std::string created;  // an image file this command made, removed again on failure
  std::string sizeNote;
  if (!reuse) {
    m.bytesPerSector = a.Has("--sector-size") ? Number32(a.Option("--sector-size"), "sector size", 1, 1u << 20) : 512;
    if (!machine::IsMoSectorSize(m.bytesPerSector))
      throw Failure{2, "bad sector size: " + a.Option("--sector-size") + " (MO media have 512, 1024, 2048 or 4096)"};
    if (a.Has("--new")) {
      const machine::StandardMedium* size = nullptr;
      for (const machine::StandardMedium& s : machine::kStandardMedia)
        if (Upper(a.Option("--new")) == s.name) size = &s;
      if (!size) throw Failure{2, "bad size " + a.Option("--new") + ": give 128MB, 230MB, 540MB, 640MB, 1.3GB or 2.3GB"};
      m.sectors = size->sectors;
      m.bytesPerSector = size->bytesPerSector;
    } else if (a.Has("--sectors")) {
      m.sectors = Number32(a.Option("--sectors"), "sector count", 1);
    }
    if (a.Has("--geometry")) {
      std::vector<std::string> g = machine::SplitString(a.Option("--geometry"), ',');
      if (g.size() != 2) throw Failure{2, "bad --geometry: give SECTORS_PER_TRACK,TRACKS_PER_CYLINDER"};
      m.sectorsPerTrack = Number32(g[0], "sectors per track", 1);
      m.tracksPerCylinder = Number32(g[1], "tracks per cylinder", 1);
    }
    m.formatted = !a.Has("--unformatted");
    m.writeProtected = a.Has("--write-protected");
    if (a.Has("--name") && !machine::ValidMediumName(a.Option("--name")))
      throw Failure{2, "bad medium name " + a.Option("--name")};
    if (a.Has("--image")) {
      // Reached and opened as every file a user names is: the machine opens it again at
      // every use, as whoever runs its programs then.
      machine::UserPath path;
      std::string why;
      if (!machine::UserPath::Locate(a.Option("--image"), &path, &why)) throw Failure{1, why};
      int fd = path.Open(a.Has("--read-only") ? O_RDONLY : O_RDWR, false, false, &why);
      if (fd < 0 && !a.Has("--read-only") && (errno == EACCES || errno == EROFS || errno == EPERM))
        throw Failure{1, a.Option("--image") + ": not writable (add --read-only)"};
      if (fd < 0) throw Failure{1, why};
      struct stat st;
      const bool statted = ::fstat(fd, &st) == 0;
      // An image does not carry its sector size; its contents do, and a wrong one misreads it.
      const MO_IMAGE_SECTOR_SIZE guess = tools::GuessImageFdSectorSize(fd, statted ? static_cast<uint64_t>(st.st_size) : 0);
      ::close(fd);
      if (!statted) throw Failure{1, a.Option("--image") + ": " + std::strerror(errno)};
      const std::string resolved = path.Absolute();
      if (!a.Has("--sector-size")) {
        m.bytesPerSector = guess.bytesPerSector;
        sizeNote = " (" + std::to_string(m.bytesPerSector) + "-byte sectors: " + guess.reason + ")";
      }
      for (const std::string& line : SectorSizeDisagreements(guess, m.bytesPerSector))
        std::cerr << "kelvoran-machine: warning: " << a.Option("--image") << ": " << line << "\n";
      uint64_t count = static_cast<uint64_t>(st.st_size) / m.bytesPerSector;
      if (count == 0) throw Failure{1, a.Option("--image") + ": smaller than one sector"};
      if (count > UINT32_MAX) throw Failure{1, a.Option("--image") + ": more than 2^32-1 sectors"};
      m.sectors = static_cast<uint32_t>(count);
      m.image = resolved;
      m.readOnlyImage = a.Has("--read-only");
    }
  }
  std::string inserted;
  try {
    Update([&](MachineState& s, std::string* error) {
      if (s.Attached(n)) {
        *error = AttachedText(s, n) + " (detach it first)";
        return false;
      }
      if (!s.drives[n].medium.empty()) {
        *error = "MO " + std::to_string(n) + " holds medium " + s.drives[n].medium + " (eject it first)";
        return false;
      }
      if (reuse) {
        inserted = a.Option("--medium");
        if (!s.media.count(inserted)) {
          *error = "no medium " + inserted + " in the media folder";
          return false;
        }
        for (size_t k = 0; k < s.drives.size(); ++k) {
          if (s.drives[k].medium == inserted) {
            *error = "medium " + inserted + " is in MO " + std::to_string(k);
            return false;
          }
        }
      } else {
        m.name = a.Has("--name") ? a.Option("--name") : s.NewMediumName(paths_.MediaDir());
        if (s.media.count(m.name) || machine::FileExists(paths_.MediaDir() + "/" + m.name + ".img")) {
          *error = "medium " + m.name + " exists already";
          return false;
        }
        if (m.image.empty()) {
          m.image = m.name + ".img";
          if (!machine::CreateImageFile(paths_.MediaDir() + "/" + m.image, m.Bytes(), error)) return false;
          created = paths_.MediaDir() + "/" + m.image;
        }
        s.media[m.name] = m;
        inserted = m.name;
      }
      // Two drives on one file would each write the other's medium, each under its own locks.
      const std::string image = machine::ImagePathOf(paths_, s.media[inserted]);
      if (int k = machine::DriveHoldingFile(paths_, s, image); k >= 0) {
        *error = image + " is in MO " + std::to_string(k) + " already (" +
                 (s.drives[k].medium.empty() ? std::string("its device") : "as medium " + s.drives[k].medium) + ")";
        return false;
      }
      s.Insert(n, inserted);
      return true;
    });
  } catch (const Failure&) {
    if (!created.empty()) ::unlink(created.c_str());
    throw;
  }
  std::cout << "MO " << n << ": medium " << inserted << " inserted" << sizeNote << "\n";
  return 0;
}

int MachineTool::Eject(const Args& a) {
  a.Expect(1, "eject N [--force]");
  NeedMachine("");
  int n = DriveArg(a.positional[0]);
  // Check names this as the repair of a medium whose image is gone or wrong.
  if (a.Has("--force")) NeedMachineMending(n);
  else NeedMachine();
  machine::SharingProbe probe(paths_);
  std::string error, ejected;
  bool ok = probe.Locked([&] {
    if (!a.Has("--force") && probe.RemovalPrevented(n)) {
      error = "MO " + std::to_string(n) + ": medium removal is prevented (use --force)";
      return false;
    }
    DriveStore store(paths_);
    return store.Update(
        [&](MachineState& s, std::string* e) {
          if (s.Attached(n)) {
            *e = AttachedText(s, n) + ": its medium leaves by the drive's own eject";
            return false;
          }
          if (s.drives[n].medium.empty()) {
            *e = "MO " + std::to_string(n) + " has no medium";
            return false;
          }
          ejected = s.drives[n].medium;
          s.Eject(n);
          return true;
        },
        &error);
  });
  if (!ok) throw Failure{1, !error.empty() ? error : probe.ok() ? "cannot lock the machine" : "cannot lock the machine: " + probe.error()};
  std::cout << "MO " << n << ": medium " << ejected << " ejected\n";
  return 0;
}

int MachineTool::Set(const Args& a) {
  a.Expect(2, "set N offline|online|write-protect|writable|unformatted|formatted");
  NeedMachine();
  NeedAdministrator("change the state of drives and media");
  int n = DriveArg(a.positional[0]);
  const std::string what = a.positional[1];
  static const std::set<std::string> kWords = {"offline", "online", "write-protect", "writable", "unformatted",
                                               "formatted"};
  if (!kWords.count(what)) throw Failure{2, "bad state " + what};
  Update([&](MachineState& s, std::string* error) {
    if (what == "offline" || what == "online") {
      s.drives[n].offline = what == "offline";
      return true;
    }
    Medium* m = s.Inserted(n);
    if (!m) {
      *error = s.Attached(n) ? AttachedText(s, n) + ": its medium is the device's" : "MO " + std::to_string(n) + " has no medium";
      return false;
    }
    if (what == "writable" && m->readOnlyImage) {
      *error = "medium " + m->name + " is a read-only image";
      return false;
    }
    if (what == "write-protect" || what == "writable") m->writeProtected = what == "write-protect";
    else m->formatted = what == "formatted";
    return true;
  });
  std::cout << "MO " << n << ": " << what << "\n";
  return 0;
}

int MachineTool::Letters(const Args& a) {
  a.Expect(2, "letters N LETTERS");
  NeedMachine();
  int n = DriveArg(a.positional[0]);
  if (a.positional[1].empty()) throw Failure{2, "no letters given (give - to store none)"};
  std::string letters = a.positional[1] == "-" ? "" : Upper(a.positional[1]);
  std::set<char> seen;
  for (char c : letters) {
    if (c < 'A' || c > 'Z' || !seen.insert(c).second) throw Failure{2, "bad letters " + a.positional[1]};
    // Boot gives these to the system's own devices first, so the drive would never get them.
    if (c == 'C') throw Failure{2, "C: is the system disk's letter"};
    if (c == 'D') throw Failure{2, "D: is the CD-ROM drive's letter"};
  }
  if (letters.size() > 30) throw Failure{2, "at most 30 letters"};
  auto registry = machine::MakeRegistry(paths_);
  if (!registry) throw Failure{1, "cannot open the registry of " + paths_.root};
  CDriveLetterSettings settings(*registry);
  if (!settings.WriteLetters(n, static_cast<uint32_t>(letters.size()), letters.c_str()))
    throw Failure{1, "cannot write the driver settings of MO " + std::to_string(n) +
                         " (is the driver installed and are you an administrator?)"};
  std::cout << "MO " << n << ": letters \"" << letters << "\" stored; they apply at the next boot\n";
  return 0;
}

int MachineTool::BootCommand(const Args& a) {
  a.Expect(0, "boot");
  NeedMachine("dosdevices.txt");  // which a boot writes anew
  NeedAdministrator("boot it");
  std::string error;
  if (!machine::Boot(paths_, machine::DriveCount(paths_), &error)) throw Failure{1, error};
  std::cout << "booted\n";
  return 0;
}

int MachineTool::Hold(const Args& a) {
  a.Expect(1, "hold (LETTER: | N) [--shared]");
  NeedMachine();
  const std::string& what = a.positional[0];
  std::string name;
  if (what.size() == 2 && what[1] == ':' && std::isalpha(static_cast<unsigned char>(what[0]))) {
    name = std::string("\\\\.\\") + Upper(what);
  } else {
    name = "\\\\.\\PhysicalMo" + std::to_string(DriveArg(what));
  }
  auto files = machine::MakeDeviceFiles(paths_, Dos());
  std::unique_ptr<platform::IDeviceHandle> handle;
  const bool shared = a.Has("--shared");
  platform::Error e = files->Open(name, shared ? platform::kGenericRead : platform::kGenericRead | platform::kGenericWrite,
                                  shared ? platform::kShareRead | platform::kShareWrite : 0, &handle);
  if (!platform::Ok(e)) throw Failure{1, "cannot open " + name + " (" + platform::ErrorName(e) + ")"};
  std::cout << "holding " << name << (shared ? " shared" : " exclusively") << std::endl;
  for (;;) ::pause();
}

int MachineTool::Fault(const Args& a) {
  if (a.positional.size() < 2) throw Failure{2, "usage: kelvoran-machine fault N (bad START COUNT | fail-write K | vanish-after K | exchange-after K MEDIUM | clear)"};
  NeedMachine();
  NeedAdministrator("inject faults");
  const std::string kind = a.positional[1];
  uint32_t start = 0, count = 0, k = 0;
  if (kind == "bad") {
    a.Expect(4, "fault N bad START COUNT");
    start = Number32(a.positional[2], "start sector");
    count = Number32(a.positional[3], "sector count", 1);
  } else if (kind == "fail-write") {
    a.Expect(3, "fault N fail-write K");
    k = Number32(a.positional[2], "write count", 1);
  } else if (kind == "vanish-after") {
    a.Expect(3, "fault N vanish-after K");
    k = Number32(a.positional[2], "operation count", 0, INT32_MAX);
  } else if (kind == "exchange-after") {
    a.Expect(4, "fault N exchange-after K MEDIUM");
    k = Number32(a.positional[2], "operation count", 1, INT32_MAX);
  } else if (kind == "clear") {
    a.Expect(2, "fault N clear");
  } else {
    throw Failure{2, "bad fault " + kind};
  }
  int n = DriveArg(a.positional[0]);
  Update([&](MachineState& s, std::string* error) {
    Medium* m = s.Inserted(n);
    if (!m) {
      *error = s.Attached(n) ? AttachedText(s, n) + ": faults are for simulated media" : "MO " + std::to_string(n) + " has no medium";
      return false;
    }
    if (kind == "bad") {
      if (static_cast<uint64_t>(start) + count > m->sectors) {
        *error = "sectors " + std::to_string(start) + "+" + std::to_string(count) + " are not on the medium (" +
                 std::to_string(m->sectors) + " sectors)";
        return false;
      }
      m->AddBad(start, count);
    } else if (kind == "fail-write") {
      m->failWrite = k;
    } else if (kind == "vanish-after") {
      m->vanishAfter = k;
      if (k == 0) {
        m->vanishAfter = -1;
        s.Eject(n);
      }
    } else if (kind == "exchange-after") {
      const std::string& other = a.positional[3];
      if (!s.media.count(other) || other == s.drives[n].medium) {
        *error = "there is no other medium " + other;
        return false;
      }
      for (const machine::Drive& d : s.drives)
        if (d.medium == other) {
          *error = "medium " + other + " is in a drive";
          return false;
        }
      m->exchangeAfter = k;
      m->exchangeWith = other;
    } else {
      m->bad.clear();
      m->failWrite = 0;
      m->vanishAfter = -1;
      m->exchangeAfter = -1;
      m->exchangeWith.clear();
    }
    return true;
  });
  std::cout << "MO " << n << ": fault " << kind << " set\n";
  return 0;
}

int MachineTool::Config(const Args& a) {
  a.Expect(2, "config KEY VALUE");
  NeedMachine();
  const std::string& key = a.positional[0];
  const std::string& value = a.positional[1];
  if (key == "windows_nt") {
    if (value != "0" && value != "1") throw Failure{2, "windows_nt is 0 or 1"};
  } else if (key == "discover_at_start") {
    if (value != "0" && value != "1") throw Failure{2, "discover_at_start is 0 or 1"};
  } else if (key == "format_tracks_ms") {
    Number32(value, "format_tracks_ms");
  } else if (key == "oem_codepage") {
    if (!platform::KnownOemCodePage(Number32(value, "oem_codepage")))
      throw Failure{2, "oem_codepage is one of 437, 850, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869"};
  } else if (key == "admins") {
    for (char c : value)
      if (c == '\n' || c == '=') throw Failure{2, "bad admins list"};
  } else if (key == "act_as") {
    for (char c : value)
      if (c == '\n' || c == '=' || c == ',') throw Failure{2, "bad user name"};
  } else if (key.compare(0, 8, "program.") == 0 && key.size() > 8) {
    if (value.find('\n') != std::string::npos) throw Failure{2, "bad program path"};
    // Kept absolute: a relative one would be looked up from each caller's own folder.
    if (!value.empty() && value[0] != '/') throw Failure{2, key + " takes an absolute path, not " + value};
  } else {
    throw Failure{2, "unknown setting " + key + " (windows_nt, admins, act_as, format_tracks_ms, discover_at_start, oem_codepage, program.NAME)"};
  }
  machine::FileLock lock(paths_.RunDir() + "/config.lock", true);
  std::string error;
  machine::KeyValues kv;
  if (!machine::ReadMachineConfig(paths_, &kv, &error)) throw Failure{1, error};
  // The settings decide who administers the machine and what runs as its system programs.
  if (!machine::IsAdministrator(paths_))
    throw Failure{1, "only an administrator of the machine may change its settings (you are " +
                         machine::CurrentUserName(paths_) + ")"};
  kv.Set(key, value);
  if (!lock.locked() || !machine::WriteTextFileAtomic(paths_.Config(), "# KELVORAN machine settings\n" + kv.Serialize(), &error))
    throw Failure{1, "cannot write " + paths_.Config() + ": " + error};
  std::cout << key << " = " << value << "\n";
  return 0;
}

int MachineTool::Check(const Args& a) {
  a.Expect(0, "check");
  NeedMachine("");
  std::vector<machine::MachineProblem> problems = machine::CheckMachine(paths_);
  if (problems.empty()) {
    std::cout << "the machine at " << paths_.root << " is sound\n";
    return 0;
  }
  std::cout << "the machine at " << paths_.root << " is damaged:\n";
  for (const machine::MachineProblem& p : problems)
    std::cout << "  " << p.file << ": " << p.what << "\n    repair: " << p.repair << "\n";
  return 1;
}

int MachineTool::Run(const std::string& command, const std::vector<std::string>& words) {
  auto args = [&](std::set<std::string> valued, std::set<std::string> flags) { return Args(words, valued, flags); };
  if (command == "init") return Init(args({}, {"--empty", "--no-driver"}));
  if (command == "add-drive") return AddDrive(args({"--scsi", "--device"}, {"--offline", "--force"}));
  if (command == "attach") return Attach(args({}, {"--force"}));
  if (command == "detach") return Detach(args({}, {}));
  if (command == "discover") return Discover(args({}, {"--json", "--attach"}));
  if (command == "remove-drive") return RemoveDrive(args({}, {}));
  if (command == "insert")
    return Insert(args({"--new", "--sectors", "--sector-size", "--image", "--medium", "--geometry", "--name"},
                       {"--unformatted", "--write-protected", "--read-only"}));
  if (command == "eject") return Eject(args({}, {"--force"}));
  if (command == "set") return Set(args({}, {}));
  if (command == "letters") return Letters(args({}, {}));
  if (command == "boot") return BootCommand(args({}, {}));
  if (command == "hold") return Hold(args({}, {"--shared"}));
  if (command == "fault") return Fault(args({}, {}));
  if (command == "config") return Config(args({}, {}));
  if (command == "show") return Show(args({}, {"--json"}));
  if (command == "check") return Check(args({}, {}));
  throw Failure{2, "unknown command " + command, true};
}

}  // namespace tool

