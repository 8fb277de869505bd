#pragma once
// Sleep: waits on the runtime's timer without holding a shell process or a thread, reporting
// "sleep_start" and "sleep_end" progress, and returns how long it actually waited. At most
// 300000 ms per call. Interrupting the turn abandons the call: the wait ends at once and no
// "sleep_end" is sent.

#include <cstdint>

#include "tool/tool.hpp"

namespace tavik::tool {

inline constexpr std::uint64_t kMaxSleepMs = 300000;

class SleepTool final : public Tool {
 public:
  std::string name() const override { return "Sleep"; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override { return "wait pause delay timer rest idle"; }
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

// `duration_ms` read the strict way (an unsigned integer, no other key; `[n]` also reads), or
// the invalid-input error of the tool with the reader's message.
ToolResult<std::uint64_t> read_sleep_duration(const json::Value& input);

}  // namespace tavik::tool
