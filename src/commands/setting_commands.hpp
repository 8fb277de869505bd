#pragma once
// `/fast` and `/effort`: which of their forms a line is, and the reply texts. Applying them (the
// shared fast-mode switch, App's effort level, the files they persist to) is the interface's.
//
//   parse_fast_command("/fast ON")      -> FastCommand{On}
//   parse_effort_command("/effort med") -> EffortCommand{Set, medium}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launch/launch_options.hpp"

namespace tavik::commands {

struct FastCommand {
  enum class Kind : std::uint8_t { Status, On, Off, Invalid };
  Kind kind = Kind::Status;
  std::string text;  // Invalid: the argument, ASCII lower-cased
  friend bool operator==(const FastCommand&, const FastCommand&) = default;
};

struct EffortCommand {
  enum class Kind : std::uint8_t { Show, Set, Auto, Invalid };
  Kind kind = Kind::Show;
  launch::EffortLevel level = launch::EffortLevel::Medium;  // Set
  std::string text;                                         // Invalid: the argument, lower-cased
  friend bool operator==(const EffortCommand&, const EffortCommand&) = default;
};

std::optional<FastCommand> parse_fast_command(std::string_view line);
std::optional<EffortCommand> parse_effort_command(std::string_view line);

// The host name the fast-mode texts name for the OpenAI API provider.
inline constexpr std::string_view kOpenAiApiHost = "api.openai.com";

// `/fast` status: whether fast mode is on and whether the provider in use offers it.
std::string fast_status_text(bool on, bool available, std::string_view provider);

// The reply after switching fast mode; `warning` is appended (empty, or the persist warning).
std::string fast_switched_text(bool on, bool available, std::string_view provider, std::string_view warning);

// The glyph of a level: ○ ◐ ● ◉.
std::string_view effort_glyph(launch::EffortLevel level);

// The reply to an effort command given the level before it (none: auto); "thinking" replaces
// "effort" in the texts for an OpenAI-style provider.
std::string effort_reply(const EffortCommand& command, std::optional<launch::EffortLevel> current, bool thinking_label);

}  // namespace tavik::commands
