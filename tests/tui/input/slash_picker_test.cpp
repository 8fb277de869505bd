// The command list offered while a slash command is typed: how each command scores and in which
// order they are listed, the provider forms after "/provider ", keeping the highlight and the
// window, Esc keeping it closed until the text changes, and what Enter and Tab put in the composer.

#include "tui/input/slash_picker.hpp"

#include <gtest/gtest.h>

#include "commands/provider_command.hpp"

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

TEST(SlashPicker, ScoreFollowsNameAliasAndDescriptionRules) {
  struct Case {
    const char* name;
    SlashCommand command;
    const char* query;
    std::optional<std::int32_t> score;
  } cases[] = {
      {"name equal", command("help", "Show help"), "help", 1000},
      {"name prefix, four letters", command("help", "Show help"), "he", 596},
      {"name prefix, seven letters ranks lower", command("helpers", "x"), "he", 593},
      {"name inside", command("help", "x"), "lp", 200},
      {"name letters in order", command("help", "x"), "hp", 50},
      {"no match at all", command("help", "x"), "zz", std::nullopt},
      {"alias equal beats name inside", command("xcompactx", "x", {}, {"compact"}), "compact", 900},
      {"alias prefix", command("zzz", "x", {}, {"quit"}), "qu", 496},
      {"alias inside", command("zzz", "x", {}, {"quit"}), "ui", 150},
      {"alias letters in order", command("zzz", "x", {}, {"quit"}), "qt", 25},
      {"a higher name score is kept over an alias", command("clear", "x", {}, {"clean"}), "clear", 1000},
      {"the best alias wins", command("zzz", "x", {}, {"rest", "resume"}), "resume", 900},
      {"description alone", command("theme", "Change the TUI color theme"), "change", 100},
      {"description lifts letters-in-order", command("hide", "hides the rest"), "he", 100},
      {"description leaves a prefix score", command("help", "help me"), "he", 596},
      {"case folded on both sides", command("Help", "x"), "help", 1000},
      {"description case folded", command("theme", "Change the TUI color theme"), "tui", 100},
      {"a long name lowers its prefix score", command(std::string(300, 'a'), "x"), "a", 300},
  };
  for (const Case& c : cases) EXPECT_EQ(picker::score_command(c.command, c.query), c.score) << c.name;
}

TEST(SlashPicker, FilterRanksByScoreThenName) {
  const std::vector<SlashCommand> list = {command("log", "Show help about logs"), command("schedule", "Plan"),
                                          command("hide", "Hide it"), command("help", "Show help"),
                                          command("zebra", "Nothing")};
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"prefix, inside, description, letters in order", "/he", {"help", "schedule", "log", "hide"}},
      {"equal scores by name", "/e", {"help", "hide", "schedule", "zebra", "log"}},
      {"upper-case query", "/HE", {"help", "schedule", "log", "hide"}},
      {"bare slash lists every command by name", "/", {"help", "hide", "log", "schedule", "zebra"}},
      {"no slash is an empty query", "he", {"help", "hide", "log", "schedule", "zebra"}},
      {"arguments typed match nothing", "/help me now", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(picker::filter_commands(c.text, list)), c.want) << c.name;

  // The same matches one at a time, in catalogue order.
  slash_picker::ScoredMatches state{&list, 0, "he"};
  std::vector<std::pair<std::string, std::int32_t>> seen;
  while (auto m = slash_picker::next_scored_match(state)) seen.emplace_back(m->first->name, m->second);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int32_t>>{
                      {"log", 100}, {"schedule", 200}, {"hide", 50}, {"help", 596}}));
}

TEST(SlashPicker, VisibleRowsCarryDescriptionsOfTheMatchingCommands) {
  const auto list = catalogue();
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in("/co", list)));
  auto rows = picker::visible_rows(picker, list, "/co");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (SlashPickerRow{"config", "Open settings", true, std::nullopt}));
  EXPECT_FALSE((*rows)[1].selected);
  // A listed name the text no longer matches is drawn without its description.
  rows = picker::visible_rows(picker, list, "/zzz");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0], (SlashPickerRow{"config", "", true, std::nullopt}));
  picker.reset();
  EXPECT_FALSE(picker::visible_rows(picker, list, "/co"));
}

TEST(SlashPicker, ARefreshKeepsTheWindowWhereItWas) {
  std::vector<SlashCommand> list;
  for (char c = 'a'; c <= 'p'; ++c) list.push_back(command(std::string("x") + c, "x"));
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in("/x", list)));
  for (int i = 0; i < 10; ++i) picker::handle_key(picker, key(term::KeyCode::Down));
  EXPECT_EQ(picker->select.focused_value(), "xk");
  EXPECT_EQ(picker->select.visible_from_index(), 3u);
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in("/x", list)));
  EXPECT_EQ(picker->select.focused_value(), "xk");
  EXPECT_EQ(picker->select.visible_from_index(), 3u);
}

