#include "engine-core/prompt/tool_projection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine-core/prompt/test_tool.hpp"
#include "mcp/descriptors.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::tool_projection {
namespace {

using testing::add;

std::vector<std::string> names(const std::vector<api::ToolDefinition>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}
std::vector<std::string> names(const std::vector<DeferredToolEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Read, Bash, ToolSearch always loaded; Cron (own flag) and WebSearch (fixed set) deferred;
// Off disabled; Workflow deferred with alias RunWorkflow; Extra always loaded (flag off).
tool::ToolRegistry registry() {
  tool::ToolRegistry r;
  add(r, {"Read"});
  add(r, {"Cron", {}, true, true, "schedule jobs"});
  add(r, {"Bash", {"Shell"}});
  add(r, {"Off", {}, false});
  add(r, {"WebSearch"});
  add(r, {"ToolSearch"});
  add(r, {"Workflow", {"RunWorkflow"}});
  add(r, {"Extra"});
  return r;
}

std::vector<McpToolListing> mcp() {
  return {
      {"git hub", {"create issue", "creates", {{"type", "object"}}, "issues", true}},
      {"db", {"query", "runs sql", {{"type", "object"}}, std::nullopt, false}},
  };
}

TEST(ToolProjection, LoadClasses) {
  auto r = registry();
  std::vector<std::pair<std::string, ToolLoadClass>> expected = {
      {"Read", ToolLoadClass::AlwaysLoaded},  {"Cron", ToolLoadClass::Deferred},
      {"Bash", ToolLoadClass::AlwaysLoaded},  {"Off", ToolLoadClass::Disabled},
      {"WebSearch", ToolLoadClass::Deferred}, {"ToolSearch", ToolLoadClass::AlwaysLoaded},
      {"Workflow", ToolLoadClass::Deferred},  {"Extra", ToolLoadClass::AlwaysLoaded}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tool_load_class(*r.tools()[i]), expected[i].second) << expected[i].first;
  }
}

// The name offered to the model is the one the MCP client answers to, also for a tool whose name
// is not ASCII: one character, however many bytes, becomes one "_".
TEST(ToolProjection, McpToolsAreOfferedUnderTheNameTheirServerAnswersTo) {
  auto r = registry();
  const std::vector<McpToolListing> listings = {{"caf\xC3\xA9", {"r\xC3\xA9sum\xC3\xA9", "x", {{"type", "object"}}, std::nullopt, true}}};
  const auto set = turn_tool_set({r, false, nullptr, nullptr, nullptr, &listings});
  EXPECT_EQ(names(set.definitions).back(), "mcp__caf___r_sum_");
  EXPECT_EQ(names(set.definitions).back(), mcp::dynamic_tool_name("caf\xC3\xA9", "r\xC3\xA9sum\xC3\xA9"));
}

TEST(ToolProjection, DeferralOffSendsEveryEnabledToolButToolSearch) {
  auto r = registry();
  auto listings = mcp();
  const auto set = turn_tool_set({r, false, nullptr, nullptr, nullptr, &listings});
  EXPECT_EQ(names(set.definitions), (std::vector<std::string>{"Read", "Cron", "Bash", "WebSearch", "Workflow",
                                                              "RunWorkflow", "Extra", "mcp__git_hub__create_issue"}));
  EXPECT_TRUE(set.deferred_names.empty());
  ASSERT_TRUE(set.catalogue);
  EXPECT_TRUE(set.catalogue->empty());
  // The provider definition carries the prompt text; the RunWorkflow twin shares it.
  EXPECT_EQ(set.definitions[0].description, "Read prompt");
  EXPECT_EQ(set.definitions[5].description, "Workflow prompt");
  EXPECT_EQ(set.definitions[5].input_schema, set.definitions[4].input_schema);
}

TEST(ToolProjection, DeferralOnUsesFallbackNamesAndDefersMcp) {
  auto r = registry();
  auto listings = mcp();
  const std::vector<std::string> fallback = deferred_tool_names(r);
  EXPECT_EQ(fallback, (std::vector<std::string>{"Cron", "WebSearch", "Workflow"}));
  const auto set = turn_tool_set({r, true, nullptr, nullptr, &fallback, &listings});
  EXPECT_EQ(names(set.definitions),
            (std::vector<std::string>{"Read", "Bash", "ToolSearch", "Extra", "mcp__git_hub__create_issue"}));
  EXPECT_EQ(set.deferred_names, (std::vector<std::string>{"Cron", "WebSearch", "Workflow", "mcp__db__query"}));
  EXPECT_EQ(names(*set.catalogue), (std::vector<std::string>{"Cron", "WebSearch", "Workflow", "mcp__db__query"}));
  // The catalogue carries the short description and the hint.
  EXPECT_EQ((*set.catalogue)[0].description, "Cron short");
  EXPECT_EQ((*set.catalogue)[0].search_hint, "schedule jobs");
  EXPECT_EQ((*set.catalogue)[3].description, "runs sql");
}

TEST(ToolProjection, LoadedToolsBecomeVisibleAndEverythingLoadedDropsToolSearch) {
  auto r = registry();
  LoadedTools loaded = {"Cron", "RunWorkflow"};  // an alias loads Workflow
  auto set = turn_tool_set({r, true, nullptr, &loaded, nullptr, nullptr});
  EXPECT_EQ(names(set.definitions),
            (std::vector<std::string>{"Read", "Cron", "Bash", "ToolSearch", "Workflow", "RunWorkflow", "Extra"}));
  EXPECT_EQ(set.deferred_names, std::vector<std::string>{"WebSearch"});

  loaded.insert("WebSearch");
  set = turn_tool_set({r, true, nullptr, &loaded, nullptr, nullptr});
  EXPECT_TRUE(set.catalogue->empty());
  EXPECT_TRUE(set.deferred_names.empty());
  EXPECT_EQ(names(set.definitions),
            (std::vector<std::string>{"Read", "Cron", "Bash", "WebSearch", "Workflow", "RunWorkflow", "Extra"}));
}

TEST(ToolProjection, FiltersApplyToNamesAliasesAndMcp) {
  auto r = registry();
  auto listings = mcp();
  tool::ToolFilter deny_alias;
  deny_alias.denied = {"Shell", "mcp__db__query"};
  auto set = turn_tool_set({r, true, &deny_alias, nullptr, nullptr, &listings});
  EXPECT_EQ(names(set.definitions),
            (std::vector<std::string>{"Read", "ToolSearch", "Extra", "mcp__git_hub__create_issue"}));
  EXPECT_EQ(set.deferred_names, (std::vector<std::string>{"Cron", "WebSearch", "Workflow"}));

  tool::ToolFilter nothing;
  nothing.allowed.emplace();
  set = turn_tool_set({r, true, &nothing, nullptr, nullptr, &listings});
  EXPECT_TRUE(set.definitions.empty());
  EXPECT_TRUE(set.deferred_names.empty());
  EXPECT_TRUE(set.catalogue->empty());

  // An allowed alias admits the tool.
  tool::ToolFilter only_shell;
  only_shell.allowed = {{"Shell"}};
  set = turn_tool_set({r, false, &only_shell, nullptr, nullptr, nullptr});
  EXPECT_EQ(names(set.definitions), std::vector<std::string>{"Bash"});
}

TEST(ToolProjection, SearchSwitchReadsTheEnvironment) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, true}, {"", true},       {" OFF ", false}, {"0", false},
               {"no", false},   {"False", false}, {"1", true},      {"maybe", true}};
  for (const auto& c : cases) {
    if (c.value)
      tavik::env::set_override("TAVIK_ENABLE_TOOL_SEARCH", c.value);
    else
      tavik::env::set_override("TAVIK_ENABLE_TOOL_SEARCH", std::nullopt);
    EXPECT_EQ(tool_search_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  tavik::env::set_override("TAVIK_ENABLE_TOOL_SEARCH", std::nullopt);
}

}  // namespace
}  // namespace tavik::engine::tool_projection
