// Which earlier prompts rewind offers, how each reads in its one-line label, what a restore
// choice amounts to and how the files a code restore would touch are described.

#include "tui/input/message_selector.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

namespace ms = message_selector;
namespace md = message_display;

TEST(MessageSelector, OnlyTypedPromptsAreOffered) {
  // The flags are filled by position: tool output, interruption, meta, compact summary, transcript
  // only. Moving a field in SelectableMessage would silently shift what each row tests. Marker
  // rows set no flag, so their text alone rules them out; a marker counts anywhere in the text,
  // even quoted inside a real question, but only in its exact case.
  const struct {
    const char* name;
    SelectableMessage message;
    bool offered;
  } cases[] = {
      {"a plain prompt", {"fix the bug"}, true},
      {"an empty prompt", {""}, true},
      {"tool output", {"x", true}, false},
      {"an interruption", {"[Request interrupted by user]", false, true}, false},
      {"a meta row", {"x", false, false, true}, false},
      {"a compact summary", {"x", false, false, false, true}, false},
      {"transcript only", {"x", false, false, false, false, true}, false},
      {"a tick quoted inside a prompt", {"why does <tick> show up?"}, false},
      {"a teammate message with attributes", {"<teammate-message from=\"a\">hi</teammate-message>"}, false},
      {"command output", {"<local-command-stdout>ok</local-command-stdout>"}, false},
      {"shell output", {"<bash-stderr>no</bash-stderr>"}, false},
      {"a task notification", {"<task-notification>done</task-notification>"}, false},
      {"markers are case-sensitive", {"<TICK>"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::is_selectable_message(c.message), c.offered) << c.name;
}

TEST(MessageSelector, DisplayFormsAndLabels) {
  // The calls below pass a width of 80 and a prefix of 8, which leaves 72 characters. 72 fit
  // whole; 73 are cut to 71 plus the ellipsis, which together fill the 72 again.
  const std::string seventy_two(72, 'a');
  const std::string seventy_three(73, 'b');
  // Each of these characters takes 3 bytes in UTF-8, so cutting by bytes would stop after 24 of
  // them, while cutting by characters keeps 71.
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\u6f22";
  std::string cjk_cut;
  for (int i = 0; i < 71; ++i) cjk_cut += "\u6f22";
  cjk_cut += "\u2026";
  const struct {
    const char* name;
    std::string text;
    MessageDisplay display;
    std::string label;
  } cases[] = {
      {"blank", "", md::Blank{}, "<empty message>"},
      {"a shell command", "<bash-input>ls -la</bash-input>", md::BashInput{"ls -la"}, "! ls -la"},
      {"an unclosed shell command is text", "<bash-input>ls", md::Text{"<bash-input>ls"}, "<bash-input>ls"},
      {"a command with arguments", "<command-message>review</command-message><command-args>42</command-args>",
       md::Command{"review", "42"}, "/review 42"},
      {"a command without arguments", "<command-message>status</command-message>", md::Command{"status", ""},
       "/status"},
      {"a skill", "<command-message>greet</command-message><skill-format>true</skill-format>", md::Skill{"greet"},
       "Skill(greet)"},
      {"a skill format of True is a command", "<command-message>greet</command-message><skill-format>True</skill-format>",
       md::Command{"greet", ""}, "/greet"},
      {"exactly 72 characters show whole", seventy_two, md::Text{seventy_two}, seventy_two},
      {"73 characters keep 71 and an ellipsis", seventy_three, md::Text{std::string(71, 'b') + "\u2026"},
       std::string(71, 'b') + "\u2026"},
      {"wide characters are cut by characters", cjk, md::Text{cjk_cut}, cjk_cut},
      {"line breaks stay", "one\ntwo", md::Text{"one\ntwo"}, "one\ntwo"},
  };
  for (const auto& c : cases) {
    // The second argument says that the message is empty and is derived from the text, so only the
    // "blank" row sets it.
    const MessageDisplay d = ms::user_message_display_text(c.text, c.text.empty(), 80, 8);
    EXPECT_EQ(d, c.display) << c.name;
    // The label is built from the display form just checked, so a wrong display usually shows up
    // as two failures for one row.
    EXPECT_EQ(rewind_display_label(d), c.label) << c.name;
  }
  // 4 - 8 would be negative, so the room has to stop at zero instead of wrapping to a huge width.
  EXPECT_EQ(ms::user_message_display_text("abc", false, 4, 8), MessageDisplay(md::Text{""}))
      << "a prefix wider than the list leaves no room";
  EXPECT_EQ(ms::tag_content("<a x=1>no</a>", "a"), std::nullopt) << "an opening marker with attributes";
  // The content comes back with its blanks; any trimming is left to the caller.
  EXPECT_EQ(ms::tag_content("<a> keep </a>", "a"), " keep ");
  // With no room at all, even the ellipsis is left out.
  EXPECT_EQ(ms::truncate_to_chars("abc", 0), "");
}

TEST(MessageSelector, RestoreChoicesAndTheirFeedback) {
  using R = restore_selection_kind::Restore;
  const struct {
    const char* name;
    RestoreChoice choice;
    RestoreSelection want;
  } cases[] = {
      {"code and conversation ignore feedback", RestoreChoice::CodeAndConversation,
       R{RestoreChoice::CodeAndConversation, std::nullopt}},
      {"conversation", RestoreChoice::Conversation, R{RestoreChoice::Conversation, std::nullopt}},
      {"code", RestoreChoice::Code, R{RestoreChoice::Code, std::nullopt}},
      {"from here: blank feedback is none", RestoreChoice::SummarizeFromHere,
       R{RestoreChoice::SummarizeFromHere, std::nullopt}},
      {"up to here: its own feedback, trimmed", RestoreChoice::SummarizeUpToHere,
       R{RestoreChoice::SummarizeUpToHere, std::string("keep the API notes")}},
      {"never mind goes back", RestoreChoice::NeverMind, restore_selection_kind::Back{}},
  };
  // Every choice gets the same two feedback texts, blank for "from here" and filled for "up to
  // here". This shows that each summary takes only its own, that blanks alone become no feedback,
  // and that the other choices ignore the filled one.
  for (const auto& c : cases) EXPECT_EQ(ms::restore_selection(c.choice, "  ", "  keep the API notes "), c.want) << c.name;
}

TEST(MessageSelector, ChangeSummaryNamesFilesByBaseName) {
  using S = changes_summary_kind::Summary;
  // Missing stats and an empty file list are separate results, and an empty list wins even when
  // the line counts are not zero. With three or more files the first is named and the rest are
  // counted, so three give "2 other files". The name is what follows the last separator of either
  // kind, so "src/" leaves nothing.
  const struct {
    const char* name;
    std::optional<ChangeStats> stats;
    ChangesSummary want;
  } cases[] = {
      {"no stats", std::nullopt, changes_summary_kind::NoStats{}},
      {"no files", ChangeStats{{}, 1, 1}, changes_summary_kind::NoFiles{}},
      {"one file", ChangeStats{{"src/a.rs"}, 12, 3}, S{"a.rs", "+12 -3"}},
      {"two files, either separator", ChangeStats{{"src/a.rs", "C:\\x\\b.rs"}, 0, 0}, S{"a.rs and b.rs", "+0 -0"}},
      {"three files", ChangeStats{{"a/main.rs", "b.rs", "c.rs"}, 12, 4}, S{"main.rs and 2 other files", "+12 -4"}},
      {"a path ending in a separator has an empty name", ChangeStats{{"src/"}, 1, 0}, S{"", "+1 -0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::changes_summary(c.stats), c.want) << c.name;
}

}  // namespace
}  // namespace tavik::tui::input
