#include "platform/machine/registry_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/text_file.h"

namespace machine {

using platform::Error;

namespace {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr uint32_t kRegExpandSz = 2;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool FoldedLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) < Fold(y); });
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Key paths are '\'-separated; empty components (doubled or edge separators) are ignored.
Error SplitKeyPath(std::string_view path, std::vector<std::string>* out) {
  out->clear();
  for (std::string& part : SplitString(path, '\\')) {
    if (part.empty()) continue;
    // A control character would break the one-line-per-key listing.
    if (HasControl(part)) return Error::kInvalidParameter;
    out->push_back(std::move(part));
  }
  return Error::kSuccess;
}

template <class Node>
Node* Resolve(Node* root, const std::vector<std::string>& components) {
  Node* node = root;
  for (const std::string& c : components) {
    node = node->FindSubKey(c);
    if (!node) return nullptr;
  }
  return node;
}

void AppendEscaped(std::string* out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c == '\\' || c == '"') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      *out += buf;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at text[*pos] (which must be '"'); leaves *pos after the closing quote.
bool ParseQuoted(std::string_view text, size_t* pos, std::string* out) {
  out->clear();
  if (*pos >= text.size() || text[*pos] != '"') return false;
  size_t i = *pos + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    char e = text[i + 1];
    if (e == '\\' || e == '"') {
      out->push_back(e);
      i += 2;
    } else if (e == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out->push_back(static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
      i += 4;
    } else {
      return false;
    }
  }
  return false;
}

