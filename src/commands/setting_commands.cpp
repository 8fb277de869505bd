/*
 * Turns `/fast` and `/effort` lines into small command values and builds the texts shown in reply.
 * Both parsers return nullopt when the line is not their command, so a caller can offer the line
 * elsewhere, and report a bad argument as an Invalid value instead. The effort value goes on to
 * the reply builder together with the level held before it, while the fast texts take plain flags.
 * Nothing here keeps state or changes a setting.
 */
#include "commands/setting_commands.hpp"

#include "commands/command_words.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {

std::optional<FastCommand> parse_fast_command(std::string_view line) {
  const auto argument = word_with_space(line, "/fast");
  if (!argument) return std::nullopt;
  if (argument->empty()) return FastCommand{};
  // Lower-casing first makes the comparisons case-blind; it also means an unknown argument is kept
  // lower-cased, so `Maybe` comes back as Invalid with "maybe".
  std::string word = text::ascii_lower(*argument);
  if (word == "on") return FastCommand{FastCommand::Kind::On, {}};
  if (word == "off") return FastCommand{FastCommand::Kind::Off, {}};
  if (word == "status") return FastCommand{};
  return FastCommand{FastCommand::Kind::Invalid, std::move(word)};
}

std::optional<EffortCommand> parse_effort_command(std::string_view line) {
  const auto argument = word_with_space(line, "/effort");
  if (!argument) return std::nullopt;
  if (argument->empty()) return EffortCommand{};
  std::string word = text::ascii_lower(*argument);
  using launch::EffortLevel;
  // Leaves the text empty, so `med` and `medium` give values that compare equal.
  auto set = [](EffortLevel level) { return EffortCommand{EffortCommand::Kind::Set, level, {}}; };
  if (word == "low") return set(EffortLevel::Low);
  if (word == "med" || word == "medium") return set(EffortLevel::Medium);
  if (word == "high") return set(EffortLevel::High);
  if (word == "xhigh") return set(EffortLevel::XHigh);
  // Medium is only a filler here and in Invalid: the reply reads the level for Set alone. Keep it
  // the same as the member's default, since equality compares every member.
  if (word == "auto") return EffortCommand{EffortCommand::Kind::Auto, EffortLevel::Medium, {}};
  return EffortCommand{EffortCommand::Kind::Invalid, EffortLevel::Medium, std::move(word)};
}

std::string fast_status_text(bool on, bool available, std::string_view provider) {
  const std::string state = on ? "on" : "off";
  if (available) {
    return "Fast mode: " + state + "\nAvailable: yes (ChatGPT Codex OAuth/" + std::string(kOpenAiApiHost) +
           " provider `" + std::string(provider) + "`)";
  }
  return "Fast mode: " + state + " (configured)\nAvailable: no \u2014 current provider `" + std::string(provider) +
         "` is not the ChatGPT Codex OAuth backend or " + std::string(kOpenAiApiHost) +
         " provider. Fast mode does not apply to custom providers.";
}

std::string fast_switched_text(bool on, bool available, std::string_view provider, std::string_view warning) {
  const std::string state = on ? "enabled" : "disabled";
  if (available) {
    // The parentheses are needed because + binds tighter than ?:. The warning is joined on without
    // a separator, so it must bring its own leading space or line break.
    return "Fast mode " + state + ". Requests will " + (on ? "send" : "not send") +
           " service_tier: \"priority\" from the next request." + std::string(warning);
  }
  return "Fast mode " + state + " in config, but it is unavailable for current provider `" + std::string(provider) +
         "`. It only applies to the ChatGPT Codex OAuth backend or " + std::string(kOpenAiApiHost) +
         " providers, not custom providers." + std::string(warning);
}

std::string_view effort_glyph(launch::EffortLevel level) {
  switch (level) {
    case launch::EffortLevel::Low:
      return "\u25CB";
    case launch::EffortLevel::Medium:
      return "\u25D0";
    case launch::EffortLevel::High:
      return "\u25CF";
    case launch::EffortLevel::XHigh:
      return "\u25C9";
  }
  // Reached only by a value outside the four enumerators; with no default case, compilers can warn
  // when a new level lacks a glyph.
  return "";
}

std::string effort_reply(const EffortCommand& command, std::optional<launch::EffortLevel> current, bool thinking_label) {
  const std::string label = thinking_label ? "thinking" : "effort";
  switch (command.kind) {
    case EffortCommand::Kind::Set:
      return std::string(effort_glyph(command.level)) + " Set " + label + " level to " +
             std::string(launch::effort_level_name(command.level));
    case EffortCommand::Kind::Auto:
      return "Reset " + label + " level to auto (model default)";
    case EffortCommand::Kind::Invalid:
      return "Unknown " + label + " level '" + command.text + "'. Usage: /effort [xhigh|high|medium|low|auto]";
    case EffortCommand::Kind::Show:
      // Only Show reads the earlier level. No level means auto, which has no glyph, so this text
      // starts directly with "Current".
      if (!current) return "Current " + label + " level: auto (model default)";
      return std::string(effort_glyph(*current)) + " Current " + label + " level: " +
             std::string(launch::effort_level_name(*current));
  }
  return {};
}

}  // namespace tavik::commands
