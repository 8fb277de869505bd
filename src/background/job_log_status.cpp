#include "background/job_log_status.hpp"

#include "platform/json/json.hpp"

namespace tavik::background {

std::vector<std::string> job_log_status_lines(const JobState& state) {
  std::vector<std::string> out;
  if (state.pending_permission) {
    const PermissionQuerySnapshot& q = *state.pending_permission;
    json::Value options = json::Value::array();
    for (const auto& option : q.options) options.push_back(option.label);
    json::Value record{{"type", "permission_request"}};
    if (q.tool) record["tool"] = *q.tool;
    record["options"] = std::move(options);
    record["answer"] = "tavik permit " + state.job_id + " <number>";
    out.push_back(json::dump(record));
  }
  if (state.status == JobStatus::Failed) {
    json::Value record{{"type", "failed"}};
    if (state.error) record["error"] = *state.error;
    out.push_back(json::dump(record));
  }
  return out;
}

}  // namespace tavik::background
