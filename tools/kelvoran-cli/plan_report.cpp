/*
 * Turns a write plan and the record of a failed reflect into JSON. Each plan step becomes one
 * object in plan order, its wording made with the plan's sector size, and keys that do not apply
 * to a step's kind are left out. A failure is described separately and takes only the kind from
 * its step. Keys keep the order in which they are added, so moving an assignment changes the
 * output.
 */
#include "tools/kelvoran-cli/plan_report.h"

namespace cli {

using nlohmann::ordered_json;

namespace {

ordered_json StepJson(const WRITE_STEP& s, uint32_t bytesPerSector) {
  ordered_json j;
  j["kind"] = StepKindName(s.kind);
  if (s.kind == WriteStepKind::kTable) {
    j["table"] = s.table;
    j["changed"] = s.changed;
  }
  if (s.volume != 0) j["partition"] = s.volume;
  if (s.kind == WriteStepKind::kFormatVolume || s.kind == WriteStepKind::kSuperFloppy ||
      s.kind == WriteStepKind::kRelabel || s.kind == WriteStepKind::kSuperFloppyUpdate) {
    j["fileSystem"] = FileSystemName(s.fileSystem);
    j["label"] = s.label;
  }
  if (s.kind == WriteStepKind::kFormatVolume || s.kind == WriteStepKind::kSuperFloppy) j["quick"] = s.quick;
  j["ranges"] = ordered_json::array();
  for (const PLAN_RANGE& r : s.ranges) j["ranges"].push_back({{"first", r.first}, {"count", r.count}});
  j["text"] = DescribeStep(s, bytesPerSector);
  return j;
}

}  // namespace

ordered_json PlanJson(const WRITE_PLAN& plan) {
  ordered_json out = ordered_json::array();
  for (const WRITE_STEP& s : plan.steps) out.push_back(StepJson(s, plan.bytesPerSector));
  return out;
}

ordered_json ReflectFailureJson(const REFLECT_FAILURE& f) {
  // Null needs all three signs absent: a cause or a transfer with step -1 is still reported, only
  // without "kind".
  if (f.step < 0 && f.cause.empty() && f.transfer == REFLECT_FAILURE::Transfer::kNone) return nullptr;
  ordered_json j;
  j["step"] = f.step;
  if (f.step >= 0) j["kind"] = StepKindName(f.what.kind);
  if (f.transfer != REFLECT_FAILURE::Transfer::kNone) {
    j["transfer"] = f.transfer == REFLECT_FAILURE::Transfer::kWrite ? "write" : "read";
    j["sector"] = f.sector;
    j["count"] = f.count;
    j["error"] = platform::Code(f.error);
    j["errorName"] = platform::ErrorName(f.error);
  }
  if (!f.cause.empty()) j["cause"] = f.cause;
  j["text"] = ReflectFailureText(f);
  return j;
}

}  // namespace cli
