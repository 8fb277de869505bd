#include "launch/launch_options.hpp"

namespace tavik::launch {

std::string_view ui_mode_name(UiMode mode) { return mode == UiMode::Inline ? "inline" : "screen"; }

std::string_view effort_level_name(EffortLevel e) {
  switch (e) {
    case EffortLevel::Low:
      return "low";
    case EffortLevel::Medium:
      return "medium";
    case EffortLevel::High:
      return "high";
    case EffortLevel::XHigh:
      return "xhigh";
  }
  return "medium";
}

std::optional<EffortLevel> effort_level_from_name(std::string_view name) {
  for (EffortLevel level : {EffortLevel::Low, EffortLevel::Medium, EffortLevel::High, EffortLevel::XHigh}) {
    if (effort_level_name(level) == name) return level;
  }
  return std::nullopt;
}

}  // namespace tavik::launch
