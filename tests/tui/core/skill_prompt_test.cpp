/*
 * Pins how a prompt with a leading slash becomes a skill invocation, in two stages. The table in
 * the first test drives parse_skill_invocation, which sees only the text. The second test goes
 * through check_skill_invocation, which also needs a registry and answers with an invocation, a
 * refusal message, or plain acceptance when the text names no registered skill.
 */
#include "tui/runner/skill_prompt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavik::tui::runner {
namespace {

struct ParseCase {
  std::string text;
  std::optional<std::string> name;  // none: not a skill invocation
  // Compared only when name is set, so the rejecting rows just leave it none.
  std::optional<std::string> args;
};

TEST(SkillPrompt, ParsesOnlyWhatCanBeASkillName) {
  // White space around the arguments goes but the inner run stays: "/deploy  to  prod  " gives "to
  // prod". Blanks alone give none, not an empty string.
  const ParseCase cases[] = {
      {"/deploy staging", "deploy", "staging"},       {"/deploy", "deploy", std::nullopt},
      {"/deploy   ", "deploy", std::nullopt},         {"/deploy  to  prod  ", "deploy", "to  prod"},
      {"/ns:tool_x-1 a", "ns:tool_x-1", "a"},         {"/deploy\tstaging", "deploy", "staging"},
      {"/deploy\u3000staging", "deploy", "staging"},  // a wide space separates too
      {"/deploy\nline two", "deploy", "line two"},    {"/src/main.rs is broken", std::nullopt, std::nullopt},
      {"/déploy x", std::nullopt, std::nullopt},      {"/", std::nullopt, std::nullopt},
      {"/ deploy", std::nullopt, std::nullopt},       {" /deploy", std::nullopt, std::nullopt},
      {"deploy staging", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_skill_invocation(c.text);
    // Must be an ASSERT: the lines below dereference both optionals, which holds only once they
    // agree.
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->name, *c.name) << c.text;
    EXPECT_EQ(got->args, c.args) << c.text;
  }
}

TEST(SkillPrompt, LooksTheNameUpAndRefusesModelOnlySkills) {
  skills::SkillRegistry registry;
  registry.insert_skill(skills::SkillEntry{.name = "deploy"});
  registry.insert_skill(skills::SkillEntry{.name = "vault", .user_invocable = false});

  const SkillCheck run = check_skill_invocation(&registry, "/deploy staging");
  EXPECT_TRUE(run.accept);
  ASSERT_EQ(run.invocations.size(), 1u);
  EXPECT_EQ(run.invocations[0].name, "deploy");
  EXPECT_EQ(run.invocations[0].args, "staging");

  const SkillCheck refused = check_skill_invocation(&registry, "/vault open");
  EXPECT_FALSE(refused.accept);
  EXPECT_TRUE(refused.invocations.empty());
  EXPECT_EQ(refused.refusal,
            "This skill can only be invoked by the model, not directly by users. Ask Tavik to use "
            "the \"vault\" skill for you.");

  // These pass through as ordinary prompts: an unregistered name, one that differs from "deploy"
  // in case, and a slash that is not at the start.
  for (const char* text : {"/nosuch x", "/Deploy staging", "hello /deploy"}) {
    const SkillCheck plain = check_skill_invocation(&registry, text);
    EXPECT_TRUE(plain.accept) << text;
    EXPECT_TRUE(plain.invocations.empty()) << text;
  }
  // Without a registry no name can match, so the pointer may be null.
  EXPECT_TRUE(check_skill_invocation(nullptr, "/deploy").invocations.empty());
}

}  // namespace
}  // namespace tavik::tui::runner
