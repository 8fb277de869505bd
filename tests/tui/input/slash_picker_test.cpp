// The command list offered while a slash command is typed: what matches and in which order, the
// provider forms after "/provider ", keeping the highlight, Esc keeping it closed until the text
// changes, and what Enter and Tab put in the composer.

#include "tui/input/slash_picker.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

using protocol::SlashCommand;

SlashCommand command(std::string name, std::string description, std::string hint = {},
                     std::vector<std::string> aliases = {}) {
  SlashCommand c;
  c.name = std::move(name);
  c.description = std::move(description);
  if (!hint.empty()) c.input = protocol::SlashCommandInput{hint};
  c.aliases = std::move(aliases);
  return c;
}

// Real names of this build's commands: each one is answered by the interface.
std::vector<SlashCommand> catalogue() {
  return {command("model", "Show or switch the model", "[model|list]"),
          command("compact", "Summarise the conversation"),
          command("clear", "Start a new session", {}, {"new"}),
          command("context", "Show context usage"),
          command("config", "Open settings"),
          command("help", "Show help"),
          command("provider", "Manage providers", "[list|add|use]")};
}

std::vector<std::string> names(const std::vector<const SlashCommand*>& ranked) {
  std::vector<std::string> out;
  for (const auto* c : ranked) out.push_back(c->name);
  return out;
}

term::KeyEvent key(term::KeyCode c) { return term::KeyEvent::key(c, term::mods::kNone); }

SlashSyncInput sync_in(std::string_view text, const std::vector<SlashCommand>& list,
                       std::function<std::vector<std::string>()> providers = {}) {
  SlashSyncInput in;
  in.text = text;
  in.catalogue = &list;
  in.providers = std::move(providers);
  return in;
}

TEST(SlashPicker, RankingOrdersExactPrefixAliasInnerAndScatteredMatches) {
  const auto list = catalogue();
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"/", {"clear", "compact", "config", "context", "help", "model", "provider"}},
      {"/co", {"compact", "config", "context"}},
      {"/CON", {"config", "context"}},                // case folded
      {"/new", {"clear"}},                            // by alias
      {"/text", {"context"}},                         // inside the name
      {"/cmpt", {"compact"}},                         // letters in order
      {"/help", {"help"}},                            // exact first
      {"/model gpt-5", {}},                           // arguments typed: nothing matches
      {"help", {"clear", "compact", "config", "context", "help", "model", "provider"}},  // no slash: empty query
  };
  for (const Case& c : cases) EXPECT_EQ(names(rank_commands(c.text, list)), c.want) << c.text;

  const auto rows = command_option_rows(rank_commands("/he", list));
  ASSERT_EQ(rows.options.size(), 1u);
  EXPECT_EQ(rows.options[0].label, "/help");
  EXPECT_EQ(rows.options[0].value, "help");
  EXPECT_EQ(rows.descriptions, std::vector<std::string>{"Show help"});
}

TEST(SlashPicker, ProviderTextsListTheProviderFormsAndConfiguredProviders) {
  struct Case {
    const char* text;
    bool provider;
  } cases[] = {{"/provider", true},  {"/provider ", true},  {"/provider:", true}, {"/provide", false},
               {"/providers", false}, {" /provider", false}, {"/provider x", true}};
  for (const Case& c : cases) EXPECT_EQ(is_provider_text(c.text), c.provider) << c.text;

  const auto list = catalogue();
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  int reads = 0;
  SlashSyncInput in = sync_in("/provider", list, [&] {
    ++reads;
    return std::vector<std::string>{"work", "home"};
  });
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_TRUE(picker->provider_mode);
  std::vector<std::string> labels;
  for (const auto& o : picker->select.options) labels.push_back(o.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"/provider", "/provider add <preset> <apiKey>",
                                              "/provider add-model <name> <model>", "/provider list",
                                              "/provider remove <name>", "/provider use <name>",
                                              "/provider use home", "/provider use work"}));
  EXPECT_EQ(picker->descriptions[6], "Switch to home");

  // "/provide" is the catalogue again; the configuration is not read for it.
  in.text = "/provide";
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_FALSE(picker->provider_mode);
  EXPECT_EQ(picker->select.options.front().label, "/provider");
  EXPECT_EQ(reads, 1);
}

