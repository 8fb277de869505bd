#pragma once
// The PreToolUse hooks run for a tool call, as the engine tells a front end while the call runs:
// one tool-call update whose `_meta` holds `preToolUseHooks`, a list of {"name", "durationMs"}
// objects in run order. The interface sums them up under a collapsed group of calls ("Ran 2
// PreToolUse hooks (1.5s)"); they are not the call's output, so they never travel in its raw
// output, where a protocol client would keep them as the record of a call that then failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::protocol::tool_hook_times {

inline constexpr std::string_view kKey = "preToolUseHooks";
// The kind of the engine's progress record that carries them to the session update.
inline constexpr std::string_view kProgressKind = "pre_tool_use_hooks";

struct HookTime {
  std::string name;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const HookTime&, const HookTime&) = default;
};

json::Value to_meta(const std::vector<HookTime>& times);

// The hooks of an update's `_meta`; none when it holds no such list. Entries without a string
// name or a whole non-negative duration are left out.
std::optional<std::vector<HookTime>> from_meta(const json::Value& meta);

}  // namespace tavik::protocol::tool_hook_times
