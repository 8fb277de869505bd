#pragma once
// The counts of one collapsed group of look-only tool uses, filled one tool use at a time and
// finished into the record the activity line is written from. Lives for one drawing of a group.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/collapse_kind.hpp"

namespace tavik::messages::collapse_grouping {

// A running shell command's progress so far.
struct ShellProgress {
  std::uint64_t elapsed_seconds = 0;
  std::uint64_t line_count = 0;
};

// What a tool use of the group is doing right now, by its id: a shell command's progress, or a
// text, with the texts that name its current item best first.
struct LiveToolRecord {
  std::string id;
  std::variant<std::string, ShellProgress> activity;
  std::optional<std::string> preferred_text;  // shown as it is (a path)
  std::optional<std::string> quoted_text;     // shown in double quotes (a pattern)
  std::optional<std::string> fallback_text;
};

struct HookRun {
  std::string name;
  std::uint64_t duration_ms = 0;
};

// The PreToolUse hooks run for the group's tool uses.
struct GroupHooks {
  std::uint64_t count = 0;
  std::optional<std::uint64_t> total_ms;
  std::vector<HookRun> runs;
};

// A memory file the group read, with its text.
struct MemoryFile {
  std::string path;
  std::string text;
};

// A commit the group's shell commands made: `kind` is "committed", "amended" or "cherry-picked".
struct GitCommit {
  std::string kind;
  std::string detail;
  bool operator==(const GitCommit&) const = default;
};

// `kind` is "merged", or "rebased" for a rebase onto `target`.
struct BranchMerge {
  std::string kind;
  std::string target;
  bool operator==(const BranchMerge&) const = default;
};

// What a pull-request command did, by code: 0 created, 1 edited, 2 merged, 3 commented on,
// 4 closed, 5 marked ready.
struct PrOperation {
  std::uint64_t number = 0;
  std::uint8_t kind = 0;
  bool operator==(const PrOperation&) const = default;
};

struct CollapseFinishOptions {
  std::optional<std::string> note;  // a label passed through to the line's record
  // The line shows at least these numbers.
  std::uint64_t floor_reads = 0, floor_searches = 0, floor_lists = 0, floor_queries = 0, floor_commands = 0;
  bool active = false;  // some tool use of the group has not finished
  bool live = false;    // drawn by the live view of a running turn
  bool include_shell_details = false;
  std::vector<LiveToolRecord> live_records;
  GroupHooks hooks;
  // The group is shown expanded: one item per record, then the hooks and memory files.
  bool expanded = false;
  std::vector<LiveToolRecord> expanded_records;
  std::vector<MemoryFile> memory_files;
};

struct CollapseSummary {
  std::vector<std::string> read_paths;  // distinct, first-read order, memory files left out
  std::vector<std::string> patterns;    // every search's pattern, repeats kept
  std::vector<std::string> tool_use_ids;
  std::vector<std::string> mcp_servers;  // distinct, first-use order
  std::optional<std::string> detail;     // of the latest tool use that had one
  std::optional<std::string> note;
  std::set<std::string> completed_ids, failed_ids, pending_ids;
  std::uint64_t floor_reads = 0, floor_searches = 0, floor_lists = 0, floor_queries = 0, floor_commands = 0;
  std::uint64_t searches = 0, reads = 0, lists = 0, repl_calls = 0;
  std::uint64_t memory_searches = 0, memory_reads = 0, memory_writes = 0;
  std::uint64_t team_memory_searches = 0, team_memory_recalls = 0, team_memory_writes = 0;
  std::uint64_t mcp_queries = 0, commands = 0;
  // What the group's shell commands did to git and to pull requests. The accumulator leaves these
  // empty: it counts a shell command and keeps its text, and reads nothing more from its words.
  std::uint64_t git_operations = 0;  // shell commands that are git or pull-request operations
  std::vector<GitCommit> git_commits;
  std::vector<std::string> pushed_branches;
  std::vector<BranchMerge> branch_merges;
  std::vector<PrOperation> pr_operations;
  bool live = false, active = false, include_shell_details = false;
  std::vector<LiveToolRecord> live_records;
  GroupHooks hooks;
  bool expanded = false;
  std::vector<LiveToolRecord> expanded_records;
  std::vector<MemoryFile> memory_files;
};

class CollapseAccumulator {
 public:
  void add_tool_use(std::string_view id, const CollapseKind& kind, std::uint64_t count);
  // 0 pending, 1 completed, anything else failed.
  void set_key_state(std::string_view id, std::uint8_t state);
  CollapseSummary finish(CollapseFinishOptions options) &&;

 private:
  std::vector<std::string> tool_use_ids_;
  std::vector<std::string> read_paths_;
  std::vector<std::string> patterns_;
  std::vector<std::string> mcp_servers_;
  std::optional<std::string> detail_;
  std::set<std::string> completed_ids_, failed_ids_, pending_ids_;
  std::set<std::string> read_path_set_, memory_reads_, mcp_server_set_;
  std::map<std::string, std::string> commands_by_id_;
  std::uint64_t searches_ = 0, reads_without_path_ = 0, lists_ = 0, repl_calls_ = 0;
  std::uint64_t memory_searches_ = 0, memory_writes_ = 0, mcp_queries_ = 0, commands_ = 0;
};

}  // namespace tavik::messages::collapse_grouping
