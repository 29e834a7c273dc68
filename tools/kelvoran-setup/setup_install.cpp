#include "setup_install.h"

#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "platform/machine/text_file.h"

namespace fs = std::filesystem;
using platform::Error;
using platform::ErrorName;
using platform::Ok;

namespace {

constexpr uint32_t kAccess = platform::kKeyRead | platform::kKeySetValue | platform::kKeyCreateSubKey;

std::string RandomSuffix() {
  std::random_device rd;
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) s += kDigits[rd() % 16];
  return s;
}

std::vector<uint8_t> ValueBytes(const SetupValue& v) {
  if (v.type == platform::kRegDword)
    return {static_cast<uint8_t>(v.dword), static_cast<uint8_t>(v.dword >> 8), static_cast<uint8_t>(v.dword >> 16),
            static_cast<uint8_t>(v.dword >> 24)};
  std::vector<uint8_t> bytes(v.text.begin(), v.text.end());
  bytes.push_back(0);
  return bytes;
}

std::string Describe(const SetupValue& v) {
  return v.type == platform::kRegDword ? std::to_string(v.dword) + " (REG_DWORD)" : "\"" + v.text + "\" (REG_SZ)";
}

}  // namespace

bool CSetupInstall::Install(const CSetupScript& script, const std::string& scriptFolder,
                            const std::string& systemFolder, std::vector<std::string>* report, std::string* error) {
  std::vector<std::string> lines;
  // The driver's settings and the system folder are both the administrators': whoever may
  // not write the machine part of the registry is refused before anything is touched.
  {
    std::unique_ptr<platform::IRegKey> root;
    Error e = registry_.OpenMachineKey("", kAccess, &root);
    if (!Ok(e)) {
      *error = e == Error::kAccessDenied ? "only an administrator of the machine may install"
                                         : std::string("cannot open the machine's registry: ") + ErrorName(e);
      return false;
    }
  }
  if (!StageFiles(script, scriptFolder, systemFolder, error)) {
    UndoFiles();
    return false;
  }
  if (!script.service.empty() && !InstallDriver(script, &lines, error)) {
    UndoDriver();
    UndoFiles();
    return false;
  }
  if (!PlaceFiles(error)) {
    UndoFiles();
    UndoDriver();
    return false;
  }
  for (size_t i = 0; i < staged_.size(); ++i) {
    std::error_code ec;
    if (staged_[i].moved) fs::remove(staged_[i].backup, ec);
    lines.push_back((staged_[i].moved ? "replaced " : "copied ") + script.files[i].source + " -> C:\\WINNT\\system32\\" +
                    script.files[i].target);
  }
  *report = std::move(lines);
  return true;
}

bool CSetupInstall::InstallDriver(const CSetupScript& script, std::vector<std::string>* report, std::string* error) {
  std::unique_ptr<platform::IRegKey> root;
  Error e = registry_.OpenMachineKey("", kAccess, &root);
  if (!Ok(e)) {
    *error = std::string("cannot open the machine's registry: ") + ErrorName(e);
    return false;
  }
  serviceKey_ = std::string(kServicesKey) + "\\" + script.service;
  const std::string chain[] = {"SYSTEM", "SYSTEM\\CurrentControlSet", kServicesKey, serviceKey_,
                               serviceKey_ + "\\Parameters"};
  auto makeKey = [&](const std::string& path) {
    std::unique_ptr<platform::IRegKey> key;
    if (Ok(root->OpenSubKey(path, platform::kKeyRead, &key))) return true;
    Error ce = root->CreateSubKey(path, kAccess, &key);
    if (!Ok(ce)) {
      *error = "cannot create the key " + path + ": " + ErrorName(ce);
      return false;
    }
    createdKeys_.push_back(path);
    report->push_back("created key " + path);
    return true;
  };
  for (int i = 0; i < 4; ++i)
    if (!makeKey(chain[i])) return false;
  if (createdKeys_.empty() || createdKeys_.back() != serviceKey_) report->push_back("updated key " + serviceKey_);

  std::unique_ptr<platform::IRegKey> service;
  e = root->OpenSubKey(serviceKey_, kAccess, &service);
  if (!Ok(e)) {
    *error = "cannot open the key " + serviceKey_ + ": " + ErrorName(e);
    return false;
  }
  for (const SetupValue& v : script.serviceValues) {
    OldValue old;
    old.name = v.name;
    Error qe = service->QueryValue(v.name, 1 << 20, &old.type, &old.data);
    if (Ok(qe)) {
      old.existed = true;
    } else if (qe != Error::kFileNotFound) {
      *error = "cannot read the value " + v.name + ": " + ErrorName(qe);
      return false;
    }
    oldValues_.push_back(old);
    std::vector<uint8_t> bytes = ValueBytes(v);
    Error se = service->SetValue(v.name, v.type, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!Ok(se)) {
      *error = "cannot set the value " + v.name + " of " + serviceKey_ + ": " + ErrorName(se);
      return false;
    }
    report->push_back("set " + v.name + " = " + Describe(v));
  }
  if (!makeKey(chain[4])) return false;
  if (createdKeys_.empty() || createdKeys_.back() != chain[4]) report->push_back("kept key " + chain[4]);
  return true;
}

