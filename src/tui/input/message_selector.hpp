#pragma once
// What rewind asks about the user's earlier prompts: which rows may be offered, how each shows in
// one line of the list, what a confirmed restore choice amounts to, and how the file changes a
// code restore would undo are described. Pure: no state, no input or output, no failure.
//
//   if (message_selector::is_selectable_message(m)) {
//     MessageDisplay d = message_selector::user_message_display_text(m.text, m.text.empty(), 80, 8);
//     // "<bash-input>ls</bash-input>" -> BashInput{"ls"}; a long prompt -> Text cut to 72 characters
//   }
//   message_selector::changes_summary(ChangeStats{{"src/a.rs", "b.rs"}, 12, 3});
//   // -> Summary{"a.rs and b.rs", "+12 -3"}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::tui::input {

// One transcript user row as rewind sees it.
struct SelectableMessage {
  std::string text;  // the row's last text block, trimmed
  bool starts_with_tool_result = false;
  bool is_interruption = false;
  bool is_meta = false;
  bool is_compact_summary = false;
  bool is_transcript_only = false;
};

namespace message_display {
struct Blank {
  bool operator==(const Blank&) const = default;
};
struct BashInput {
  std::string command;
  bool operator==(const BashInput&) const = default;
};
struct Command {
  std::string name;
  std::string args;
  bool operator==(const Command&) const = default;
};
struct Skill {
  std::string name;
  bool operator==(const Skill&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
}  // namespace message_display

using MessageDisplay = std::variant<message_display::Blank, message_display::BashInput, message_display::Command,
                                    message_display::Skill, message_display::Text>;

// What the user can do at a chosen prompt; the values are the stored choice codes.
enum class RestoreChoice : std::uint8_t {
  CodeAndConversation = 0,
  Conversation = 1,
  Code = 2,
  SummarizeFromHere = 3,
  SummarizeUpToHere = 4,
  NeverMind = 5,
};

namespace restore_selection_kind {
struct Restore {
  RestoreChoice choice = RestoreChoice::Conversation;
  std::optional<std::string> feedback;  // only for the two summarising choices
  bool operator==(const Restore&) const = default;
};
struct Back {
  bool operator==(const Back&) const = default;
};
}  // namespace restore_selection_kind

using RestoreSelection = std::variant<restore_selection_kind::Restore, restore_selection_kind::Back>;

struct ChangeStats {
  std::vector<std::string> files;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
};

namespace changes_summary_kind {
struct NoStats {
  bool operator==(const NoStats&) const = default;
};
struct NoFiles {
  bool operator==(const NoFiles&) const = default;
};
struct Summary {
  std::string files_text;   // "a.rs", "a.rs and b.rs", "a.rs and 2 other files"
  std::string counts_text;  // "+12 -3"
  bool operator==(const Summary&) const = default;
};
}  // namespace changes_summary_kind

using ChangesSummary =
    std::variant<changes_summary_kind::NoStats, changes_summary_kind::NoFiles, changes_summary_kind::Summary>;

namespace message_selector {

// A prompt the user typed: not tool output, an interruption, a meta, summary or transcript-only
// row, and holding none of the markers of command output, shell output, task notifications,
// ticks or teammate messages.
bool is_selectable_message(const SelectableMessage& message);

// The first rule that applies: blank; a shell command ("bash-input"); a skill (a
// "command-message" whose "skill-format" holds exactly "true"); a slash command with its
// "command-args"; else the text cut to `width` less `reserved` characters.
MessageDisplay user_message_display_text(std::string_view text, bool is_blank, std::uint32_t width,
                                         std::uint32_t reserved);

// The text between the first "<name>" and the first "</name>" after it; none when either is missing.
std::optional<std::string> tag_content(std::string_view text, std::string_view name);

// At most `max` characters (Unicode scalar values); a longer text keeps `max` - 1 and ends in "…".
std::string truncate_to_chars(std::string_view text, std::size_t max);

// The two summarising choices carry their own feedback, trimmed, none when blank; "Never mind"
// goes back to the list.
RestoreSelection restore_selection(RestoreChoice choice, std::string_view feedback_from_here,
                                   std::string_view feedback_up_to_here);

ChangesSummary changes_summary(const std::optional<ChangeStats>& stats);

// The changed files by base name: one; "a and b"; "a and N other files".
std::optional<std::string> changed_files_text(const std::vector<std::string>& paths);

// The text after the last "/" or "\" (both count everywhere); the whole path without either.
std::string file_basename(std::string_view path);

}  // namespace message_selector

// The label of a prompt in the rewind list: "<empty message>", "! command", "Skill(name)",
// "/name args" (or "/name"), else the text as `user_message_display_text` cuts it.
std::string rewind_display_label(const MessageDisplay& display);

}  // namespace tavik::tui::input
