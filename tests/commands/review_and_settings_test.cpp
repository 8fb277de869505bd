// The recognisers and reply texts of /review, /fast, /effort and /hooks.
#include <gtest/gtest.h>

#include "commands/hooks_summary.hpp"
#include "commands/review_command.hpp"
#include "commands/setting_commands.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {
namespace {

// The prompt names its target right after these words, so the trailing blank belongs to them.
constexpr std::string_view kPromptHead = "You are performing a strict code review. Inspect the ";

// "no match", "error: <text>" or the review target the prompt names.
std::string review_verdict(std::string_view line) {
  // A line can fail in two places: the recogniser refuses what is not the command, and the prompt
  // builder refuses a command with bad arguments. Both outcomes are turned into text so that one
  // table can cover them.
  auto command = parse_review_command(line);
  if (!command) return "no match";
  auto prompt = build_review_prompt(*command);
  if (!prompt) return "error: " + prompt.error().message();
  // ASSERT_TRUE can't be used here, as it returns without a value and this function returns a
  // string.
  EXPECT_TRUE(prompt->starts_with(kPromptHead)) << *prompt;
  const std::string rest = prompt->substr(kPromptHead.size());
  // If the closing words are missing, find gives npos and the whole rest is returned, so the
  // failing comparison shows the full prompt.
  return rest.substr(0, rest.find(". Focus only on bugs"));
}

// A branch must be a single word, but after "--commit" the first word is the commit and the rest
// its title. "--base=main" is not read as an option and goes into the instructions as typed. Stray
// colons count as no arguments, and a leading blank means the line is no command.
TEST(ReviewCommand, EachFormNamesItsTargetOrItsUsage) {
  struct Case {
    const char* line;
    std::string verdict;
  } cases[] = {
      {"/review", "current uncommitted changes"},
      {"/review:", "current uncommitted changes"},
      {"/review :: ", "current uncommitted changes"},
      {"/review --base main", "changes compared with base branch `main`"},
      {"/review:--base main", "changes compared with base branch `main`"},
      {"/review --base", "error: Usage: /review --base <branch>"},
      {"/review --base my branch", "error: Branch names for /review --base must not contain spaces."},
      {"/review --commit abc123 Fix login race", "commit `abc123` (Fix login race)"},
      {"/review --commit abc123", "commit `abc123`"},
      {"/review --commit", "error: Usage: /review --commit <sha> [title...]"},
      {"/review --base=main", "current changes with these additional instructions: --base=main"},
      {"/review focus on the Cache", "current changes with these additional instructions: focus on the Cache"},
      {"/reviewer", "no match"},
      {"/review-all", "no match"},
      {" /review", "no match"},
  };
  for (const Case& c : cases) EXPECT_EQ(review_verdict(c.line), c.verdict) << c.line;
}

// Unlike /review, this command does not accept a colon after its word, so "/fast:on" is no match
// and not an invalid argument.
TEST(FastCommand, OnlyASpaceMayFollowAndArgumentsIgnoreAsciiCase) {
  using K = FastCommand::Kind;
  EXPECT_EQ(parse_fast_command("/fast"), (FastCommand{K::Status, {}}));
  EXPECT_EQ(parse_fast_command("/fast status"), (FastCommand{K::Status, {}}));
  EXPECT_EQ(parse_fast_command("/fast ON"), (FastCommand{K::On, {}}));
  EXPECT_EQ(parse_fast_command("/fast off"), (FastCommand{K::Off, {}}));
  // An unknown argument is handed back for the error text, already in lower case: "Maybe" becomes
  // "maybe".
  EXPECT_EQ(parse_fast_command("/fast Maybe"), (FastCommand{K::Invalid, "maybe"}));
  EXPECT_FALSE(parse_fast_command("/fast:on"));
  EXPECT_FALSE(parse_fast_command("/fastx"));
}

// The first flag is the setting, the second whether the current provider reads it. A setting can
// be stored while it has no effect, and the texts must then say so, with "(configured)" or "in
// config".
TEST(FastCommand, TextsSayWhetherTheProviderReadsTheSwitch) {
  EXPECT_EQ(fast_status_text(true, true, "openai"),
            "Fast mode: on\nAvailable: yes (ChatGPT Codex OAuth/api.openai.com provider `openai`)");
  EXPECT_EQ(fast_status_text(false, false, "work"),
            "Fast mode: off (configured)\nAvailable: no \u2014 current provider `work` is not the ChatGPT Codex OAuth "
            "backend or api.openai.com provider. Fast mode does not apply to custom providers.");
  EXPECT_EQ(fast_switched_text(true, true, "openai", ""),
            "Fast mode enabled. Requests will send service_tier: \"priority\" from the next request.");
  // The warning is appended as it stands, so it has to bring its own line break; an empty one adds
  // nothing, as in the case before.
  EXPECT_EQ(fast_switched_text(false, false, "work", "\nPersist warning: failed to write config: x"),
            "Fast mode disabled in config, but it is unavailable for current provider `work`. It only applies to the "
            "ChatGPT Codex OAuth backend or api.openai.com providers, not custom providers.\nPersist warning: failed "
            "to write config: x");
}

// Setting a level gives the same kind of reply whatever the current level is, as "low" over High
// shows. "med" is short for medium, case is ignored, and "auto" clears the level instead of
// setting one.
TEST(EffortCommand, LevelsAliasesAndTheLabelWord) {
  using launch::EffortLevel;
  struct Case {
    const char* line;
    // Null means no level was chosen, which the bare command reports as "auto (model default)".
    std::optional<EffortLevel> current;
    // This changes only the label, "thinking level" or "effort level"; the level itself is read
    // the same way.
    bool thinking;
    std::string reply;  // "no match" when the line is not the command
  } cases[] = {
      {"/effort med", std::nullopt, false, "\u25D0 Set effort level to medium"},
      {"/effort XHIGH", std::nullopt, true, "\u25C9 Set thinking level to xhigh"},
      {"/effort low", EffortLevel::High, false, "\u25CB Set effort level to low"},
      {"/effort auto", EffortLevel::High, false, "Reset effort level to auto (model default)"},
      {"/effort extreme", std::nullopt, false, "Unknown effort level 'extreme'. Usage: /effort [xhigh|high|medium|low|auto]"},
      {"/effort", std::nullopt, true, "Current thinking level: auto (model default)"},
      {"/effort", EffortLevel::High, false, "\u25CF Current effort level: high"},
      {"/effort:high", std::nullopt, false, "no match"},
  };
  for (const Case& c : cases) {
    // The reply needs a parsed command, so a line that is not one is given the table's "no match"
    // here.
    auto command = parse_effort_command(c.line);
    EXPECT_EQ(command ? effort_reply(*command, c.current, c.thinking) : "no match", c.reply) << c.line;
  }
}

TEST(HooksSummary, SummaryDetailAndUnknownEvent) {
  // The first list holds tool names and the second agent types; the details below show which
  // events draw on which list.
  const HooksSummaryInputs inputs{{"Bash", "Read"}, {"Explore"}};
  const std::string summary = hooks_summary(inputs, std::nullopt);
  const auto lines = text::split_lines(summary);
  // Three opening lines, one for each of the 28 events and one closing line make 32. A new event
  // changes this sum and the count in the text together.
  ASSERT_EQ(lines.size(), 3u + 28u + 1u) << summary;
  EXPECT_EQ(lines[2], "Known hook events: 28");
  EXPECT_TRUE(lines[3].starts_with("- PreToolUse \u2014 matcher metadata: yes; ")) << lines[3];
  EXPECT_EQ(lines.back(), "This build does not include a local hook config browser.");

  const std::string detail = hooks_summary(inputs, "PreToolUse");
  EXPECT_TRUE(detail.starts_with("Hooks: PreToolUse\nsummary: ")) << detail;
  // The blank line after the known values is part of the match, so the list must end there with
  // nothing added to it.
  EXPECT_NE(detail.find("\nmatcher metadata: yes\nfield: tool_name\nknown values: Bash, Read\n\n"), std::string::npos)
      << detail;
  EXPECT_NE(hooks_summary(inputs, "SubagentStart").find("known values: Explore\n"), std::string::npos);
  // An event with no values to offer says "none" and does not leave the line empty.
  EXPECT_NE(hooks_summary(inputs, "Elicitation").find("known values: none\n"), std::string::npos);

  // Event names are matched with their case, so "pretooluse" is unknown, and the reply lists the
  // names as they must be typed.
  const std::string unknown = hooks_summary(inputs, "pretooluse");
  EXPECT_TRUE(unknown.starts_with("Unknown hook event: pretooluse\nKnown hook events: PreToolUse, PostToolUse, "));
  EXPECT_TRUE(unknown.ends_with("Onboarding\nRun `/hooks` for the full read-only summary.")) << unknown;
  // The whole argument is taken as one name, not split at the blank.
  EXPECT_TRUE(hooks_summary(inputs, "Stop Setup").starts_with("Unknown hook event: Stop Setup\n"));
}

}  // namespace
}  // namespace tavik::commands
