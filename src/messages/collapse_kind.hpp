#pragma once
// Whether one tool use may fold into a collapsed row of look-only activity (reads, searches,
// listings, REPL and MCP queries) and what it adds to that row. Shell tools are looked into: a
// read, search or list command counts as such, with its path or pattern pulled out.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::messages::collapse_grouping {

enum class CollapseTag : std::uint8_t {
  NotCollapsible,
  Read,
  Search,
  List,
  Repl,
  MemoryWrite,
  McpQuery,
  Command,
  Silent
};

// One record for every variant; the fields a variant has no use for stay empty.
struct CollapseKind {
  CollapseTag tag = CollapseTag::NotCollapsible;
  std::optional<std::string> path;     // Read, List
  std::optional<std::string> pattern;  // Search
  std::optional<std::string> detail;   // Read, Search, McpQuery, Command
  bool is_memory = false;              // Read, Search
  std::string server;                  // McpQuery
  std::string command;                 // Command

  bool operator==(const CollapseKind&) const = default;
};

// Tests that mark tool uses touching the memory store. An empty test answers no.
struct CollapsePredicates {
  std::function<bool(std::string_view)> is_memory_file;
  std::function<bool(std::string_view)> is_memory_dir;
  std::function<bool(std::string_view)> is_memory_glob;
  std::function<bool(std::string_view)> is_memory_command;
};

CollapseKind classify_tool_use(std::string_view name, const json::Value& input, const CollapsePredicates& predicates,
                               bool include_commands);

// "$ " and the command's non-blank lines with their runs of white space squeezed, at most 300
// characters (the last one then "…").
std::string compact_command_display(std::string_view command);

// The first segment of a command line (split at unquoted ";", "|", "&", "&&") whose program
// passes `test`, trimmed.
std::optional<std::string> find_command_segment(std::string_view command,
                                                const std::function<bool(std::string_view)>& test);

bool is_read_command(std::string_view program);
bool is_search_command(std::string_view program);

}  // namespace tavik::messages::collapse_grouping