bool ParseHexList(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  if (text.empty()) return true;
  for (const std::string& item : SplitString(text, ',')) {
    if (item.empty() || item.size() > 2) return false;
    int v = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool ParseValueData(std::string_view text, RegValue* value) {
  if (!text.empty() && text[0] == '"') {
    size_t pos = 0;
    std::string s;
    if (!ParseQuoted(text, &pos, &s) || pos != text.size()) return false;
    value->type = platform::kRegSz;
    value->data.assign(s.begin(), s.end());
    value->data.push_back(0);
    return true;
  }
  if (text.rfind("expand:\"", 0) == 0) {
    size_t pos = 7;
    std::string s;
    if (!ParseQuoted(text, &pos, &s) || pos != text.size()) return false;
    value->type = kRegExpandSz;
    value->data.assign(s.begin(), s.end());
    value->data.push_back(0);
    return true;
  }
  if (text.rfind("dword:", 0) == 0) {
    std::string_view digits = text.substr(6);
    if (digits.size() != 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    value->type = platform::kRegDword;
    value->data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (text.rfind("hex:", 0) == 0) {
    value->type = platform::kRegBinary;
    return ParseHexList(text.substr(4), &value->data);
  }
  if (text.rfind("hex(", 0) == 0) {
    size_t close = text.find("):");
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    uint32_t type = 0;
    for (char c : text.substr(4, close - 4)) {
      int d = HexDigit(c);
      if (d < 0) return false;
      type = type * 16 + static_cast<uint32_t>(d);
    }
    value->type = type;
    return ParseHexList(text.substr(close + 2), &value->data);
  }
  return false;
}

void AppendValueData(std::string* out, const RegValue& v) {
  const std::vector<uint8_t>& d = v.data;
  if ((v.type == platform::kRegSz || v.type == kRegExpandSz) && !d.empty() && d.back() == 0 &&
      std::find(d.begin(), d.end() - 1, 0) == d.end() - 1) {
    if (v.type == kRegExpandSz) *out += "expand:";
    out->push_back('"');
    AppendEscaped(out, d.data(), d.size() - 1);
    out->push_back('"');
    return;
  }
  char buf[32];
  if (v.type == platform::kRegDword && d.size() == 4) {
    uint32_t x = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", x);
    *out += buf;
    return;
  }
  if (v.type == platform::kRegBinary) {
    *out += "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    *out += buf;
  }
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", d[i]);
    *out += buf;
  }
}

void SerializeKey(std::string* out, const RegKeyNode& node, const std::string& path) {
  *out += "\n[" + path + "]\n";
  for (const RegValue& v : node.values) {
    out->push_back('"');
    AppendEscaped(out, reinterpret_cast<const uint8_t*>(v.name.data()), v.name.size());
    *out += "\"=";
    AppendValueData(out, v);
    out->push_back('\n');
  }
  for (const auto& sub : node.subKeys) SerializeKey(out, *sub, path + "\\" + sub->name);
}

}  // namespace

bool RegNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

RegKeyNode* RegKeyNode::FindSubKey(std::string_view n) const {
  for (const auto& sub : subKeys)
    if (RegNamesEqual(sub->name, n)) return sub.get();
  return nullptr;
}

RegKeyNode* RegKeyNode::AddSubKey(std::string_view n) {
  if (RegKeyNode* found = FindSubKey(n)) return found;
  auto node = std::make_unique<RegKeyNode>();
  node->name = std::string(n);
  auto at = std::lower_bound(subKeys.begin(), subKeys.end(), n,
                             [](const std::unique_ptr<RegKeyNode>& k, std::string_view x) { return FoldedLess(k->name, x); });
  return subKeys.insert(at, std::move(node))->get();
}

RegValue* RegKeyNode::FindValue(std::string_view n) {
  for (RegValue& v : values)
    if (RegNamesEqual(v.name, n)) return &v;
  return nullptr;
}

const RegValue* RegKeyNode::FindValue(std::string_view n) const { return const_cast<RegKeyNode*>(this)->FindValue(n); }

// A file cut at a line boundary still parses; the last line tells it from a whole one.
constexpr std::string_view kRegistryHeader2 = "; KELVORAN machine registry 2:";
constexpr std::string_view kRegistryEnd = "; end of the registry";

bool ParseRegistryText(std::string_view text, RegKeyNode* root, std::string* error) {
  root->values.clear();
  root->subKeys.clear();
  RegKeyNode* current = nullptr;
  int lineNo = 0;
  auto fail = [&](const char* what) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  // Files of the second form end with their end line; older ones have none to look for.
  const bool ended = text.substr(0, kRegistryHeader2.size()) == kRegistryHeader2;
  bool atEnd = false;
  for (const std::string& raw : SplitString(text, '\n')) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty()) continue;
    if (atEnd) return fail("text after the end line");
    if (ended && line == kRegistryEnd) {
      atEnd = true;
      continue;
    }
    if (line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail("unterminated key name");
      std::string_view path = std::string_view(line).substr(1, line.size() - 2);
      if (path.size() < kRootName.size() || !RegNamesEqual(path.substr(0, kRootName.size()), kRootName) ||
          (path.size() > kRootName.size() && path[kRootName.size()] != '\\'))
        return fail("key outside HKEY_LOCAL_MACHINE");
      current = root;
      if (path.size() > kRootName.size()) {
        for (const std::string& part : SplitString(path.substr(kRootName.size() + 1), '\\')) {
          if (part.empty()) return fail("empty key name");
          current = current->AddSubKey(part);
        }
      }
      continue;
    }
    if (!current) return fail("value before any key");
    size_t pos = 0;
    RegValue value;
    if (!ParseQuoted(line, &pos, &value.name)) return fail("bad value name");
    if (pos >= line.size() || line[pos] != '=') return fail("missing '='");
    if (!ParseValueData(std::string_view(line).substr(pos + 1), &value)) return fail("bad value data");
    if (RegValue* existing = current->FindValue(value.name)) {
      existing->type = value.type;
      existing->data = std::move(value.data);
    } else {
      current->values.push_back(std::move(value));
    }
  }
  if (ended && !atEnd) {
    if (error) *error = "it ends without its end line (the file is cut short)";
    return false;
  }
  return true;
}

std::string SerializeRegistryText(const RegKeyNode& root) {
  std::string out = std::string(kRegistryHeader2) + " HKEY_LOCAL_MACHINE, rewritten whole at every change\n";
  SerializeKey(&out, root, std::string(kRootName));
  return out + std::string(kRegistryEnd) + "\n";
}

namespace {

std::unique_ptr<RegKeyNode> CloneKey(const RegKeyNode& node) {
  auto copy = std::make_unique<RegKeyNode>();
  copy->name = node.name;
  copy->values = node.values;
  copy->subKeys.reserve(node.subKeys.size());
  for (const auto& sub : node.subKeys) copy->subKeys.push_back(CloneKey(*sub));
  return copy;
}

bool SameKeyPath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), RegNamesEqual);
}

}  // namespace

