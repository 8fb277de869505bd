/*
 * Converts a job's record between its JSON text and `JobState`, in both directions. Reading starts
 * at `parse_job_state` and descends through the `read_json` overloads for the nested types;
 * writing starts at `serialize_job_state`, which builds an ordered object key by key. The two
 * sides are kept in step by hand: the same key names, the same order, and a key that reading
 * requires is written unconditionally. The status table is shared by both, so a status is stored
 * under the name it is read by.
 */
#include "background/job_state.hpp"

#include "platform/json/reader.hpp"

namespace tavik::background {
namespace {

// Used in both directions, for reading a status and for naming it. These texts are what records on
// disk hold, so changing one means that records already stored with the old text no longer match.
constexpr json::EnumEntry<JobStatus> kStatusEntries[] = {
    {JobStatus::Queued, "queued"},       {JobStatus::Running, "running"},     {JobStatus::NeedsInput, "needs_input"},
    {JobStatus::Idle, "idle"},           {JobStatus::Succeeded, "succeeded"}, {JobStatus::Failed, "failed"},
    {JobStatus::Stopped, "stopped"},
};
constexpr auto kStatuses = json::enum_table(kStatusEntries);

// Exists to check a pull request's `dot` against a fixed set of names. The record itself keeps the
// name as text, so no value of this enum leaves the reading step.
enum class Dot : std::uint8_t { Waiting, Ready, Merged, Inactive };
constexpr json::EnumEntry<Dot> kDotEntries[] = {
    {Dot::Waiting, "waiting"}, {Dot::Ready, "ready"}, {Dot::Merged, "merged"}, {Dot::Inactive, "inactive"}};
constexpr auto kDots = json::enum_table(kDotEntries);

// A text that must be one of a fixed set of names (kept as text in the record).
template <class E, std::size_t N>
std::function<json::ReadStatus(const json::Node&)> named(std::string& target, const json::EnumTable<E, N>& table) {
  return [&target, &table](const json::Node& n) {
    E value{};
    json::ReadStatus st = json::read_enum(n, value, table);
    if (st) target = std::string(table.name(value));
    return st;
  };
}

template <class E, std::size_t N>
std::function<json::ReadStatus(const json::Node&)> named_opt(std::optional<std::string>& target,
                                                             const json::EnumTable<E, N>& table) {
  // The returned reader keeps references to the target and the table, so both must outlive its
  // use; here the target is a field of the record being filled and the table has static lifetime.
  return [&target, &table](const json::Node& n) -> json::ReadStatus {
    // An explicit null is accepted and clears the target, so it reads as no value instead of as a
    // bad name.
    if (n->is_null()) {
      target.reset();
      return {};
    }
    E value{};
    json::ReadStatus st = json::read_enum(n, value, table);
    // The target is assigned after the name has been recognised, so a failed read leaves it as it
    // was.
    if (st) target = std::string(table.name(value));
    return st;
  };
}

using P = json::Record::Presence;

}  // namespace

json::ReadStatus read_json(const json::Node& n, JobStatus& out) { return json::read_enum(n, out, kStatuses); }

json::ReadStatus read_json(const json::Node& n, RuntimeFields& out) {
  // Both an object and an array are let through, here and in the record readers below. An array
  // carries no key names, so its values are matched by position, which makes the order of the
  // calls that follow part of the format.
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundRuntimeFields");
  json::Record r(n, "struct BackgroundRuntimeFields");
  r.defaulted("provider", out.provider)
      .defaulted("model", out.model)
      .defaulted("channels", out.channels)
      .defaulted("developmentChannels", out.development_channels)
      .defaulted("providerFormat", out.provider_format)
      .defaulted("uiMode", out.ui_mode)
      .defaulted("effortLevel", out.effort_level)
      .defaulted("permissionMode", out.permission_mode)
      .defaulted("settings", out.settings)
      .defaulted("addDirs", out.add_dirs)
      .defaulted("pluginDirs", out.plugin_dirs)
      .defaulted("mcpConfigs", out.mcp_configs)
      .defaulted("strictMcpConfig", out.strict_mcp_config);
  // Read only by name: the array form holds the thirteen launch settings.
  if (n->is_object()) r.defaulted("ruleVariables", out.rule_variables);
  return r.finish();
}

json::ReadStatus read_json(const json::Node& n, ImageAttachment& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundImageAttachment");
  return json::Record(n, "struct BackgroundImageAttachment")
      .required("id", out.id)
      .required("data", out.data)
      .required("mediaType", out.media_type)
      .defaulted("filename", out.filename)
      .defaulted("sourcePath", out.source_path)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, PullRequestStatus& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundPullRequestStatus");
  // The calls split the keys in two: the ones that identify the pull request and its update time
  // must be present, while what was learned about its state may be missing. The writer follows the
  // same split.
  return json::Record(n, "struct BackgroundPullRequestStatus")
      .required("url", out.url)
      .required("owner", out.owner)
      .required("repo", out.repo)
      .required("number", out.number)
      .field("dot", P::kDefaulted, named_opt(out.dot, kDots))
      .defaulted("state", out.state)
      .defaulted("mergeState", out.merge_state)
      .defaulted("reviewDecision", out.review_decision)
      .defaulted("checksSummary", out.checks_summary)
      .defaulted("error", out.error)
      .required("updatedAtMs", out.updated_at_ms)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, PermissionOptionSnapshot& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundPermissionOptionSnapshot");
  return json::Record(n, "struct BackgroundPermissionOptionSnapshot")
      .required("optionId", out.option_id)
      .required("label", out.label)
      // Held as free text: a record written by another version, with a kind this one does not
      // name, must still read so its question can be shown and answered.
      .required("kind", out.kind)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, PermissionQuerySnapshot& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundPermissionQuerySnapshot");
  // The query id and the options are required, since a question cannot be answered without them.
  // The tool, call and session are details that a question may lack.
  return json::Record(n, "struct BackgroundPermissionQuerySnapshot")
      .required("queryId", out.query_id)
      .defaulted("tool", out.tool)
      .defaulted("toolCallId", out.tool_call_id)
      .defaulted("sessionId", out.session_id)
      .required("options", out.options)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, JobState& out) {
  if (!n->is_object() && !n->is_array()) return json::invalid_type(n, "struct BackgroundJobState");
  // The array form holds the values of the record's 28 keys in their order; the two keys kept
  // beside them (the queued prompt's images, the worker's start time) are read only by name, so
  // an array written by anyone else lines up.
  const bool keyed = n->is_object();
  // A key added in the middle of this chain would shift the values after it in the array form.
  // That is why the two later keys are registered under `keyed`, each at the place where the
  // writer puts it.
  json::Record r(n, "struct BackgroundJobState");
  r.required("jobId", out.job_id)
      .defaulted("sessionId", out.session_id)
      .required("cwd", out.cwd)
      .required("prompt", out.prompt)
      .defaulted("resumeOnly", out.resume_only)
      .defaulted("promptImages", out.prompt_images)
      .defaulted("pendingPrompt", out.pending_prompt);
  // Skipped for an array: there the value after the pending prompt is the port, and registering
  // this key would take the port for a list of images.
  if (keyed) r.defaulted("pendingPromptImages", out.pending_prompt_images);
  r.defaulted("ipcPort", out.ipc_port)
      .defaulted("ipcToken", out.ipc_token)
      .required("name", out.name)
      .defaulted("pinned", out.pinned)
      .defaulted("sortOrder", out.sort_order)
      .defaulted("agentType", out.agent_type)
      .required("status", out.status)
      .defaulted("pid", out.pid);
  // Goes with `pid`: `load_job_reconciled` passes both to the liveness check, and compares both
  // again under the lock before it marks the job failed.
  if (keyed) r.defaulted("pidStartTicks", out.pid_start_ticks);
  r.required("createdAtMs", out.created_at_ms)
      .required("updatedAtMs", out.updated_at_ms)
      .defaulted("startedAtMs", out.started_at_ms)
      .defaulted("completedAtMs", out.completed_at_ms)
      .required("runtime", out.runtime)
      .defaulted("worktreePath", out.worktree_path)
      .defaulted("exitCode", out.exit_code)
      .defaulted("error", out.error)
      .defaulted("summary", out.summary)
      .defaulted("summaryUpdatedAtMs", out.summary_updated_at_ms)
      .defaulted("pullRequests", out.pull_requests)
      .defaulted("pendingPermission", out.pending_permission)
      .defaulted("eventCount", out.event_count);
  return r.finish();
}

std::string_view job_status_name(JobStatus status) { return kStatuses.name(status); }
std::optional<JobStatus> job_status_from_name(std::string_view name) { return kStatuses.find(name); }

// `Idle` belongs to neither this group nor the next, so "not active" does not mean "finished".
// Code that needs one of the two must ask for that one and not negate the other.
bool is_active(JobStatus s) { return s == JobStatus::Queued || s == JobStatus::Running || s == JobStatus::NeedsInput; }
bool is_finished(JobStatus s) { return s == JobStatus::Succeeded || s == JobStatus::Failed || s == JobStatus::Stopped; }

// Nested values such as the runtime fields, images and pull requests are read by their own
// overloads above, so an error in one of them can fail the whole record.
Result<JobState> parse_job_state(std::string_view text) { return json::read_text<JobState>(text); }

namespace {

json::OrderedValue list_json(const std::vector<std::string>& list) {
  json::OrderedValue a = json::OrderedValue::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

// Serves both the prompt's images and the queued prompt's. The three keys set directly are the
// ones the image reader requires.
json::OrderedValue images_json(const std::vector<ImageAttachment>& list) {
  json::OrderedValue images = json::OrderedValue::array();
  for (const auto& i : list) {
    json::OrderedValue im = json::OrderedValue::object();
    im["id"] = i.id;
    im["data"] = i.data;
    im["mediaType"] = i.media_type;
    json::set_if(im, "filename", i.filename);
    json::set_if(im, "sourcePath", i.source_path);
    images.push_back(std::move(im));
  }
  return images;
}

// Gives an explicit null for a missing text, for keys that are to stay visible in the record even
// when they have no value.
json::OrderedValue nullable(const std::optional<std::string>& v) { return v ? json::OrderedValue(*v) : json::OrderedValue(); }

}  // namespace

// Empty lists and a false flag are left out. The reader treats those keys as defaulted, so an
// absent one comes back as the empty list or false, and a job started without options has a short
// `runtime` object.
json::OrderedValue runtime_fields_json(const RuntimeFields& r) {
  json::OrderedValue o = json::OrderedValue::object();
  json::set_if(o, "provider", r.provider);
  json::set_if(o, "model", r.model);
  if (!r.channels.empty()) o["channels"] = list_json(r.channels);
  if (!r.development_channels.empty()) o["developmentChannels"] = list_json(r.development_channels);
  json::set_if(o, "providerFormat", r.provider_format);
  json::set_if(o, "uiMode", r.ui_mode);
  json::set_if(o, "effortLevel", r.effort_level);
  json::set_if(o, "permissionMode", r.permission_mode);
  if (!r.settings.empty()) o["settings"] = list_json(r.settings);
  if (!r.add_dirs.empty()) o["addDirs"] = list_json(r.add_dirs);
  if (!r.plugin_dirs.empty()) o["pluginDirs"] = list_json(r.plugin_dirs);
  if (!r.mcp_configs.empty()) o["mcpConfigs"] = list_json(r.mcp_configs);
  if (r.strict_mcp_config) o["strictMcpConfig"] = true;
  // The permission rules the submitting command was given in its environment go with the job, or
  // the worker (started by a supervisor with an environment of its own) would run without the
  // deny rules the user set. Empty is written too: it says the command had none, where an absent
  // key (a job of an older version) leaves the worker to its own environment.
  if (r.rule_variables) {
    // Made an object up front, so an empty map is written as `{}`. That keeps "no rules were set"
    // distinct from an unset field, which writes no key at all.
    json::OrderedValue variables = json::OrderedValue::object();
    for (const auto& [name, value] : *r.rule_variables) variables[name] = value;
    o["ruleVariables"] = std::move(variables);
  }
  return o;
}

// Keys go out in the order of the assignments, which is the order the reader registers them in. A
// new field needs a line here and one in `read_json`, at matching places; with just one of them
// the value is lost at the next read and write of the record.
std::string serialize_job_state(const JobState& s) {
  json::OrderedValue o = json::OrderedValue::object();
  o["jobId"] = s.job_id;
  json::set_if(o, "sessionId", s.session_id);
  o["cwd"] = s.cwd;
  o["prompt"] = s.prompt;
  // Written when true; an absent key reads back as false.
  if (s.resume_only) o["resumeOnly"] = true;
  if (!s.prompt_images.empty()) o["promptImages"] = images_json(s.prompt_images);
  json::set_if(o, "pendingPrompt", s.pending_prompt);
  if (!s.pending_prompt_images.empty()) o["pendingPromptImages"] = images_json(s.pending_prompt_images);
  json::set_if(o, "ipcPort", s.ipc_port);
  json::set_if(o, "ipcToken", s.ipc_token);
  o["name"] = s.name;
  // Pinned and place are written even at false and 0. A place of 0 has a meaning of its own: the
  // job was never ordered, and `list_jobs` sorts it by creation time.
  o["pinned"] = s.pinned;
  o["sortOrder"] = s.sort_order;
  json::set_if(o, "agentType", s.agent_type);
  o["status"] = std::string(job_status_name(s.status));
  json::set_if(o, "pid", s.pid);
  json::set_if(o, "pidStartTicks", s.pid_start_ticks);
  o["createdAtMs"] = s.created_at_ms;
  o["updatedAtMs"] = s.updated_at_ms;
  json::set_if(o, "startedAtMs", s.started_at_ms);
  json::set_if(o, "completedAtMs", s.completed_at_ms);
  // Written even when it comes out as `{}`, because the reader requires this key.
  o["runtime"] = runtime_fields_json(s.runtime);
  json::set_if(o, "worktreePath", s.worktree_path);
  json::set_if(o, "exitCode", s.exit_code);
  json::set_if(o, "error", s.error);
  json::set_if(o, "summary", s.summary);
  json::set_if(o, "summaryUpdatedAtMs", s.summary_updated_at_ms);
  // A job without pull requests gets no key instead of an empty array, and reads back as an empty
  // list.
  if (!s.pull_requests.empty()) {
    json::OrderedValue prs = json::OrderedValue::array();
    for (const auto& p : s.pull_requests) {
      json::OrderedValue pr = json::OrderedValue::object();
      pr["url"] = p.url;
      pr["owner"] = p.owner;
      pr["repo"] = p.repo;
      pr["number"] = p.number;
      json::set_if(pr, "dot", p.dot);
      json::set_if(pr, "state", p.state);
      json::set_if(pr, "mergeState", p.merge_state);
      json::set_if(pr, "reviewDecision", p.review_decision);
      json::set_if(pr, "checksSummary", p.checks_summary);
      json::set_if(pr, "error", p.error);
      pr["updatedAtMs"] = p.updated_at_ms;
      prs.push_back(std::move(pr));
    }
    o["pullRequests"] = std::move(prs);
  }
  // The presence of this key is what says a question is waiting: `job_log_status_lines` tests this
  // field and not the status.
  if (s.pending_permission) {
    const auto& q = *s.pending_permission;
    json::OrderedValue p = json::OrderedValue::object();
    p["queryId"] = q.query_id;
    // These three are written as null when unset, unlike the optional keys of the record around
    // them, which are left out.
    p["tool"] = nullable(q.tool);
    p["toolCallId"] = nullable(q.tool_call_id);
    p["sessionId"] = nullable(q.session_id);
    // Written even when empty, as the reader requires the key. The order must be kept: the user
    // answers with a number that counts positions in this list from 1, so reordering would make
    // the same number pick another option.
    json::OrderedValue options = json::OrderedValue::array();
    for (const auto& opt : q.options) {
      json::OrderedValue po = json::OrderedValue::object();
      po["optionId"] = opt.option_id;
      po["label"] = opt.label;
      po["kind"] = opt.kind;
      options.push_back(std::move(po));
    }
    p["options"] = std::move(options);
    o["pendingPermission"] = std::move(p);
  }
  // Holds the count as it was when this record was read or last raised. A writer that saves an old
  // copy would undo counts made since, so changes go through `mutate_job_state` or take the state
  // lock around the read and the write, as `touch_job_state_for_event` does.
  o["eventCount"] = s.event_count;
  // A line feed ends the file, as it ends the supervisor's roster and leases beside it.
  return json::dump_pretty(o) + "\n";
}

}  // namespace tavik::background
