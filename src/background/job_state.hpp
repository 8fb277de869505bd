#pragma once
// The record of one background job as `jobs/<jobId>/state.json` holds it, with its nested
// records, the reader (keys in any order, a repeated key refused, unknown keys skipped, wrong
// types refused) and the writer (pretty JSON, declared key order, optional keys left out when
// unset, one newline at the end). Reading a written file and writing it again gives the same
// bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace tavik::background {

enum class JobStatus : std::uint8_t { Queued, Running, NeedsInput, Idle, Succeeded, Failed, Stopped };

// "queued", "running", "needs_input", "idle", "succeeded", "failed", "stopped".
std::string_view job_status_name(JobStatus status);
std::optional<JobStatus> job_status_from_name(std::string_view name);
// queued, running, needs_input.
bool is_active(JobStatus status);
// succeeded, failed, stopped.
bool is_finished(JobStatus status);

struct RuntimeFields {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::vector<std::string> channels;
  std::vector<std::string> development_channels;
  std::optional<std::string> provider_format;
  std::optional<std::string> ui_mode;
  std::optional<std::string> effort_level;
  std::optional<std::string> permission_mode;
  std::vector<std::string> settings;
  std::vector<std::string> add_dirs;
  std::vector<std::string> plugin_dirs;
  std::vector<std::string> mcp_configs;
  bool strict_mcp_config = false;
  // TAVIK_ALLOW_RULES and TAVIK_DENY_RULES (by name) as the command that made the job had them;
  // an unset one is absent. None (a job of an older version): the worker's own environment.
  std::optional<std::map<std::string, std::string>> rule_variables;
  friend bool operator==(const RuntimeFields&, const RuntimeFields&) = default;
};

struct ImageAttachment {
  std::uint32_t id = 0;
  std::string data;
  std::string media_type;
  std::optional<std::string> filename;
  std::optional<std::string> source_path;
  friend bool operator==(const ImageAttachment&, const ImageAttachment&) = default;
};

struct PullRequestStatus {
  std::string url;
  std::string owner;
  std::string repo;
  std::uint64_t number = 0;
  std::optional<std::string> dot;  // waiting, ready, merged, inactive
  std::optional<std::string> state;
  std::optional<std::string> merge_state;
  std::optional<std::string> review_decision;
  std::optional<std::string> checks_summary;
  std::optional<std::string> error;
  std::uint64_t updated_at_ms = 0;
  friend bool operator==(const PullRequestStatus&, const PullRequestStatus&) = default;
};

struct PermissionOptionSnapshot {
  std::string option_id;
  std::string label;
  std::string kind;  // written as AllowOnce, AllowAlways, RejectOnce or RejectAlways; read as any text
  friend bool operator==(const PermissionOptionSnapshot&, const PermissionOptionSnapshot&) = default;
};

struct PermissionQuerySnapshot {
  std::uint64_t query_id = 0;
  std::optional<std::string> tool;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> session_id;
  std::vector<PermissionOptionSnapshot> options;
  friend bool operator==(const PermissionQuerySnapshot&, const PermissionQuerySnapshot&) = default;
};

struct JobState {
  std::string job_id;
  std::optional<std::string> session_id;
  std::string cwd;
  std::string prompt;
  bool resume_only = false;
  std::vector<ImageAttachment> prompt_images;
  std::optional<std::string> pending_prompt;
  // Pasted with the prompts that make up `pending_prompt` (prompts queued behind a turn that was
  // moved here); they go with it, as `prompt_images` go with `prompt`. Readers that do not know
  // the key skip it.
  std::vector<ImageAttachment> pending_prompt_images;
  std::optional<std::uint16_t> ipc_port;
  std::optional<std::string> ipc_token;
  std::string name;
  bool pinned = false;
  std::int64_t sort_order = 0;
  std::optional<std::string> agent_type;
  JobStatus status = JobStatus::Queued;
  std::optional<std::uint32_t> pid;
  // When `pid` was started, in clock ticks after boot (/proc/<pid>/stat): a pid the kernel has
  // handed to another process since then does not match, and is never signalled as the worker.
  std::optional<std::uint64_t> pid_start_ticks;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::uint64_t> completed_at_ms;
  RuntimeFields runtime;
  std::optional<std::string> worktree_path;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
  std::optional<std::string> summary;
  std::optional<std::uint64_t> summary_updated_at_ms;
  std::vector<PullRequestStatus> pull_requests;
  std::optional<PermissionQuerySnapshot> pending_permission;
  std::uint64_t event_count = 0;
  friend bool operator==(const JobState&, const JobState&) = default;
};

// The record from the bytes of `state.json`; the error carries the line and column.
Result<JobState> parse_job_state(std::string_view text);
// The written form, ending at the closing brace with no newline after it (the form stored records
// and other readers of them have); the reader takes it with or without a final newline.
std::string serialize_job_state(const JobState& state);

json::OrderedValue runtime_fields_json(const RuntimeFields& runtime);

// Readers, found by argument-dependent lookup from records that hold these.
json::ReadStatus read_json(const json::Node& n, JobStatus& out);
json::ReadStatus read_json(const json::Node& n, JobState& out);

}  // namespace tavik::background
