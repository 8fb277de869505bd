/*
 * Checks the rules that decide which tools a turn may use, as plain functions on a ToolFilter with
 * an optional allowed set and a denied set. The cases cover how a filter starts from environment
 * lists, is narrowed by intersection or by an agent type, is asked about one name with its
 * aliases, and is turned into a summary or sorted name lists. Two rules run through them: a
 * missing allowed set restricts nothing while an empty one allows nothing, and a denied name loses
 * even when it is also allowed.
 */
#include "tool/filter_rules.hpp"

#include <gtest/gtest.h>

namespace tavik::tool {
namespace {

using filter::default_tool_filter;
using Names = std::set<std::string, std::less<>>;

// std::nullopt leaves the allowed set absent, and Names{} gives one that is present and empty; the
// two must not be swapped.
ToolFilter make(std::optional<Names> allowed, Names denied = {}) {
  return ToolFilter{std::move(allowed), std::move(denied)};
}

TEST(ToolFilter, MembershipCountsAliasesAndDenyWins) {
  // Names and aliases are compared whole and with case: denying "Rea" and "*" does not touch Read,
  // and allowing Bash does not allow bash.
  const struct {
    const char* label;
    ToolFilter filter;
    const char* name;
    std::vector<std::string_view> aliases;
    bool allowed;
  } cases[] = {
      {"unrestricted", {}, "Read", {}, true},
      {"in both sets", make(Names{"Read"}, {"Read"}), "Read", {}, false},
      {"case matters", make(Names{"Bash"}), "bash", {}, false},
      {"allowed by alias", make(Names{"FileReadTool"}), "Read", {"FileReadTool"}, true},
      {"denied by alias", make(Names{"Read"}, {"FileReadTool"}), "Read", {"FileReadTool"}, false},
      {"empty allowed set", make(Names{}), "Read", {}, false},
      {"no prefixes or patterns", make(std::nullopt, {"Rea", "*"}), "Read", {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter::allows_tool(c.filter, c.name, c.aliases), c.allowed) << c.label;
  }
}

TEST(ToolFilter, CombiningOnlyNarrows) {
  // Allowed sets meet and denied sets join: {Read, Bash} and {Read, Grep} leave Read, and the
  // denied Bash is carried over. Where one side has no allowed set, the other side's set is taken
  // as it is.
  EXPECT_EQ(filter::intersect_tool_filters(make(Names{"Read", "Bash"}), make(Names{"Read", "Grep"}, {"Bash"})),
            make(Names{"Read"}, {"Bash"}));
  EXPECT_EQ(filter::intersect_tool_filters(make(Names{"Read"}), make(Names{"Grep"})), make(Names{}));
  EXPECT_EQ(filter::intersect_tool_filters(ToolFilter{}, make(Names{"Grep"}, {"Edit"})), make(Names{"Grep"}, {"Edit"}));
  EXPECT_EQ(filter::intersect_tool_filters(make(std::nullopt, {"Edit"}), ToolFilter{}), make(std::nullopt, {"Edit"}));
}

// A turn run as an agent type: the agent narrows the turn's filter and never widens it; an agent
// that allows nothing leaves a present, empty allowed set.
TEST(ToolFilter, AnAgentTypeOnlyNarrowsItsTurn) {
  using Opt = std::optional<ToolFilter>;
  // In the row "both" the turn has no allowed set, so the agent's Grep and WebSearch stay listed
  // there. WebSearch is still refused at lookup, since the turn's denial is joined in and wins.
  const struct {
    const char* label;
    Opt turn;
    Opt agent;
    Opt merged;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"turn only", make(Names{"Read"}, {"WebSearch"}), std::nullopt, make(Names{"Read"}, {"WebSearch"})},
      {"agent only", std::nullopt, make(Names{"Grep"}), make(Names{"Grep"})},
      {"both", make(std::nullopt, {"WebSearch"}), make(Names{"Grep", "WebSearch"}, {"Bash"}),
       make(Names{"Grep", "WebSearch"}, {"Bash", "WebSearch"})},
      {"agent asks for more than the turn has", make(Names{"Read"}), make(Names{"Read", "Bash"}), make(Names{"Read"})},
      {"agent allows nothing", make(std::nullopt), make(Names{}), make(Names{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter::merge_agent_tool_filter(c.turn, c.agent), c.merged) << c.label;
  }
}

TEST(ToolFilter, SummariesAndNameLists) {
  EXPECT_EQ(filter::tool_filter_summary(make(Names{"Read", "Glob", "Grep"})), "Glob, Grep, Read");
  EXPECT_EQ(filter::tool_filter_summary(ToolFilter{}), "*");
  EXPECT_EQ(filter::tool_filter_summary(filter::deny_modifying_tools(ToolFilter{})),
            "All tools except Agent, Edit, ExitPlanMode, NotebookEdit, Write");
  // The empty allowed set decides the text; the denied Edit is not mentioned.
  EXPECT_EQ(filter::tool_filter_summary(make(Names{}, {"Edit"})), "No tools");
  EXPECT_EQ(filter::allowed_tool_names(ToolFilter{}), std::nullopt);
  EXPECT_EQ(filter::allowed_tool_names(make(Names{})), std::vector<std::string>{});
  EXPECT_EQ(filter::denied_tool_names(make(std::nullopt, {"b", "a"})), (std::vector<std::string>{"a", "b"}));

  auto shared = std::make_shared<SharedToolFilterCell>();
  filter::set_shared_filter(shared, make(Names{"Read"}));
  EXPECT_EQ(filter::shared_filter_snapshot(shared), make(Names{"Read"}));
}

TEST(DefaultToolFilter, EnvironmentListsNarrowTheStart) {
  // The byte 0xff cannot occur in UTF-8. The string is a named local because the table keeps
  // string_views into it, which must stay valid through the loop.
  const std::string invalid_utf8 = "Read\xff";
  // An allow value without a single name, such as "" or ",", counts as unset and restricts
  // nothing. A coordinator given only Bash is different: its own set does not contain Bash, so the
  // intersection is present and empty and no tool is left.
  const struct {
    const char* label;
    bool coordinator;
    std::optional<std::string_view> allow;
    std::optional<std::string_view> deny;
    ToolFilter expected;
  } cases[] = {
      {"nothing set", false, std::nullopt, std::nullopt, ToolFilter{}},
      {"allow list trimmed, deduplicated, sorted", false, " Read , ,Grep,Read", std::nullopt,
       make(Names{"Grep", "Read"})},
      {"unicode blanks trimmed", false, "\u3000Read\u00a0", std::nullopt, make(Names{"Read"})},
      {"empty allow value", false, "", std::nullopt, ToolFilter{}},
      {"blank allow value", false, "   ", std::nullopt, ToolFilter{}},
      {"only commas", false, ",", std::nullopt, ToolFilter{}},
      {"lower case kept as written", false, "read", std::nullopt, make(Names{"read"})},
      {"deny alone", false, std::nullopt, "Bash", make(std::nullopt, {"Bash"})},
      {"same name in both", false, "Read", "Read", make(Names{"Read"}, {"Read"})},
      {"coordinator narrowed", true, "Read,Bash", std::nullopt, make(Names{"Read"})},
      {"coordinator emptied", true, "Bash", std::nullopt, make(Names{})},
      {"invalid UTF-8 is unset", false, invalid_utf8, invalid_utf8, ToolFilter{}},
      {"unknown names stay", false, std::nullopt, "NoSuchTool", make(std::nullopt, {"NoSuchTool"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_tool_filter(c.coordinator, c.allow, c.deny), c.expected) << c.label;
  }
  auto coordinator = default_tool_filter(true, std::nullopt, std::nullopt);
  ASSERT_TRUE(coordinator.allowed);
  EXPECT_EQ(coordinator.allowed->size(), 10u);
}

}  // namespace
}  // namespace tavik::tool