// Every form the list offers with a placeholder is refused as it stands by the command it
// completes, so no Enter sends a placeholder as a value; the forms without one, and the entries
// of configured providers, run.
TEST(SlashPicker, NoProviderFormRunsWithItsPlaceholder) {
  for (const auto& entry : provider_entries({"work"})) {
    const std::string line = "/" + entry.name;
    const bool placeholder = entry.name.find('<') != std::string::npos;
    EXPECT_EQ(commands::provider_placeholder_error(line).has_value(), placeholder) << line;
    EXPECT_EQ(commands::provider_placeholder_error(line + " ").has_value(), placeholder) << line;
  }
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
  EXPECT_TRUE(picker->commands);
  std::vector<std::string> labels;
  for (const auto& o : picker->select.options()) labels.push_back(o.label);
  // Shorter forms first among the prefix matches.
  EXPECT_EQ(labels, (std::vector<std::string>{"/provider", "/provider list", "/provider use home", "/provider use work",
                                              "/provider use <name>", "/provider remove <name>",
                                              "/provider add <preset> <apiKey>", "/provider add-model <name> <model>"}));
  EXPECT_EQ(picker->select.options()[2].description, "Switch to home");

  // "/provide" is the catalogue again; the configuration is not read for it.
  in.text = "/provide";
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_FALSE(picker->commands);
  EXPECT_EQ(picker->select.options().front().label, "/provider");
  EXPECT_EQ(reads, 1);
}

TEST(SlashPicker, OpensOnlyForASlashTextAndKeepsTheHighlight) {
  const auto list = catalogue();
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  SlashSyncInput in = sync_in("/c", list);
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused_value().value_or(""), "clear");
  ASSERT_EQ(picker::handle_key(picker, key(term::KeyCode::Down)).kind, SlashKeyOutcome::Kind::Handled);
  ASSERT_EQ(picker::handle_key(picker, key(term::KeyCode::Down)).kind, SlashKeyOutcome::Kind::Handled);
  EXPECT_EQ(picker->select.focused_value().value_or(""), "compact");
  in.text = "/co";  // still listed: the highlight stays
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused_value().value_or(""), "compact");
  in.text = "/cont";  // gone: the first row
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused_value().value_or(""), "context");

  for (const char* closed : {"", " /c", "hello /c", "/zzzz"}) {
    in.text = closed;
    EXPECT_FALSE(sync_slash_picker(picker, dismissed, in)) << closed;
    EXPECT_FALSE(picker) << closed;
  }
  // A command's arguments are ranked like any slash text: a description holding the words typed
  // still lists its command.
  in.text = "/context usage";
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker->select.focused_value().value_or(""), "context");
  in.text = "/c";
  in.blocked = true;  // a dialog open, or an earlier prompt recalled
  EXPECT_FALSE(sync_slash_picker(picker, dismissed, in));
  in.blocked = false;
  const std::vector<SlashCommand> none;
  EXPECT_FALSE(sync_slash_picker(picker, dismissed, sync_in("/c", none)));

  // Esc closes it for this text; a change of the text opens it again.
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_EQ(picker::handle_key(picker, key(term::KeyCode::Esc)).kind, SlashKeyOutcome::Kind::Closed);
  dismissed = "/c";
  EXPECT_FALSE(sync_slash_picker(picker, dismissed, in));
  in.text = "/co";
  EXPECT_TRUE(sync_slash_picker(picker, dismissed, in));
  EXPECT_FALSE(dismissed);
}

