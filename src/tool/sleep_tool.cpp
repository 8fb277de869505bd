#include "tool/sleep_tool.hpp"

#include <chrono>

#include "platform/json/reader.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {

std::string_view SleepTool::description() const {
  return "Wait for a specified duration. The user can interrupt the sleep at any time.\n"
         "\n"
         "Use this when the user tells you to sleep or rest, when you have nothing to do, or when you're waiting for "
         "something.\n"
         "\n"
         "You can call this concurrently with other tools \xE2\x80\x94 it won't interfere with them.\n"
         "\n"
         "Prefer this over `Bash(sleep ...)` \xE2\x80\x94 it doesn't hold a shell process.";
}

json::Value SleepTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"duration_ms", {{"type", "integer"}, {"minimum", 1}, {"description", "How long to wait in milliseconds"}}}}},
      {"required", {"duration_ms"}},
      {"additionalProperties", false}};
}

ToolResult<std::uint64_t> read_sleep_duration(const json::Value& input) {
  std::uint64_t duration = 0;
  json::ReadStatus status = json::Record(json::Node(input), "struct SleepInput")
                                .required("duration_ms", duration)
                                .deny_unknown_fields()
                                .finish();
  if (!status) return ToolError::invalid_input("Sleep", status.message(), 400);
  return duration;
}

async::Task<ToolResult<ValidationResult>> SleepTool::validate_input(const json::Value& input) const {
  auto duration = read_sleep_duration(input);
  if (!duration.ok()) co_return std::move(duration).error();
  if (duration.value() > kMaxSleepMs) {
    co_return ValidationResult::invalid(400, "`duration_ms` exceeds max supported sleep of 300000ms");
  }
  co_return ValidationResult::valid();
}

async::Task<ToolCallOutcome> SleepTool::call(json::Value input, const ToolContext& context) const {
  auto duration = read_sleep_duration(input);
  if (!duration.ok()) co_return std::move(duration).error();
  const std::uint64_t wanted = duration.value();
  context.send_progress_event({"sleep_start", "sleeping " + std::to_string(wanted) + "ms", std::nullopt});
  const auto start = std::chrono::steady_clock::now();
  co_await async::sleep(std::chrono::milliseconds(wanted));
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t elapsed =
      now > start
          ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count())
          : 0;
  context.send_progress_event({"sleep_end", "slept " + std::to_string(elapsed) + "ms", std::nullopt});
  co_return json::Value{{"completed", true}, {"durationMs", elapsed}};
}

}  // namespace tavik::tool
