#pragma once
// A reflect's write plan and a failed reflect's step as kelvoran-cli prints them in JSON.
#include <nlohmann/json.hpp>

#include "media/write_plan.h"

namespace cli {

// [{"kind": "table", "changed": true, "ranges": [{"first": 0, "count": 1}], "text": "..."}, ...]
nlohmann::ordered_json PlanJson(const WRITE_PLAN& plan);
// {"step": 1, "kind": "format", "text": "...", "transfer": "write", "sector": 0, "count": 1,
//  "error": 29, "errorName": "write fault", "cause": "...", "message": "..."}; null when nothing failed.
nlohmann::ordered_json ReflectFailureJson(const REFLECT_FAILURE& failure);

}  // namespace cli
