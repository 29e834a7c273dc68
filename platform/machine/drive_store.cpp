#include "platform/machine/drive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/machine/text_file.h"

namespace machine {
namespace {

constexpr size_t kGenerationFileSize = 4096;

std::string StateLockPath(const MachinePaths& p) { return p.RunDir() + "/state.lock"; }
std::string GenerationPath(const MachinePaths& p) { return p.RunDir() + "/generation"; }
std::string MediumConfPath(const MachinePaths& p, const std::string& name) {
  return p.MediaDir() + "/" + name + ".conf";
}

bool ParseU64(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseU32(const std::string& text, uint32_t* out) {
  uint64_t v;
  if (!ParseU64(text, &v) || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseI64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseFlag(const std::string& text, bool* out) {
  if (text == "1") *out = true;
  else if (text == "0") *out = false;
  else return false;
  return true;
}

// Sorted, merged, without empty ranges: the one form a range list is kept in.
std::vector<SectorRange> Normalize(std::vector<SectorRange> ranges) {
  std::vector<SectorRange> out;
  std::sort(ranges.begin(), ranges.end(), [](const SectorRange& a, const SectorRange& b) { return a.start < b.start; });
  for (const SectorRange& r : ranges) {
    if (r.count == 0) continue;
    uint64_t end = static_cast<uint64_t>(r.start) + r.count;
    if (!out.empty() && r.start <= static_cast<uint64_t>(out.back().start) + out.back().count) {
      uint64_t backEnd = static_cast<uint64_t>(out.back().start) + out.back().count;
      out.back().count = static_cast<uint32_t>(std::max(backEnd, end) - out.back().start);
    } else {
      out.push_back({r.start, static_cast<uint32_t>(end - r.start)});
    }
  }
  return out;
}

std::string SerializeRanges(const std::vector<SectorRange>& ranges) {
  std::string out;
  for (const SectorRange& r : ranges) {
    if (!out.empty()) out += ",";
    out += std::to_string(r.start) + "+" + std::to_string(r.count);
  }
  return out;
}

bool ParseRanges(const std::string& text, std::vector<SectorRange>* out) {
  out->clear();
  if (text.empty()) return true;
  for (const std::string& item : SplitString(text, ',')) {
    size_t plus = item.find('+');
    if (plus == std::string::npos) return false;
    SectorRange r;
    if (!ParseU32(Trim(item.substr(0, plus)), &r.start) || !ParseU32(Trim(item.substr(plus + 1)), &r.count))
      return false;
    if (static_cast<uint64_t>(r.start) + r.count > UINT32_MAX) return false;
    out->push_back(r);
  }
  *out = Normalize(*out);
  return true;
}

}  // namespace

std::string SerializeDrives(const MachineState& s) {
  KeyValues kv;
  kv.SetInt("drives", static_cast<long long>(s.drives.size()));
  kv.Set("next_insertion", std::to_string(s.nextInsertion));
  for (size_t n = 0; n < s.drives.size(); ++n) {
    const Drive& d = s.drives[n];
    std::string p = "drive." + std::to_string(n) + ".";
    kv.Set(p + "scsi", d.scsi ? std::to_string(d.scsi->port) + "," + std::to_string(d.scsi->path) + "," +
                                    std::to_string(d.scsi->target) + "," + std::to_string(d.scsi->lun)
                              : "none");
    kv.Set(p + "state", d.offline ? "offline" : "ready");
    kv.Set(p + "medium", d.medium);
    kv.Set(p + "insertion", std::to_string(d.insertion));
    if (!d.device.empty()) kv.Set(p + "device", d.device);
    if (!d.device.empty() && !d.deviceId.empty()) kv.Set(p + "device_id", d.deviceId);
  }
  return "# MO drives of this machine; media are described in media/NAME.conf\n" + kv.Serialize();
}

namespace {

bool ParseScsi(const std::string& text, std::optional<ScsiAddressValue>* out) {
  if (text.empty() || text == "none") {
    out->reset();
    return true;
  }
  std::vector<std::string> parts = SplitString(text, ',');
  if (parts.size() != 4) return false;
  uint32_t v[4];
  for (int i = 0; i < 4; ++i)
    if (!ParseU32(Trim(parts[i]), &v[i]) || v[i] > 255) return false;
  *out = ScsiAddressValue{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                          static_cast<uint8_t>(v[3])};
  return true;
}

// Every key is written every time, so a missing one means the file was cut short or
// edited, and a default in its place could turn a protected medium writable.
bool MissingKey(const KeyValues& kv, std::initializer_list<std::string> keys, std::string* missing) {
  for (const std::string& k : keys) {
    if (!kv.Has(k)) {
      *missing = k;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseDrives(std::string_view text, MachineState* s, std::string* error) {
  KeyValues kv;
  std::string why, missing;
  if (!KeyValues::ParseStrict(text, &kv, &why, true)) {
    *error = "drives.conf: " + why;
    return false;
  }
  if (MissingKey(kv, {"drives", "next_insertion"}, &missing)) {
    *error = "drives.conf: no \"" + missing + "\" (the file is cut short or damaged)";
    return false;
  }
  uint32_t count;
  if (!ParseU32(kv.Get("drives"), &count) || count > kMaxDrives) {
    *error = "drives.conf: bad drive count \"" + kv.Get("drives") + "\"";
    return false;
  }
  if (!ParseU64(kv.Get("next_insertion", "1"), &s->nextInsertion)) {
    *error = "drives.conf: bad next_insertion";
    return false;
  }
  s->drives.assign(count, Drive{});
  for (uint32_t n = 0; n < count; ++n) {
    Drive& d = s->drives[n];
    std::string p = "drive." + std::to_string(n) + ".";
    if (MissingKey(kv, {p + "scsi", p + "state", p + "medium", p + "insertion"}, &missing)) {
      *error = "drives.conf: no \"" + missing + "\" (the file is cut short or damaged)";
      return false;
    }
    std::string state = kv.Get(p + "state", "ready");
    bool ok = ParseScsi(kv.Get(p + "scsi"), &d.scsi) && (state == "ready" || state == "offline") &&
              ParseU64(kv.Get(p + "insertion", "0"), &d.insertion);
    d.offline = state == "offline";
    d.medium = kv.Get(p + "medium");
    d.device = kv.Get(p + "device");
    d.deviceId = d.device.empty() ? std::string() : kv.Get(p + "device_id");
    if (!ok || (!d.medium.empty() && !ValidMediumName(d.medium)) || (!d.device.empty() && (d.device[0] != '/' || !d.medium.empty()))) {
      *error = "drives.conf: bad entry for drive " + std::to_string(n);
      return false;
    }
  }
  return true;
}

bool Medium::HasBad(uint32_t start, uint64_t count) const {
  uint64_t end = start + count;
  for (const SectorRange& r : bad) {
    if (r.start < end && start < static_cast<uint64_t>(r.start) + r.count) return true;
  }
  return false;
}

void Medium::AddBad(uint32_t start, uint32_t count) {
  bad.push_back({start, count});
  bad = Normalize(bad);
}

bool Medium::Heal(uint32_t start, uint64_t count) {
  uint64_t end = start + count;
  std::vector<SectorRange> out;
  bool changed = false;
  for (const SectorRange& r : bad) {
    uint64_t rEnd = static_cast<uint64_t>(r.start) + r.count;
    if (rEnd <= start || r.start >= end) {
      out.push_back(r);
      continue;
    }
    changed = true;
    if (r.start < start) out.push_back({r.start, static_cast<uint32_t>(start - r.start)});
    if (rEnd > end) out.push_back({static_cast<uint32_t>(end), static_cast<uint32_t>(rEnd - end)});
  }
  bad = out;
  return changed;
}

Medium* MachineState::Inserted(int n) {
  if (n < 0 || n >= static_cast<int>(drives.size()) || drives[n].medium.empty()) return nullptr;
  auto it = media.find(drives[n].medium);
  return it == media.end() ? nullptr : &it->second;
}

void MachineState::Insert(int n, const std::string& medium) {
  drives[n].medium = medium;
  drives[n].insertion = nextInsertion++;
}

void MachineState::Eject(int n) {
  drives[n].medium.clear();
  drives[n].insertion = nextInsertion++;
}

std::string MachineState::NewMediumName(const std::string& mediaDir) const {
  for (int k = 1;; ++k) {
    std::string name = "disk" + std::to_string(k);
    if (!media.count(name) && (mediaDir.empty() || !FileExists(mediaDir + "/" + name + ".img"))) return name;
  }
}

bool ValidMediumName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string SerializeMedium(const Medium& m) {
  KeyValues kv;
  kv.Set("image", m.image);
  kv.Set("sector_size", std::to_string(m.bytesPerSector));
  kv.Set("sectors", std::to_string(m.sectors));
  kv.Set("sectors_per_track", std::to_string(m.sectorsPerTrack));
  kv.Set("tracks_per_cylinder", std::to_string(m.tracksPerCylinder));
  kv.Set("physically_formatted", m.formatted ? "1" : "0");
  kv.Set("write_protected", m.writeProtected ? "1" : "0");
  kv.Set("read_only_image", m.readOnlyImage ? "1" : "0");
  kv.Set("bad", SerializeRanges(m.bad));
  kv.Set("fail_write", std::to_string(m.failWrite));
  kv.Set("vanish_after", std::to_string(m.vanishAfter));
  if (m.exchangeAfter >= 0) {
    kv.Set("exchange_after", std::to_string(m.exchangeAfter));
    kv.Set("exchange_with", m.exchangeWith);
  }
  return "# MO medium " + m.name + "\n" + kv.Serialize();
}

bool ParseMedium(const std::string& name, std::string_view text, Medium* m, std::string* error) {
  KeyValues kv;
  std::string why, missing;
  if (!KeyValues::ParseStrict(text, &kv, &why, true)) {
    *error = "media/" + name + ".conf: " + why;
    return false;
  }
  if (MissingKey(kv, {"image", "sector_size", "sectors", "sectors_per_track", "tracks_per_cylinder",
                      "physically_formatted", "write_protected", "read_only_image", "bad", "fail_write",
                      "vanish_after"},
                 &missing)) {
    *error = "media/" + name + ".conf: no \"" + missing + "\" (the file is cut short or damaged)";
    return false;
  }
  Medium r;
  r.name = name;
  r.image = kv.Get("image");
  bool ok = !r.image.empty() && ParseU32(kv.Get("sector_size"), &r.bytesPerSector) && r.bytesPerSector > 0 &&
            ParseU32(kv.Get("sectors"), &r.sectors) &&
            ParseU32(kv.Get("sectors_per_track", "32"), &r.sectorsPerTrack) && r.sectorsPerTrack > 0 &&
            ParseU32(kv.Get("tracks_per_cylinder", "64"), &r.tracksPerCylinder) && r.tracksPerCylinder > 0 &&
            ParseFlag(kv.Get("physically_formatted", "1"), &r.formatted) &&
            ParseFlag(kv.Get("write_protected", "0"), &r.writeProtected) &&
            ParseFlag(kv.Get("read_only_image", "0"), &r.readOnlyImage) && ParseRanges(kv.Get("bad"), &r.bad) &&
            ParseU32(kv.Get("fail_write", "0"), &r.failWrite) && ParseI64(kv.Get("vanish_after", "-1"), &r.vanishAfter) &&
            ParseI64(kv.Get("exchange_after", "-1"), &r.exchangeAfter);
  r.exchangeWith = kv.Get("exchange_with");
  if (!ok) {
    *error = "media/" + name + ".conf: bad medium description";
    return false;
  }
  *m = std::move(r);
  return true;
}

DriveStore::DriveStore(MachinePaths paths) : paths_(std::move(paths)) {
  // Only an existing machine gets a run folder; a mistyped path must not grow one.
  if (!FileExists(paths_.root) || !MakeDirs(paths_.RunDir())) return;
  int fd = OpenMachineFile(GenerationPath(paths_), O_RDWR | O_CREAT);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(kGenerationFileSize) ||
                                ::ftruncate(fd, kGenerationFileSize) == 0)) {
    void* p = ::mmap(nullptr, kGenerationFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) generation_ = static_cast<uint64_t*>(p);
  }
  ::close(fd);
}

DriveStore::~DriveStore() {
  if (generation_) ::munmap(generation_, kGenerationFileSize);
}

std::string ImagePathOf(const MachinePaths& paths, const Medium& m) {
  if (!m.image.empty() && m.image[0] == '/') return m.image;
  return paths.MediaDir() + "/" + m.image;
}

std::string DriveStore::ImagePath(const Medium& m) const { return ImagePathOf(paths_, m); }

namespace {

// A file is itself whatever its names: a block device by its device number (two device
// nodes can name one disk), anything else by its file system and inode.
bool FileIdentity(const std::string& path, std::pair<uint64_t, uint64_t>* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = S_ISBLK(st.st_mode) ? std::pair<uint64_t, uint64_t>{~uint64_t{0}, st.st_rdev}
                            : std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino};
  return true;
}

}  // namespace

int DriveHoldingFile(const MachinePaths& paths, const MachineState& state, const std::string& path) {
  std::pair<uint64_t, uint64_t> wanted, other;
  if (!FileIdentity(path, &wanted)) return -1;
  for (size_t k = 0; k < state.drives.size(); ++k) {
    const Drive& d = state.drives[k];
    auto it = state.media.find(d.medium);
    const std::string file = !d.device.empty() ? d.device : it != state.media.end() ? ImagePathOf(paths, it->second) : "";
    if (!file.empty() && FileIdentity(file, &other) && other == wanted) return static_cast<int>(k);
  }
  return -1;
}

uint64_t DriveStore::Generation() const {
  if (!generation_) {
    // Without the shared counter every call looks like a change: slower, never stale.
    static std::atomic<uint64_t> fallback{1};
    return fallback.fetch_add(1) << 1 | 1;
  }
  return std::atomic_ref<uint64_t>(*generation_).load(std::memory_order_acquire);
}

// The medium write counters follow the generation in the shared page, one cache line on.
constexpr size_t kMediumWritesSlot = 8;
static_assert((kMediumWritesSlot + kMaxDrives) * sizeof(uint64_t) <= kGenerationFileSize);

uint64_t DriveStore::MediumWrites(int n) const {
  if (!generation_ || n < 0 || n >= kMaxDrives) return Generation();
  return std::atomic_ref<uint64_t>(generation_[kMediumWritesSlot + n]).load(std::memory_order_acquire);
}

void DriveStore::CountMediumWrite(int n) {
  if (generation_ && n >= 0 && n < kMaxDrives)
    std::atomic_ref<uint64_t>(generation_[kMediumWritesSlot + n]).fetch_add(1, std::memory_order_acq_rel);
}

void DriveStore::Bump() {
  if (generation_) std::atomic_ref<uint64_t>(*generation_).fetch_add(2, std::memory_order_acq_rel);
}

bool DriveStore::LoadUnlocked(MachineState* state, std::string* error) const {
  std::string text;
  if (!ReadTextFile(paths_.Drives(), kSettingsFileLimit, &text, error)) return false;
  MachineState s;
  if (!ParseDrives(text, &s, error)) return false;
  if (DIR* dir = ::opendir(paths_.MediaDir().c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string file = e->d_name;
      if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".conf") != 0) continue;
      std::string name = file.substr(0, file.size() - 5);
      if (!ValidMediumName(name)) continue;
      std::string conf;
      Medium m;
      if (!ReadTextFile(MediumConfPath(paths_, name), kMediumFileLimit, &conf, error) ||
          !ParseMedium(name, conf, &m, error)) {
        ::closedir(dir);
        return false;
      }
      s.media[name] = std::move(m);
    }
    ::closedir(dir);
  }
  for (size_t n = 0; n < s.drives.size(); ++n) {
    if (!s.drives[n].medium.empty() && !s.media.count(s.drives[n].medium)) {
      *error = "medium " + s.drives[n].medium + " of drive " + std::to_string(n) + " is missing";
      return false;
    }
  }
  *state = std::move(s);
  return true;
}

bool DriveStore::Load(MachineState* state, std::string* error) const {
  FileLock lock(StateLockPath(paths_), false);
  std::string ignored;
  return LoadUnlocked(state, error ? error : &ignored);
}

bool DriveStore::LoadDrive(int n, Drive* drive, std::optional<Medium>* medium, std::string* error) const {
  FileLock lock(StateLockPath(paths_), false);
  // Every device open asks for its drive: the files are parsed once while they stay unchanged.
  std::lock_guard<std::mutex> guard(kept_.mutex);
  if (!kept_.drives.Refresh(paths_.Drives(), kSettingsFileLimit, false, error)) return false;
  if (kept_.drivesVersion != kept_.drives.version()) {
    MachineState s;
    if (!ParseDrives(kept_.drives.text(), &s, error)) return false;
    kept_.state = std::move(s);
    kept_.drivesVersion = kept_.drives.version();
  }
  const MachineState& s = kept_.state;
  if (n < 0 || n >= static_cast<int>(s.drives.size())) {
    *error = "no drive " + std::to_string(n);
    return false;
  }
  *drive = s.drives[n];
  medium->reset();
  if (drive->medium.empty()) return true;
  Kept::MediumFile& conf = kept_.media[drive->medium];
  if (!conf.file.Refresh(MediumConfPath(paths_, drive->medium), kMediumFileLimit, false, error)) return false;
  if (conf.version != conf.file.version()) {
    Medium m;
    if (!ParseMedium(drive->medium, conf.file.text(), &m, error)) return false;
    conf.medium = std::move(m);
    conf.version = conf.file.version();
  }
  *medium = conf.medium;
  return true;
}

bool DriveStore::Commit(const MachineState& before, const MachineState& after, std::string* error) {
  bool changed = false;
  for (const auto& [name, m] : after.media) {
    auto it = before.media.find(name);
    if (it != before.media.end() && it->second == m) continue;
    if (!ValidMediumName(name)) {
      *error = "bad medium name " + name;
      return false;
    }
    if (!WriteTextFileAtomic(MediumConfPath(paths_, name), SerializeMedium(m), error)) return false;
    changed = true;
  }
  if (after.drives != before.drives || after.nextInsertion != before.nextInsertion) {
    if (!WriteTextFileAtomic(paths_.Drives(), SerializeDrives(after), error)) {
      if (changed) Bump();
      return false;
    }
    changed = true;
  }
  for (const auto& [name, m] : before.media) {
    if (!after.media.count(name)) {
      ::unlink(MediumConfPath(paths_, name).c_str());
      changed = true;
    }
  }
  if (changed) Bump();
  return true;
}

bool DriveStore::Update(const Change& change, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  FileLock lock(StateLockPath(paths_), true);
  if (!lock.locked()) {
    *error = "cannot lock " + StateLockPath(paths_) + ": " + OpenFailure(lock.error());
    return false;
  }
  MachineState before;
  if (!LoadUnlocked(&before, error)) return false;
  MachineState after = before;
  if (!change(after, error)) return false;
  return Commit(before, after, error);
}

bool DriveStore::WriteInitial(const MachineState& state, std::string* error) {
  if (!MakeDirs(paths_.MediaDir()) || !MakeDirs(paths_.RunDir())) {
    *error = "cannot create " + paths_.MediaDir();
    return false;
  }
  FileLock lock(StateLockPath(paths_), true);
  MachineState empty;
  empty.drives.clear();
  empty.nextInsertion = 0;  // differs from every real state, so drives.conf is written
  return Commit(empty, state, error);
}

int DriveCountOf(const MachinePaths& paths) {
  std::string text, error;
  MachineState s;
  if (!ReadTextFile(paths.Drives(), kSettingsFileLimit, &text) || !ParseDrives(text, &s, &error)) return 0;
  return static_cast<int>(s.drives.size());
}

bool CreateImageFile(const std::string& path, uint64_t bytes, std::string* error) {
  int fd = OpenMachineFile(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace machine
