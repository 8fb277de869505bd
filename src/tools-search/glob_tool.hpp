#pragma once
// Glob (alias GlobTool): the files below a directory whose path, relative to it, matches one
// glob; at most 100 of them, most recently modified first, as {durationMs, filenames, numFiles,
// truncated}. The walk runs on the blocking pool and honours the ignore rules of the walker.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/tool.hpp"

namespace tavik::tools_search {

inline constexpr std::size_t kGlobLimit = 100;

struct GlobInput {
  std::string pattern;              // trimmed, never empty
  std::optional<std::string> path;  // as given
};
tool::ToolResult<GlobInput> parse_glob_input(const json::Value& input);

class GlobTool final : public tool::Tool {
 public:
  std::string name() const override { return "Glob"; }
  std::vector<std::string_view> aliases() const override { return {"GlobTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  bool is_destructive(const json::Value&) const override { return false; }
  bool requires_permission(const json::Value&) const override { return false; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_search
