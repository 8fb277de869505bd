// The interface's slash-command catalogue: its order and merge rule, the session's skills joining
// it, and the argument hint the composer shows for the command typed.

#include "tui/runner/slash_catalogue.hpp"

#include <gtest/gtest.h>

#include "skills/built_in.hpp"

namespace tavik::tui::runner {
namespace {

std::vector<std::string> names(const std::vector<protocol::SlashCommand>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.name);
  return out;
}

const protocol::SlashCommand& find(const std::vector<protocol::SlashCommand>& list, std::string_view name) {
  for (const auto& c : list)
    if (c.name == name) return c;
  ADD_FAILURE() << "no /" << name;
  static const protocol::SlashCommand none;
  return none;
}

TEST(SlashCatalogue, ProtocolEntriesThenTheInterfacesOwnThenTheBuiltInSkills) {
  const auto list = interface_catalogue();
  std::vector<std::string> want = {"help", "clear", "compact", "prune", "config", "settings", "cost", "doctor", "hooks",
                                   "login", "logout", "mcp", "memory", "effort", "model", "permissions", "review",
                                   "skills", "status", "theme", "vim", "provider", "context", "ultrawork", "ceo",
                                   // The interface's own, less the names the protocol catalogue already has.
                                   "agent", "background", "background-agents", "agents", "teams", "new", "resume",
                                   "rename", "rewind", "checkpoint", "run", "tasks", "bridge", "remote-control", "goal",
                                   "onboarding", "fast", "update", "ultraplan", "exit", "quit"};
  for (const auto& skill : skills::built_in::builtin_skills())
    if (skill.user_invocable) want.push_back(skill.name);
  EXPECT_EQ(names(list), want);

  // The first of a name wins: the protocol's /compact and /ceo keep their texts.
  EXPECT_EQ(find(list, "compact").description, "Schedule manual compaction for the next model request");
  EXPECT_EQ(find(list, "ceo").category, protocol::SlashCommandCategory::Command);
  EXPECT_EQ(find(list, "agent").category, protocol::SlashCommandCategory::Agent);
  EXPECT_EQ(find(list, "background").aliases, std::vector<std::string>{"bg"});
}

TEST(SlashCatalogue, SkillsJoinUnderTheMergeRule) {
  auto list = interface_catalogue();
  const std::size_t before = list.size();
  auto skill = [](std::string name, std::optional<std::string> hint, bool offered) {
    skills::SkillEntry e;
    e.name = std::move(name);
    e.description = "does " + e.name;
    e.argument_hint = std::move(hint);
    e.user_invocable = offered;
    return e;
  };
  add_skill_commands(list, {skill("review", "<pr>", true), skill("ulw", std::nullopt, true),
                            skill("deploy", "<env>", true), skill("internal", std::nullopt, false)});
  ASSERT_EQ(list.size(), before + 1) << "a taken name or alias, and a skill not offered to the user, are dropped";
  EXPECT_EQ(list.back().name, "deploy");
  EXPECT_EQ(list.back().category, protocol::SlashCommandCategory::Skill);
  EXPECT_EQ(argument_hint(list, "/deploy"), "<env>");
  EXPECT_EQ(find(list, "review").description, "Model-assisted review of a pull request or changes");
}

TEST(SlashCatalogue, ArgumentHintOfTheCommandTyped) {
  const auto list = interface_catalogue();
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/agent", "<prompt>"},
      {"/rename", "<name>"},
      {"/agent ", "<prompt>"},
      {"/agent write tests", "<prompt>"},  // whether to show it is the composer's call
      {"/goal", "[--max-sessions N] <objective>|status|clear|off|stop|archive"},
      {"/effort", "[xhigh|high|medium|low|auto]"},
      {"/bg", std::nullopt},      // an alias without a hint
      {"/ulw", std::nullopt},     // the protocol's ultrawork has none
      {"/model", std::nullopt},   // nor the protocol's model
      {"/agents", std::nullopt},  // a longer name is another command
      {"/agen", std::nullopt},    // a prefix names nothing
      {"agent", std::nullopt},    // no slash
      {" /agent", std::nullopt},  // not at the start
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/run\tls", "<command>"},  // any white space ends the name
  };
  for (const Case& c : cases) EXPECT_EQ(argument_hint(list, c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tavik::tui::runner
