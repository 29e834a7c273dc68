#include "support/fake_dos_table.h"

#include <algorithm>
#include <cctype>

namespace testsupport {

using platform::Error;

std::string FakeDosTable::Key(std::string_view name) {
  std::string k(name);
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

Error FakeDosTable::Query(std::string_view name, std::string* target) {
  auto it = names_.find(Key(name));
  if (it == names_.end()) return Error::kFileNotFound;
  *target = it->second.front();
  return Error::kSuccess;
}

Error FakeDosTable::QueryAll(std::string_view name, std::vector<std::string>* targets) {
  auto it = names_.find(Key(name));
  if (it == names_.end()) return Error::kFileNotFound;
  *targets = it->second;
  return Error::kSuccess;
}

Error FakeDosTable::Define(std::string_view name, std::string_view rawTarget) {
  auto& targets = names_[Key(name)];
  targets.insert(targets.begin(), std::string(rawTarget));
  return Error::kSuccess;
}

Error FakeDosTable::Remove(std::string_view name, std::string_view exactTarget) {
  auto it = names_.find(Key(name));
  if (it == names_.end()) return Error::kFileNotFound;
  auto t = std::find(it->second.begin(), it->second.end(), exactTarget);
  if (t == it->second.end()) return Error::kFileNotFound;
  it->second.erase(t);
  if (it->second.empty()) names_.erase(it);
  return Error::kSuccess;
}

void FakeDosTable::Forget(std::string_view name) { names_.erase(Key(name)); }

}  // namespace testsupport
