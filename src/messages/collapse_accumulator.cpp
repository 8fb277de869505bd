/*
 * Adds up the tool uses of one group and hands the totals over as a summary. Tool uses are added
 * first, their states set as they change, and finishing comes last because it moves the collected
 * lists out and leaves the object spent. Memory reads and searches are also part of the general
 * totals until finishing takes them out.
 */
#include "messages/collapse_accumulator.hpp"

#include <algorithm>


namespace tavik::messages::collapse_grouping {

void CollapseAccumulator::add_tool_use(std::string_view id, const CollapseKind& kind, std::uint64_t count) {
  // A repeated id keeps its place and its state, but the counts below are still added for it.
  if (std::find(tool_use_ids_.begin(), tool_use_ids_.end(), id) == tool_use_ids_.end()) {
    tool_use_ids_.emplace_back(id);
    pending_ids_.emplace(id);
  }
  switch (kind.tag) {
    case CollapseTag::Read:
      if (kind.path) {
        // The set tells whether the path is new and the vector keeps the first-read order. With a
        // path, the count argument plays no part.
        if (read_path_set_.insert(*kind.path).second) read_paths_.push_back(*kind.path);
        if (kind.is_memory) {
          memory_reads_.insert(*kind.path);
          // Leaving here keeps a memory file's path from becoming the group's detail.
          return;
        }
        detail_ = kind.path;
      } else {
        reads_without_path_ += count;
        if (kind.detail) detail_ = kind.detail;
      }
      return;
    case CollapseTag::Search:
      searches_ += count;
      if (kind.is_memory) {
        // Counted in both totals; finish subtracts this one from the other.
        memory_searches_ += count;
        return;
      }
      if (kind.pattern) {
        patterns_.push_back(*kind.pattern);
        detail_ = "\"" + *kind.pattern + "\"";
      } else if (kind.detail) {
        detail_ = kind.detail;
      }
      return;
    case CollapseTag::List:
      lists_ += count;
      if (kind.path) detail_ = kind.path;
      return;
    case CollapseTag::Repl:
      repl_calls_ += count;
      return;
    case CollapseTag::MemoryWrite:
      memory_writes_ += count;
      return;
    case CollapseTag::McpQuery:
      mcp_queries_ += count;
      if (mcp_server_set_.insert(kind.server).second) mcp_servers_.push_back(kind.server);
      if (kind.detail) detail_ = kind.detail;
      return;
    case CollapseTag::Command:
      commands_ += count;
      commands_by_id_[std::string(id)] = kind.command;
      if (kind.detail) detail_ = kind.detail;
      return;
    // These add no count, though the id was already recorded above.
    case CollapseTag::NotCollapsible:
    case CollapseTag::Silent:
      return;
  }
}

// The id leaves the pending set before the new state is stored, so settling it as completed or
// failed ends its wait. An id that was never added is accepted but does not join the list of tool
// use ids.
void CollapseAccumulator::set_key_state(std::string_view id, std::uint8_t state) {
  const std::string key(id);
  pending_ids_.erase(key);
  if (state == 0)
    pending_ids_.insert(key);
  else if (state == 1)
    completed_ids_.insert(key);
  else
    failed_ids_.insert(key);
}

CollapseSummary CollapseAccumulator::finish(CollapseFinishOptions options) && {
  CollapseSummary s;
  // Memory paths were listed with the others and are filtered out here.
  for (std::string& p : read_paths_)
    if (!memory_reads_.contains(p)) s.read_paths.push_back(std::move(p));
  s.patterns = std::move(patterns_);
  s.tool_use_ids = std::move(tool_use_ids_);
  s.mcp_servers = std::move(mcp_servers_);
  s.detail = std::move(detail_);
  s.note = std::move(options.note);
  s.completed_ids = std::move(completed_ids_);
  s.failed_ids = std::move(failed_ids_);
  s.pending_ids = std::move(pending_ids_);
  // The floors travel beside the counts and are not applied to them.
  s.floor_reads = options.floor_reads;
  s.floor_searches = options.floor_searches;
  s.floor_lists = options.floor_lists;
  s.floor_queries = options.floor_queries;
  s.floor_commands = options.floor_commands;
  // The comparison keeps the unsigned subtraction from wrapping below zero.
  s.searches = searches_ > memory_searches_ ? searches_ - memory_searches_ : 0;
  // Distinct paths when any read had one; reads without a path count only when none did.
  const std::uint64_t reads = read_path_set_.empty() ? reads_without_path_ : read_path_set_.size();
  // Reading a, b and a again, with b a memory file, gives 2 distinct paths less 1 memory file: 1
  // read.
  s.reads = reads > memory_reads_.size() ? reads - memory_reads_.size() : 0;
  s.lists = lists_;
  s.repl_calls = repl_calls_;
  s.memory_searches = memory_searches_;
  s.memory_reads = memory_reads_.size();
  s.memory_writes = memory_writes_;
  s.mcp_queries = mcp_queries_;
  s.commands = commands_;
  s.live = options.live;
  s.active = options.active;
  s.include_shell_details = options.include_shell_details;
  s.live_records = std::move(options.live_records);
  s.hooks = std::move(options.hooks);
  s.expanded = options.expanded;
  s.expanded_records = std::move(options.expanded_records);
  s.memory_files = std::move(options.memory_files);
  return s;
}

}  // namespace tavik::messages::collapse_grouping
