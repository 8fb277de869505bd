/*
 * Checks the naming rule for agent types and the wider validation that sorts problems into
 * blocking errors and harmless warnings. One table calls validate_agent_type directly; the wizard
 * tests take a candidate that passes, change some of its fields and compare the whole outcome as a
 * single string from verdict. That string joins the messages in order, so a test fails when a
 * message moves, not just when it goes missing.
 */
#include <gtest/gtest.h>

#include "agents/agent_type.hpp"
#include "agents/validation.hpp"
#include "platform/text/join.hpp"

namespace tavik::agents {
namespace {

const std::string kCharRule =
    "Agent type must start and end with alphanumeric characters and contain only letters, numbers, and hyphens";

// The character rule runs before the minimum length and needs a separate first and last character,
// so "a" gets the character message while "ab" gets the length one. The upper bound is exclusive:
// 49 characters pass, 50 fail.
TEST(AgentTypeRule, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "Agent type is required"},
      {"a", kCharRule},
      {"ab", "Agent type must be at least 3 characters long"},
      {"-ab", kCharRule},
      {"ab-", kCharRule},
      {"a_b", kCharRule},
      {"a b", kCharRule},
      {"a/b", kCharRule},
      {"a..b", kCharRule},
      {"../x", kCharRule},
      {"ré-view", kCharRule},
      {"abc", std::nullopt},
      {"Code-Reviewer", std::nullopt},
      {"a--b", std::nullopt},
      {std::string(49, 'a'), std::nullopt},
      {std::string(50, 'a'), "Agent type must be less than 50 characters"},
  };
  for (const auto& [type, expected] : cases) EXPECT_EQ(validate_agent_type(type), expected) << type;
}

std::string verdict(const AgentCandidate& c, const std::vector<ExistingAgent>& existing = {},
                    const std::vector<std::string>& unavailable = {}) {
  const AgentValidation v = validate_agent_wizard(c, existing, unavailable);
  return std::string(v.is_valid() ? "valid" : "invalid") + " errors=[" + text::join(v.errors, " | ") + "] warnings=[" +
         text::join(v.warnings, " | ") + "]";
}

// Baseline without errors or warnings: the description has 22 characters and the prompt 34, above
// the minimums of 10 and 20.
AgentCandidate good(AgentLocation location = AgentLocation::UserSettings) {
  return {"reviewer", "Reviews recent changes", "You review code changes carefully.", std::vector<std::string>{"Read"},
          FileSource{location}};
}

TEST(AgentWizardValidation, CollectsErrorsAndWarnings) {
  EXPECT_EQ(verdict(good()), "valid errors=[] warnings=[]");

  AgentCandidate all_tools = good();
  // An absent tool list means access to all tools, while the empty list further down means none;
  // each has its own warning.
  all_tools.tools.reset();
  EXPECT_EQ(verdict(all_tools), "valid errors=[] warnings=[Agent has access to all tools]");

  // The existing agent also has an empty type, yet no duplicate error is expected: a missing type
  // is reported once, as missing.
  AgentCandidate empty = {"", "", "", std::vector<std::string>{}, FileSource{}};
  EXPECT_EQ(verdict(empty, {{"", BuiltInSource{}}}),
            "invalid errors=[Agent type is required | Description (description) is required | System prompt is "
            "required] warnings=[No tools selected - agent will have very limited capabilities]");

  AgentCandidate short_ones = good();
  // In UTF-8 this takes 13 bytes, so counting bytes would pass the minimum of 10 and lose the
  // warning.
  short_ones.description = "Ünïcödé12";               // 9 characters, more bytes
  short_ones.system_prompt = "ääääääääääääääääääää";  // 20 characters
  EXPECT_EQ(verdict(short_ones),
            "valid errors=[] warnings=[Description should be more descriptive (at least 10 characters)]");
  // One character below the minimum. A short prompt blocks, a short description only warns, and
  // the tools error precedes the prompt error.
  short_ones.system_prompt = std::string(19, 'x');
  EXPECT_EQ(verdict(short_ones, {}, {"Foo", "Bar"}),
            "invalid errors=[Invalid tools: Foo, Bar | System prompt is too short (minimum 20 characters)] "
            "warnings=[Description should be more descriptive (at least 10 characters)]");

  AgentCandidate long_ones = good();
  // Both values are one past their limit; excess length only warns, so the candidate stays valid.
  long_ones.description = std::string(5001, 'd');
  long_ones.system_prompt = std::string(10001, 'p');
  EXPECT_EQ(verdict(long_ones),
            "valid errors=[] warnings=[Description is very long (over 5000 characters) | System prompt is very long "
            "(over 10,000 characters)]");
}

TEST(AgentWizardValidation, DuplicatesAcrossPlacesOnly) {
  const std::vector<ExistingAgent> existing = {
      {"reviewer", FileSource{AgentLocation::UserSettings}},
      {"Explore", BuiltInSource{}},
      {"kit-agent", PluginSource{"kit"}},
  };
  // The same type in the same location is no conflict; the next check moves only the location and
  // gets the error.
  EXPECT_EQ(verdict(good(AgentLocation::UserSettings), existing), "valid errors=[] warnings=[]");
  EXPECT_EQ(verdict(good(AgentLocation::ProjectSettings), existing),
            "invalid errors=[Agent type \"reviewer\" already exists in User] warnings=[]");
  AgentCandidate c = good(AgentLocation::ProjectSettings);
  c.agent_type = "Explore";
  EXPECT_EQ(verdict(c, existing),
            "invalid errors=[Agent type \"Explore\" already exists in Built-in agents] warnings=[]");
  c.agent_type = "kit-agent";
  EXPECT_EQ(verdict(c, existing),
            "invalid errors=[Agent type \"kit-agent\" already exists in Plugin agents] warnings=[]");
  // A type that breaks the character rule is still checked for duplicates.
  c.agent_type = "x";
  EXPECT_EQ(verdict(c, {{"x", FileSource{AgentLocation::UserSettings}}}),
            "invalid errors=[" + kCharRule + " | Agent type \"x\" already exists in User] warnings=[]");
}

}  // namespace
}  // namespace tavik::agents
