/*
 * Turns a client permission request into the two records a job keeps of it: a snapshot in the
 * job's state and the data of an event. record_permission_question writes the state first and
 * appends the event only when that write succeeded. Both records take their option kinds from
 * job_option_kind_name, so they agree on the names.
 */
#include "background/permission_question.hpp"

#include <string>

#include "background/job_events.hpp"
#include "background/job_store.hpp"

namespace tavik::background {

std::string_view job_option_kind_name(permissions::PermissionOptionKind kind) {
  switch (kind) {
    case permissions::PermissionOptionKind::AllowOnce:
      return "AllowOnce";
    case permissions::PermissionOptionKind::AllowAlways:
      return "AllowAlways";
    case permissions::PermissionOptionKind::RejectOnce:
      return "RejectOnce";
    case permissions::PermissionOptionKind::RejectAlways:
      return "RejectAlways";
  }
  // Reached only by a value outside the enumeration, which is then recorded as a one-time
  // rejection rather than as any kind of permission.
  return "RejectOnce";
}

PermissionQuerySnapshot permission_snapshot(const permissions::ClientPermissionRequest& request,
                                            std::uint64_t query_id) {
  PermissionQuerySnapshot snap;
  snap.query_id = query_id;
  for (const auto& o : request.options)
    snap.options.push_back({o.id, o.label, std::string(job_option_kind_name(o.kind))});
  snap.tool = request.tool_name;
  snap.tool_call_id = request.tool_call_id;
  snap.session_id = request.session_id;
  return snap;
}

json::Value permission_requested_data(const permissions::ClientPermissionRequest& request, std::uint64_t query_id) {
  json::Value options = json::Value::array();
  for (const auto& o : request.options) {
    options.push_back(
        json::Value{{"kind", std::string(job_option_kind_name(o.kind))}, {"label", o.label}, {"optionId", o.id}});
  }
  // A request without tool input still gets the `toolInput` key, holding a default json::Value, so
  // the event has the same six keys each time.
  return json::Value{{"options", options},          {"queryId", query_id},
                     {"sessionId", request.session_id}, {"tool", request.tool_name},
                     {"toolCallId", request.tool_call_id},
                     {"toolInput", request.tool_input ? *request.tool_input : json::Value()}};
}

Status record_permission_question(const std::filesystem::path& config_dir, std::string_view job_id,
                                  const permissions::ClientPermissionRequest& request, std::uint64_t query_id) {
  const PermissionQuerySnapshot snap = permission_snapshot(request, query_id);
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // A job the user stopped stays stopped; its turn is being ended.
    if (s.status == JobStatus::Stopped) return s;
    s.pending_permission = snap;
    s.status = JobStatus::NeedsInput;
    s.summary = "needs input: allow " + snap.tool.value_or("") + "?";
    // With no time set, the first progress line after the job runs again replaces the question at
    // once instead of waiting out the quiet spell.
    s.summary_updated_at_ms.reset();
    s.updated_at_ms = now_unix_ms();
    return s;
  });
  if (!written) return std::move(written).error();
  // A stopped job comes through here too: its state is returned unchanged, which is no error, so
  // the question is still logged.
  return append_job_event(config_dir, job_id, "permission_requested", permission_requested_data(request, query_id));
}

}  // namespace tavik::background
