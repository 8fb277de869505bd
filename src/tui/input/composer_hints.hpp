#pragma once
// The small time-dependent facts drawn around the composer, worked out once per frame: the
// rotating hint (the composer's placeholder while it is empty), the busy indicator's verb, the
// effort and context labels, the long-idle suggestion and the double-press confirmations.
// Every function takes the current time from its caller, so the timing rules are testable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/input/prompt_tips.hpp"

namespace tavik::tui::input {

// Permission modes as the mode cell numbers them (2 is the default).
inline constexpr std::uint8_t kPermissionModeDefault = 2;

struct HintConditions {
  bool slash_picker_open = false;
  bool at_mention_picker_open = false;
  bool permission_modal_open = false;
  std::uint8_t permission_mode = kPermissionModeDefault;
  bool busy = false;
  bool agent_foregrounded = false;
  bool coordinator_or_tasks = false;  // coordinator mode on, or the task table is not empty
  bool active_goal = false;           // a goal exists and its status is active
};

using Hint = prompt_tips::PromptTip;

// The first hint whose condition holds, in a fixed order (pickers, modal, mode, busy, agent,
// coordinator, goal, idle).
Hint choose_hint(const HintConditions& conditions);

inline constexpr std::uint64_t kHintRotationMs = 12000;

struct HintRotation {
  std::string key;
  std::size_t index = 0;
  std::uint64_t next_rotation_ms = 0;
};

// Advances the rotation: a different hint (or text) starts again at its first text; the same
// hint moves on every 12 s. Returns the text to show.
std::optional<std::string> rotate_hint(HintRotation& rotation, const Hint& hint, std::uint64_t now_ms);

// The busy indicator's verb for the sub-second nanoseconds of the wall clock.
std::string_view spinner_verb(std::uint64_t subsec_nanos);
std::size_t spinner_verb_count();

// "◐ effort medium", "● thinking high"; empty for level 4 (none). Levels 0..3: low, medium,
// high, xhigh.
std::string effort_text(std::uint8_t level, bool thinking);

struct ContextLeft {
  bool known = false;
  std::uint32_t percent = 0;

  friend bool operator==(const ContextLeft&, const ContextLeft&) = default;
};
ContextLeft context_left(std::uint64_t used_tokens, std::uint64_t window_tokens);

inline constexpr std::uint64_t kDoublePressMs = 400;
inline constexpr std::uint64_t kCtrlCConfirmMs = 2000;

// "press ← again for agents view" within 400 ms of a single Left press, else "press Ctrl+C
// again to exit" within 2 s of a Ctrl+C; a clock that went backwards counts as no time passed.
std::optional<std::string> double_press_hint(std::optional<std::uint64_t> last_left_ms, std::uint64_t last_ctrl_c_ms,
                                             std::uint64_t now_ms);

inline constexpr std::uint64_t kLongIdleMs = 3600 * 1000;
inline constexpr std::uint64_t kLongIdleTokens = 8000;

// "/new to save ~8.0k tokens" after an hour without activity, when the conversation is big
// enough and nothing runs.
std::optional<std::string> long_idle_suggestion(std::uint64_t idle_ms, bool anything_running,
                                                std::uint64_t used_tokens);

}  // namespace tavik::tui::input
