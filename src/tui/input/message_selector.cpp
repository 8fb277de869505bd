#include "tui/input/message_selector.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace tavik::tui::input {
namespace message_selector {
namespace {

constexpr std::array<std::string_view, 7> kNotPromptMarkers = {
    "<local-command-stdout>", "<local-command-stderr>", "<bash-stdout>",     "<bash-stderr>",
    "<task-notification>",    "<tick>",                 "<teammate-message",
};

}  // namespace

bool is_selectable_message(const SelectableMessage& m) {
  if (m.starts_with_tool_result || m.is_interruption || m.is_meta || m.is_compact_summary || m.is_transcript_only)
    return false;
  for (std::string_view marker : kNotPromptMarkers)
    if (m.text.find(marker) != std::string::npos) return false;
  return true;
}

std::optional<std::string> tag_content(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + open.size();
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

std::string truncate_to_chars(std::string_view text, std::size_t max) {
  if (text::scalar_count(text) <= max) return std::string(text);
  if (max == 0) return {};
  return std::string(text::take_scalars(text, max - 1)) + "\u2026";
}

MessageDisplay user_message_display_text(std::string_view text, bool is_blank, std::uint32_t width,
                                         std::uint32_t reserved) {
  if (is_blank) return message_display::Blank{};
  if (text.find("<bash-input>") != std::string_view::npos) {
    if (auto command = tag_content(text, "bash-input")) return message_display::BashInput{std::move(*command)};
  }
  if (text.find("<command-message>") != std::string_view::npos) {
    if (auto name = tag_content(text, "command-message")) {
      std::string args = tag_content(text, "command-args").value_or(std::string());
      if (tag_content(text, "skill-format") == std::optional<std::string>("true"))
        return message_display::Skill{std::move(*name)};
      return message_display::Command{std::move(*name), std::move(args)};
    }
  }
  const std::size_t budget = width > reserved ? width - reserved : 0;
  return message_display::Text{truncate_to_chars(text, budget)};
}

RestoreSelection restore_selection(RestoreChoice choice, std::string_view feedback_from_here,
                                   std::string_view feedback_up_to_here) {
  auto trimmed = [](std::string_view f) -> std::optional<std::string> {
    const std::string_view t = text::trim(f);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  switch (choice) {
    case RestoreChoice::CodeAndConversation:
    case RestoreChoice::Conversation:
    case RestoreChoice::Code:
      return restore_selection_kind::Restore{choice, std::nullopt};
    case RestoreChoice::SummarizeFromHere:
      return restore_selection_kind::Restore{choice, trimmed(feedback_from_here)};
    case RestoreChoice::SummarizeUpToHere:
      return restore_selection_kind::Restore{choice, trimmed(feedback_up_to_here)};
    case RestoreChoice::NeverMind:
      return restore_selection_kind::Back{};
  }
  return restore_selection_kind::Back{};
}

std::string file_basename(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  if (at == std::string_view::npos) return std::string(path);
  return std::string(path.substr(at + 1));
}

std::optional<std::string> changed_files_text(const std::vector<std::string>& paths) {
  switch (paths.size()) {
    case 0:
      return std::nullopt;
    case 1:
      return file_basename(paths[0]);
    case 2:
      return file_basename(paths[0]) + " and " + file_basename(paths[1]);
    default:
      return file_basename(paths[0]) + " and " + std::to_string(paths.size() - 1) + " other files";
  }
}

ChangesSummary changes_summary(const std::optional<ChangeStats>& stats) {
  if (!stats) return changes_summary_kind::NoStats{};
  if (stats->files.empty()) return changes_summary_kind::NoFiles{};
  return changes_summary_kind::Summary{
      *changed_files_text(stats->files),
      "+" + std::to_string(stats->insertions) + " -" + std::to_string(stats->deletions)};
}

}  // namespace message_selector

std::string rewind_display_label(const MessageDisplay& display) {
  struct Label {
    std::string operator()(const message_display::Blank&) const { return "<empty message>"; }
    std::string operator()(const message_display::BashInput& b) const { return "! " + b.command; }
    std::string operator()(const message_display::Skill& s) const { return "Skill(" + s.name + ")"; }
    std::string operator()(const message_display::Command& c) const {
      return c.args.empty() ? "/" + c.name : "/" + c.name + " " + c.args;
    }
    std::string operator()(const message_display::Text& t) const { return t.text; }
  };
  return std::visit(Label{}, display);
}

}  // namespace tavik::tui::input
