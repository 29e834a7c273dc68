#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

// The system's DOS device table. Names compare without regard to case ("e:" is "E:").
// A name may carry several targets; the newest definition comes first.
class IDosDevices {
 public:
  virtual ~IDosDevices() = default;
  // First target of name; kFileNotFound when the name is not defined.
  virtual Error Query(std::string_view name, std::string* target) = 0;
  // All targets of name, newest first.
  virtual Error QueryAll(std::string_view name, std::vector<std::string>* targets) = 0;
  // The first target of each name, empty for a name that is not defined: one look at the
  // table for many names, where Query would look once per name.
  virtual Error QueryEach(const std::vector<std::string>& names, std::vector<std::string>* targets) {
    targets->assign(names.size(), std::string());
    for (size_t i = 0; i < names.size(); ++i) {
      Error e = Query(names[i], &(*targets)[i]);
      if (e != Error::kSuccess && e != Error::kFileNotFound) return e;
    }
    return Error::kSuccess;
  }
  // DefineDosDevice with DDD_RAW_TARGET_PATH.
  virtual Error Define(std::string_view name, std::string_view rawTarget) = 0;
  // DefineDosDevice with DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE:
  // removes exactly that name-and-target pair; kFileNotFound when there is no such pair.
  virtual Error Remove(std::string_view name, std::string_view exactTarget) = 0;
};

}  // namespace platform