// Every operation of every key handle of one store comes here. The stored registry is
// parsed once and kept while its file is unchanged. A key made by CreateSubKey holds no
// values, so making it is kept in this process (after checking that the file could be
// written) until the next change writes the file, or the store is closed: a key made and
// deleted again, as the start-up's write-access probe does, never rewrites the registry.
struct RegistryStore::Context {
  Context(MachinePaths p, RegistryRights r, std::shared_ptr<std::string> m)
      : paths(std::move(p)), rights(r), memory(std::move(m)) {}
  ~Context() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!pending.empty()) ModifyLocked([](RegKeyNode*, bool*) { return Error::kSuccess; });
  }

  MachinePaths paths;
  RegistryRights rights;
  // The registry text of a machine that lives in memory only; null for one in a folder.
  std::shared_ptr<std::string> memory;

  mutable std::mutex mutex;
  mutable CachedTextFile file;
  mutable std::string memoryParsed;
  mutable uint64_t parsedVersion = 0;
  mutable std::shared_ptr<const RegKeyNode> stored;
  // Keys made here and not yet written, each a whole path, parents before children.
  mutable std::vector<std::vector<std::string>> pending;

  // The registry as this process sees it: the stored one with the keys made here.
  Error Snapshot(std::shared_ptr<const RegKeyNode>* out) const {
    std::lock_guard<std::mutex> guard(mutex);
    if (Error e = LoadStoredLocked(); !platform::Ok(e)) return e;
    if (pending.empty()) {
      *out = stored;
      return Error::kSuccess;
    }
    std::shared_ptr<RegKeyNode> view = CloneKey(*stored);
    ApplyPendingLocked(view.get());
    *out = std::move(view);
    return Error::kSuccess;
  }

  // The whole stored registry, for the machine tool's listing.
  Error Load(RegKeyNode* root) const {
    std::shared_ptr<const RegKeyNode> view;
    if (Error e = Snapshot(&view); !platform::Ok(e)) return e;
    root->values = view->values;
    root->subKeys.clear();
    for (const auto& sub : view->subKeys) root->subKeys.push_back(CloneKey(*sub));
    return Error::kSuccess;
  }

  // Read, change and write back under the registry's lock. change() returns its result and
  // sets *changed when there is something to write.
  Error Modify(const std::function<Error(RegKeyNode*, bool*)>& change) const {
    std::lock_guard<std::mutex> guard(mutex);
    return ModifyLocked(change);
  }

  // Keeps the making of keys (each a whole path) until the next write, when the file could
  // be written now; *out is the view's key at the last path.
  Error DeferCreate(std::vector<std::vector<std::string>> made) const {
    std::lock_guard<std::mutex> guard(mutex);
    if (memory) {
      return ModifyLocked([&](RegKeyNode* root, bool* changed) {
        for (const auto& path : made) AddPath(root, path, changed);
        return Error::kSuccess;
      });
    }
    if (!Writable()) return Error::kGenFailure;
    for (auto& path : made) pending.push_back(std::move(path));
    return Error::kSuccess;
  }

  // Forgets a key made here and not yet written; false when full is not such a key or has
  // sub keys of its own.
  bool DropPending(const std::vector<std::string>& full) const {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return SameKeyPath(p, full); });
    if (it == pending.end()) return false;
    for (const auto& p : pending)
      if (p.size() > full.size() && std::equal(full.begin(), full.end(), p.begin(), RegNamesEqual)) return false;
    if (platform::Ok(LoadStoredLocked()) && Resolve(stored.get(), full)) return false;
    pending.erase(it);
    return true;
  }

  bool IsAdministrator() const {
    // A machine in memory belongs to the process that made it.
    return rights == RegistryRights::kOwner || memory || machine::IsAdministrator(paths);
  }

 private:
  Error LoadStoredLocked() const {
    if (memory) {
      if (stored && memoryParsed == *memory) return Error::kSuccess;
      auto root = std::make_shared<RegKeyNode>();
      if (!ParseRegistryText(*memory, root.get(), nullptr)) return Error::kGenFailure;
      memoryParsed = *memory;
      stored = std::move(root);
      return Error::kSuccess;
    }
    if (!file.Refresh(paths.Registry(), kRegistryFileLimit, true)) return Error::kGenFailure;
    // No file yet is an empty registry; a machine folder that is not there is an error.
    if (!file.present() && !FileExists(paths.root)) return Error::kPathNotFound;
    if (stored && parsedVersion == file.version()) return Error::kSuccess;
    auto root = std::make_shared<RegKeyNode>();
    if (!ParseRegistryText(file.text(), root.get(), nullptr)) return Error::kGenFailure;
    stored = std::move(root);
    parsedVersion = file.version();
    return Error::kSuccess;
  }

  static void AddPath(RegKeyNode* root, const std::vector<std::string>& path, bool* changed) {
    RegKeyNode* node = root;
    for (const std::string& c : path) {
      RegKeyNode* next = node->FindSubKey(c);
      if (!next) {
        next = node->AddSubKey(c);
        *changed = true;
      }
      node = next;
    }
  }

  void ApplyPendingLocked(RegKeyNode* root) const {
    bool changed = false;
    for (const auto& path : pending) AddPath(root, path, &changed);
  }

  // What writing the registry takes, asked of the system without writing: the folder (for
  // the new file and its rename), its run folder and the lock file.
  bool Writable() const {
    if (FileExists(paths.Registry()) && !MayWrite(paths.Registry())) return false;
    if (!MayWrite(paths.root)) return false;
    if (FileExists(paths.RunDir()) && !MayWrite(paths.RunDir())) return false;
    const std::string lockFile = paths.RunDir() + "/registry.lock";
    return !FileExists(lockFile) || MayWrite(lockFile);
  }

  Error ModifyLocked(const std::function<Error(RegKeyNode*, bool*)>& change) const {
    if (memory) {
      if (Error e = LoadStoredLocked(); !platform::Ok(e)) return e;
      std::unique_ptr<RegKeyNode> root = CloneKey(*stored);
      bool changed = false;
      if (Error e = change(root.get(), &changed); !platform::Ok(e)) return e;
      if (changed) *memory = SerializeRegistryText(*root);
      return Error::kSuccess;
    }
    if (!FileExists(paths.root)) return Error::kPathNotFound;
    if (!MakeDirs(paths.RunDir())) return Error::kGenFailure;
    FileLock lock(paths.RunDir() + "/registry.lock", true);
    if (!lock.locked()) return Error::kGenFailure;
    if (Error e = LoadStoredLocked(); !platform::Ok(e)) return e;
    std::shared_ptr<RegKeyNode> root = CloneKey(*stored);
    bool changed = false;
    for (const auto& path : pending) AddPath(root.get(), path, &changed);
    if (Error e = change(root.get(), &changed); !platform::Ok(e)) return e;
    // A change that leaves the text as it was is not written.
    std::string text = SerializeRegistryText(*root);
    if (changed && text != file.text()) {
      if (!WriteTextFileAtomic(paths.Registry(), text)) return Error::kGenFailure;
      file.Wrote(std::move(text));
      stored = std::move(root);
      parsedVersion = file.version();
    }
    pending.clear();
    return Error::kSuccess;
  }
};

