#pragma once
// The files a workflow run leaves under the projects directory of the configuration directory:
//
//   {projects}/{session}/workflows/{name}_{run}.js                 the script as it runs
//   {projects}/{session}/workflows/{run}.json                      the snapshot, when it ends
//   {projects}/{session}/subagents/workflows/{run}/journal.jsonl   one line per agent-call event
//
// The journal is only appended to (one write per line), so a run killed at any moment leaves
// every finished call's result readable; a run started again under the same run id replays them.
// Session ids and run ids become path components and are checked as exactly one ordinary
// component first.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "workflow/meta.hpp"

namespace tavik::workflow {

using Path = std::filesystem::path;

// Nothing when `id` is one ordinary path component (not empty, no separator, not "." or "..",
// no NUL), else the refusal naming what it is (`what` is "run id" or "session id").
std::optional<std::string> path_component_error(std::string_view id, std::string_view what);

Path session_workflows_dir(const Path& projects, std::string_view session_id);
Path run_transcript_dir(const Path& projects, std::string_view session_id, std::string_view run_id);

// ASCII letters, digits and '-' kept, every other character one '_'; "inline" when empty.
std::string sanitize_script_name(std::string_view name);

// Writes the script copy `{dir}/{name}_{run}.js` (replacing one of that name); its path.
Result<Path> persist_script(const Path& dir, std::string_view name, std::string_view run_id,
                                std::string_view script);

// Appends one record (compact, keys sorted) and a line feed in one write.
Status append_journal_record(const Path& journal, const json::Value& record);

// Call key -> the last "result" record of that key. A missing or unreadable journal is empty.
std::map<std::string, json::Value> load_journal_results(const Path& journal);

// What the snapshot of a run records.
struct SnapshotFacts {
  std::string run_id;
  std::string task_id;
  std::string script;
  Path script_path;
  Path transcript_dir;
  json::Value args;  // null when absent
  WorkflowMeta meta;
};

// Writes `{run}.json` beside the persisted script: pretty JSON, keys sorted.
Status write_snapshot(const SnapshotFacts& facts, std::string_view status, const std::optional<json::Value>& result,
                      const std::optional<std::string>& error);

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t unix_ms();

}  // namespace tavik::workflow
