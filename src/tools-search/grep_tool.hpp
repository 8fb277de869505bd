#pragma once
// Grep (alias GrepTool): the lines matching a regular expression (RE2) in one file or in every
// file below a directory, in one of three output modes (files_with_matches, content, count),
// paged by `head_limit` (default 250, 0 for all) and `offset`. Directories are walked on the
// blocking pool with the walker's ignore rules; files over 2,000,000 bytes met by the walk and
// files that are not valid UTF-8 are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/tool.hpp"

namespace tavik::tools_search {

inline constexpr std::uint64_t kGrepMaxWalkedFileSize = 2'000'000;
inline constexpr std::uint64_t kGrepDefaultHeadLimit = 250;

enum class GrepOutputMode { Content, FilesWithMatches, Count };

struct GrepInput {
  std::string pattern;  // trimmed, never empty
  std::optional<std::string> path;
  std::optional<std::string> glob;
  GrepOutputMode mode = GrepOutputMode::FilesWithMatches;
  bool line_numbers = true;
  bool ignore_case = false;
  std::optional<std::uint64_t> head_limit;
  std::uint64_t offset = 0;
};
tool::ToolResult<GrepInput> parse_grep_input(const json::Value& input);

struct Page {
  std::vector<std::string> entries;
  std::optional<std::uint64_t> applied_limit;
  std::optional<std::uint64_t> applied_offset;
};
Page apply_head_limit(std::vector<std::string> entries, std::optional<std::uint64_t> head_limit, std::uint64_t offset);

class GrepTool final : public tool::Tool {
 public:
  std::string name() const override { return "Grep"; }
  std::vector<std::string_view> aliases() const override { return {"GrepTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  bool is_destructive(const json::Value&) const override { return false; }
  bool requires_permission(const json::Value&) const override { return false; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  // The input, then a sub-agent's scope on the path, then the search root: a root that does not
  // exist or lies out of scope is refused before the pattern is looked at.
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_search