void CSetupInstall::UndoDriver() {
  std::unique_ptr<platform::IRegKey> root;
  if (!Ok(registry_.OpenMachineKey("", kAccess, &root))) return;
  // Old values go back first; values new to a key that existed before stay, as the
  // registry service has no way to delete a value, but a key made here goes with its values.
  std::unique_ptr<platform::IRegKey> service;
  if (!oldValues_.empty() && Ok(root->OpenSubKey(serviceKey_, kAccess, &service))) {
    for (auto it = oldValues_.rbegin(); it != oldValues_.rend(); ++it) {
      if (it->existed) service->SetValue(it->name, it->type, it->data.data(), static_cast<uint32_t>(it->data.size()));
    }
  }
  service.reset();
  for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it) root->DeleteSubKey(*it);
  createdKeys_.clear();
  oldValues_.clear();
}

bool CSetupInstall::StageFiles(const CSetupScript& script, const std::string& scriptFolder,
                               const std::string& systemFolder, std::string* error) {
  std::error_code ec;
  if (!script.files.empty() && !fs::is_directory(systemFolder, ec)) {
    *error = "the machine has no system folder C:\\WINNT\\system32";
    return false;
  }
  const std::string suffix = RandomSuffix();
  for (const SetupFile& f : script.files) {
    StagedFile s;
    s.target = systemFolder + "/" + f.target;
    s.temp = systemFolder + "/." + f.target + ".setup-new-" + suffix;
    s.backup = systemFolder + "/." + f.target + ".setup-old-" + suffix;
    staged_.push_back(s);
    std::string why;
    if (!machine::CopyFileBelow(scriptFolder, f.source, s.temp, &why)) {
      *error = "cannot install " + why;
      return false;
    }
  }
  return true;
}

bool CSetupInstall::PlaceFiles(std::string* error) {
  for (StagedFile& s : staged_) {
    std::error_code ec;
    auto status = fs::symlink_status(s.target, ec);
    if (fs::is_regular_file(status) || fs::is_symlink(status)) {
      fs::rename(s.target, s.backup, ec);
      if (ec) {
        *error = "cannot replace " + s.target + ": " + ec.message();
        return false;
      }
      s.moved = true;
    }
    fs::rename(s.temp, s.target, ec);
    if (ec) {
      *error = "cannot put " + s.target + " in place: " + ec.message();
      return false;
    }
    s.placed = true;
  }
  return true;
}

void CSetupInstall::UndoFiles() {
  for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
    std::error_code ec;
    if (it->placed) fs::remove(it->target, ec);
    if (it->moved) fs::rename(it->backup, it->target, ec);
    fs::remove(it->temp, ec);
  }
  staged_.clear();
}