TEST(SlashPicker, OpensOnlyForASlashTextAndKeepsTheHighlight) {
  const auto list = catalogue();
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  SlashSyncInput in = sync_in("/c", list);
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused.value_or(""), "clear");
  ASSERT_EQ(handle_slash_key(picker, list, in.text, key(term::KeyCode::Down)).kind, SlashKeyOutcome::Kind::Moved);
  ASSERT_EQ(handle_slash_key(picker, list, in.text, key(term::KeyCode::Down)).kind, SlashKeyOutcome::Kind::Moved);
  EXPECT_EQ(picker->select.focused.value_or(""), "config");
  in.text = "/co";  // still listed: the highlight stays
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused.value_or(""), "config");
  in.text = "/cont";  // gone: the first row
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused.value_or(""), "context");

  for (const char* closed : {"", " /c", "hello /c", "/zzzz"}) {
    in.text = closed;
    EXPECT_FALSE(sync_slash_picker(picker, dismissed, in)) << closed;
    EXPECT_FALSE(picker) << closed;
  }
  in.text = "/c";
  in.blocked = true;  // a dialog open, or an earlier prompt recalled
  EXPECT_FALSE(sync_slash_picker(picker, dismissed, in));
  in.blocked = false;
  const std::vector<SlashCommand> none;
  EXPECT_FALSE(sync_slash_picker(picker, dismissed, sync_in("/c", none)));

  // Esc closes it for this text; a change of the text opens it again.
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(handle_slash_key(picker, list, in.text, key(term::KeyCode::Esc)).kind, SlashKeyOutcome::Kind::Closed);
  dismissed = "/c";
  EXPECT_FALSE(sync_slash_picker(picker, dismissed, in));
  in.text = "/co";
  EXPECT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_FALSE(dismissed);
}

TEST(SlashPicker, EnterAndTabAcceptTheHighlightedCommand) {
  const auto list = catalogue();
  using Kind = SlashKeyOutcome::Kind;
  struct Case {
    const char* text;
    int downs;
    term::KeyCode code;
    Kind kind;
    std::string composer;
  } cases[] = {
      {"/he", 0, term::KeyCode::Enter, Kind::Submit, "/help"},          // no argument: sent at once
      {"/mo", 0, term::KeyCode::Enter, Kind::Fill, "/model "},          // takes an argument: typed next
      {"/he", 0, term::KeyCode::Tab, Kind::Fill, "/help "},             // Tab never sends
      {"/help", 0, term::KeyCode::Enter, Kind::NotHandled, ""},         // typed out whole: sent as typed
      {"/model", 0, term::KeyCode::Enter, Kind::NotHandled, ""},
      {"/new", 0, term::KeyCode::Enter, Kind::NotHandled, ""},         // by its alias
      {"/c", 1, term::KeyCode::Enter, Kind::Submit, "/compact"},        // the highlighted one
      {"/provider", 1, term::KeyCode::Enter, Kind::Fill, "/provider add "},  // a placeholder is typed next
      {"/provider l", 0, term::KeyCode::Enter, Kind::Submit, "/provider list"},
      {"/provider", 0, term::KeyCode::Tab, Kind::Fill, "/provider "},
  };
  for (const Case& c : cases) {
    std::optional<SlashPicker> picker;
    std::optional<std::string> dismissed;
    ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in(c.text, list)))
        << c.text;
    for (int i = 0; i < c.downs; ++i) handle_slash_key(picker, list, c.text, key(term::KeyCode::Down));
    const SlashKeyOutcome out = handle_slash_key(picker, list, c.text, key(c.code));
    EXPECT_EQ(out.kind, c.kind) << c.text;
    EXPECT_EQ(out.text, c.composer) << c.text;
    EXPECT_FALSE(picker) << c.text << ": accepting closes the list";
  }
  // Keys the list does not take go on to the composer; a release is nobody's.
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in("/c", list)));
  EXPECT_EQ(handle_slash_key(picker, list, "/c", term::KeyEvent::character(U'x')).kind, Kind::NotHandled);
  term::KeyEvent release = key(term::KeyCode::Enter);
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(handle_slash_key(picker, list, "/c", release).kind, Kind::NotHandled);
  EXPECT_TRUE(picker);

  EXPECT_TRUE(command_expects_argument(list, "/model x"));
  EXPECT_FALSE(command_expects_argument(list, "/help"));
  EXPECT_FALSE(command_expects_argument(list, "/unknown"));
  EXPECT_FALSE(command_expects_argument(list, "model"));
}

}  // namespace
}  // namespace tavik::tui::input