namespace {

constexpr uint32_t kWriteRights = platform::kKeySetValue | platform::kKeyCreateSubKey;

class RegistryKey : public platform::IRegKey {
 public:
  RegistryKey(std::shared_ptr<const RegistryStore::Context> context, std::vector<std::string> path, uint32_t access)
      : context_(std::move(context)), path_(std::move(path)), access_(access) {}

  Error OpenSubKey(std::string_view sub, uint32_t access, std::unique_ptr<platform::IRegKey>* out) override {
    std::vector<std::string> full;
    if (Error e = Extend(sub, &full); !platform::Ok(e)) return e;
    return OpenExisting(context_, std::move(full), access, out);
  }

  Error CreateSubKey(std::string_view sub, uint32_t access, std::unique_ptr<platform::IRegKey>* out) override {
    std::vector<std::string> full;
    if (Error e = Extend(sub, &full); !platform::Ok(e)) return e;
    // An existing key only needs opening, which a reader may do without the write lock.
    Error e = OpenExisting(context_, full, access, out);
    if (e != Error::kFileNotFound) return e;
    if ((access & kWriteRights) && !context_->IsAdministrator()) return Error::kAccessDenied;
    std::shared_ptr<const RegKeyNode> root;
    if (e = context_->Snapshot(&root); !platform::Ok(e)) return e;
    const RegKeyNode* node = Resolve(root.get(), path_);
    if (!node) return Error::kFileNotFound;
    std::vector<std::vector<std::string>> made;
    for (size_t i = path_.size(); i < full.size(); ++i) {
      if (node && (node = node->FindSubKey(full[i]))) continue;
      // Making a key needs the create right on the handle it is made through.
      if (!(access_ & platform::kKeyCreateSubKey) || !context_->IsAdministrator()) return Error::kAccessDenied;
      made.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    e = made.empty() ? Error::kSuccess : context_->DeferCreate(std::move(made));
    if (!platform::Ok(e)) return e;
    if (out) *out = std::make_unique<RegistryKey>(context_, std::move(full), access);
    return Error::kSuccess;
  }

  Error DeleteSubKey(std::string_view sub) override {
    std::vector<std::string> full;
    if (Error e = Extend(sub, &full); !platform::Ok(e)) return e;
    if (full.size() == path_.size()) return Error::kInvalidParameter;
    if (!context_->IsAdministrator()) return Error::kAccessDenied;
    if (context_->DropPending(full)) return Error::kSuccess;
    return context_->Modify([&](RegKeyNode* root, bool* changed) {
      std::vector<std::string> parentPath(full.begin(), full.end() - 1);
      RegKeyNode* parent = Resolve(root, parentPath);
      RegKeyNode* target = parent ? parent->FindSubKey(full.back()) : nullptr;
      if (!target) return Error::kFileNotFound;
      if (!target->subKeys.empty()) return Error::kAccessDenied;
      auto& subs = parent->subKeys;
      subs.erase(std::find_if(subs.begin(), subs.end(), [&](const auto& k) { return k.get() == target; }));
      *changed = true;
      return Error::kSuccess;
    });
  }

  Error QueryValue(std::string_view name, uint32_t maxBytes, uint32_t* type, std::vector<uint8_t>* data) override {
    if (!(access_ & platform::kKeyQueryValue)) return Error::kAccessDenied;
    std::shared_ptr<const RegKeyNode> root;
    if (Error e = context_->Snapshot(&root); !platform::Ok(e)) return e;
    const RegKeyNode* node = Resolve(root.get(), path_);
    const RegValue* value = node ? node->FindValue(name) : nullptr;
    if (!value) return Error::kFileNotFound;
    if (type) *type = value->type;
    if (value->data.size() > maxBytes) {
      if (data) data->assign(value->data.size(), 0);
      return Error::kInsufficientBuffer;
    }
    if (data) *data = value->data;
    return Error::kSuccess;
  }

  Error SetValue(std::string_view name, uint32_t type, const void* data, uint32_t bytes) override {
    if (!(access_ & platform::kKeySetValue)) return Error::kAccessDenied;
    if (bytes && !data) return Error::kInvalidParameter;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return context_->Modify([&](RegKeyNode* root, bool* changed) {
      RegKeyNode* node = Resolve(root, path_);
      if (!node) return Error::kFileNotFound;
      RegValue* value = node->FindValue(name);
      if (!value) {
        node->values.push_back(RegValue{std::string(name), 0, {}});
        value = &node->values.back();
      }
      value->type = type;
      value->data.assign(p, p + bytes);
      *changed = true;
      return Error::kSuccess;
    });
  }

  Error EnumSubKeys(std::vector<std::string>* names) override {
    if (!(access_ & platform::kKeyEnumerateSubKeys)) return Error::kAccessDenied;
    std::shared_ptr<const RegKeyNode> root;
    if (Error e = context_->Snapshot(&root); !platform::Ok(e)) return e;
    const RegKeyNode* node = Resolve(root.get(), path_);
    if (!node) return Error::kFileNotFound;
    names->clear();
    for (const auto& sub : node->subKeys) names->push_back(sub->name);
    return Error::kSuccess;
  }

  static Error OpenExisting(const std::shared_ptr<const RegistryStore::Context>& context, std::vector<std::string> path,
                            uint32_t access, std::unique_ptr<platform::IRegKey>* out) {
    std::shared_ptr<const RegKeyNode> root;
    if (Error e = context->Snapshot(&root); !platform::Ok(e)) return e;
    if (!Resolve(root.get(), path)) return Error::kFileNotFound;
    if ((access & kWriteRights) && !context->IsAdministrator()) return Error::kAccessDenied;
    if (out) *out = std::make_unique<RegistryKey>(context, std::move(path), access);
    return Error::kSuccess;
  }

 private:
  Error Extend(std::string_view sub, std::vector<std::string>* full) const {
    std::vector<std::string> parts;
    if (Error e = SplitKeyPath(sub, &parts); !platform::Ok(e)) return e;
    *full = path_;
    full->insert(full->end(), parts.begin(), parts.end());
    return Error::kSuccess;
  }

  std::shared_ptr<const RegistryStore::Context> context_;
  std::vector<std::string> path_;
  uint32_t access_;
};

}  // namespace

RegistryStore::RegistryStore(const MachinePaths& paths, RegistryRights rights)
    : context_(std::make_shared<Context>(paths, rights, nullptr)) {}

RegistryStore::RegistryStore()
    : context_(std::make_shared<Context>(MachinePaths{}, RegistryRights::kOwner, std::make_shared<std::string>())) {}

RegistryStore::~RegistryStore() = default;

Error RegistryStore::OpenMachineKey(std::string_view path, uint32_t access, std::unique_ptr<platform::IRegKey>* out) {
  std::vector<std::string> parts;
  if (Error e = SplitKeyPath(path, &parts); !platform::Ok(e)) return e;
  return RegistryKey::OpenExisting(context_, std::move(parts), access, out);
}

Error RegistryStore::Load(RegKeyNode* root) { return context_->Load(root); }

std::unique_ptr<platform::IRegistry> MakeRegistry(const MachinePaths& paths) {
  return std::make_unique<RegistryStore>(paths, RegistryRights::kMachineList);
}

bool InstallDriverKey(const MachinePaths& paths, std::string* error) {
  RegistryStore store(paths, RegistryRights::kOwner);
  return InstallDriverKey(store, error);
}

bool WriteDriveLetters(platform::IRegistry& registry, int drive, std::string_view letters) {
  // The access the driver's settings are written with; the service key must exist already.
  constexpr uint32_t kAccess = platform::kKeyRead | platform::kKeySetValue | platform::kKeyCreateSubKey;
  std::unique_ptr<platform::IRegKey> service, key;
  Error e = registry.OpenMachineKey("SYSTEM\\CurrentControlSet\\Services\\Pelordrv", kAccess, &service);
  if (platform::Ok(e)) e = service->CreateSubKey("Parameters\\Mo" + std::to_string(drive), kAccess, &key);
  const uint32_t count = static_cast<uint32_t>(letters.size());
  const uint8_t b[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                        static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  if (platform::Ok(e)) e = key->SetValue("Number of letter", platform::kRegDword, b, 4);
  const std::string text(letters);
  if (platform::Ok(e))
    e = key->SetValue("Drive letter", platform::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  return platform::Ok(e);
}

bool InstallDriverKey(RegistryStore& store, std::string* error) {
  std::unique_ptr<platform::IRegKey> root, service;
  Error e = store.OpenMachineKey("", platform::kKeyAllAccess, &root);
  if (platform::Ok(e))
    e = root->CreateSubKey("SYSTEM\\CurrentControlSet\\Services\\Pelordrv", platform::kKeyAllAccess, &service);
  auto setDword = [&](const char* name, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    if (platform::Ok(e)) e = service->SetValue(name, platform::kRegDword, b, 4);
  };
  auto setString = [&](const char* name, uint32_t type, std::string_view s) {
    std::string z(s);
    if (platform::Ok(e)) e = service->SetValue(name, type, z.c_str(), static_cast<uint32_t>(z.size() + 1));
  };
  // A kernel-mode class driver started by the system loader, as the setup script leaves it.
  setDword("Type", 1);
  setDword("Start", 1);
  setDword("ErrorControl", 1);
  setString("Group", platform::kRegSz, "SCSI Class");
  setString("ImagePath", kRegExpandSz, "System32\\drivers\\Pelordrv.sys");
  if (!platform::Ok(e)) {
    if (error) *error = std::string("cannot install the driver's service key: ") + platform::ErrorName(e);
    return false;
  }
  return true;
}

}  // namespace machine
