#pragma once
// The PreToolUse hooks run for a tool call, as the engine tells a front end while the call runs:
// one progress record whose raw output holds only `preToolUseHooks`, a list of
// {"name", "durationMs"} objects in run order. The interface sums them up under a collapsed
// group of calls ("Ran 2 PreToolUse hooks (1.5s)"); it is not the call's output and never
// replaces it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::protocol::tool_hook_times {

inline constexpr std::string_view kKey = "preToolUseHooks";

struct HookTime {
  std::string name;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const HookTime&, const HookTime&) = default;
};

json::Value to_raw_output(const std::vector<HookTime>& times);

// The hooks of a raw output that is such a record; none for any other output (a call's result,
// other progress). Entries without a string name or a whole non-negative duration are left out.
std::optional<std::vector<HookTime>> from_raw_output(const json::Value& raw_output);

}  // namespace tavik::protocol::tool_hook_times