TEST(SlashPicker, EnterAndTabAcceptTheHighlightedCommand) {
  const auto list = catalogue();
  using Kind = SlashEnter::Kind;
  struct Case {
    const char* name;
    const char* text;
    int downs;
    term::KeyCode code;
    std::optional<Kind> enter;  // absent for Tab
    std::string composer;
  } cases[] = {
      {"no argument: sent at once", "/he", 0, term::KeyCode::Enter, Kind::Submit, "/help"},
      {"takes an argument: typed next", "/mo", 0, term::KeyCode::Enter, Kind::Fill, "/model "},
      {"Tab never sends", "/he", 0, term::KeyCode::Tab, std::nullopt, "/help "},
      {"typed out whole: sent at once", "/help", 0, term::KeyCode::Enter, Kind::Submit, "/help"},
      {"typed out whole with an argument hint: typed next", "/model", 0, term::KeyCode::Enter, Kind::Fill, "/model "},
      {"by its alias: the command it names", "/new", 0, term::KeyCode::Enter, Kind::Submit, "/clear"},
      {"the highlighted one", "/c", 1, term::KeyCode::Enter, Kind::Submit, "/config"},
      {"a placeholder is typed next", "/provider", 4, term::KeyCode::Enter, Kind::Fill,
       "/provider add <preset> <apiKey> "},
      {"Tab on a form inserts it whole", "/provider", 4, term::KeyCode::Tab, std::nullopt,
       "/provider add <preset> <apiKey> "},
      {"a provider form in full", "/provider l", 0, term::KeyCode::Enter, Kind::Submit, "/provider list"},
      {"a provider form with its arguments typed", "/provider add p a", 0, term::KeyCode::Enter, Kind::AsTyped, ""},
      {"a provider name typed after the form", "/provider use name", 0, term::KeyCode::Enter, Kind::AsTyped, ""},
      {"Tab on the provider command", "/provider", 0, term::KeyCode::Tab, std::nullopt, "/provider "},
  };
  for (const Case& c : cases) {
    std::optional<SlashPicker> picker;
    std::optional<std::string> dismissed;
    ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in(c.text, list))) << c.name;
    const bool forms = picker->commands.has_value();
    for (int i = 0; i < c.downs; ++i) picker::handle_key(picker, key(term::KeyCode::Down));
    const SlashKeyOutcome out = picker::handle_key(picker, key(c.code));
    EXPECT_FALSE(picker) << c.name << ": accepting closes the list";
    EXPECT_EQ(out.cursor, out.text.size()) << c.name;
    if (!c.enter) {
      EXPECT_EQ(out.kind, SlashKeyOutcome::Kind::AcceptedTab) << c.name;
      EXPECT_EQ(out.text, c.composer) << c.name;
      continue;
    }
    ASSERT_EQ(out.kind, SlashKeyOutcome::Kind::AcceptedEnter) << c.name;
    const SlashEnter enter = decide_enter(list, c.text, out, forms);
    EXPECT_EQ(enter.kind, *c.enter) << c.name;
    EXPECT_EQ(enter.text, c.composer) << c.name;
  }
  // A command completed with Tab and then ranked again (the list may highlight another command
  // whose description holds the name) is sent as typed.
  EXPECT_EQ(decide_enter(list, "/context ", {SlashKeyOutcome::Kind::AcceptedEnter, "/compact ", 9, "compact"}, false)
                .kind,
            Kind::AsTyped);
  // The highlighted command already filled in with its space: the next Enter sends it bare.
  EXPECT_EQ(decide_enter(list, "/model ", {SlashKeyOutcome::Kind::AcceptedEnter, "/model ", 7, "model"}, false).kind,
            Kind::AsTyped);
  // A command line typed out with its arguments is sent as typed, whatever was highlighted.
  EXPECT_EQ(decide_enter(list, "/context usage", {SlashKeyOutcome::Kind::AcceptedEnter, "/compact ", 9, "compact"}, false)
                .kind,
            Kind::AsTyped);

  // The accepted text is "/", the value and one space.
  std::optional<SlashPicker> picker;
  std::optional<std::string> dismissed;
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in("/mc", {command("mcp", "Manage servers")})));
  const SlashKeyOutcome accepted = picker::handle_key(picker, key(term::KeyCode::Enter));
  EXPECT_EQ(accepted.text, "/mcp ");
  EXPECT_EQ(accepted.cursor, 5u);
  // An empty list closes on Enter and inserts nothing.
  picker = SlashPicker{};
  EXPECT_EQ(picker::handle_key(picker, key(term::KeyCode::Enter)).kind, SlashKeyOutcome::Kind::Closed);
  EXPECT_FALSE(picker);

  // Keys the list does not take go on to the composer; a release is nobody's.
  ASSERT_TRUE(sync_slash_picker(picker, dismissed, sync_in("/c", list)));
  EXPECT_EQ(picker::handle_key(picker, term::KeyEvent::character(U'x')).kind, SlashKeyOutcome::Kind::NotHandled);
  term::KeyEvent release = key(term::KeyCode::Enter);
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(picker::handle_key(picker, release).kind, SlashKeyOutcome::Kind::NotHandled);
  EXPECT_TRUE(picker);

  EXPECT_TRUE(command_expects_argument(list, "/model x"));
  EXPECT_FALSE(command_expects_argument(list, "/help"));
  EXPECT_FALSE(command_expects_argument(list, "/unknown"));
  EXPECT_FALSE(command_expects_argument(list, "model"));
}

}  // namespace
}  // namespace tavik::tui::input
