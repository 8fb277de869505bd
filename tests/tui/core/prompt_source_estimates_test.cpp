// The per-source estimates of what a request's prompt is made of, over a real tool registry,
// agent catalogue, system-prompt cell and project directory.

#include "tui/runner/prompt_source_estimates.hpp"

#include <gtest/gtest.h>

#include "engine-core/prompt/test_tool.hpp"
#include "engine/wiring/coordinator_switch.hpp"
#include "local-session/local_session.hpp"
#include "platform/async/runtime.hpp"
#include "tool/filter_rules.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

using engine::testing::add;

// A test tool's prompt is "<name> prompt" and its schema {"title":"<name>","type":"object"}: Read
// costs 11 / 4 + 32 / 4 = 10 tokens.
tool::ToolRegistry mixed_registry() {
  tool::ToolRegistry r;
  add(r, {"Read"});                   // always loaded
  add(r, {"Cron", {}, true, true});   // deferred by its own flag
  add(r, {"Off", {}, false});         // disabled: nowhere
  add(r, {"WebSearch"});              // deferred by the fixed set
  add(r, {"mcp__git__create"});       // registered under an MCP name
  add(r, {"ToolSearch"});             // always loaded while anything is deferred
  add(r, {"Extra"});                  // always loaded
  return r;
}

TEST(PromptSourceEstimates, ToolsFallIntoTheirListsByLoadClass) {
  const tool::ToolRegistry registry = mixed_registry();
  struct Case {
    const char* what;
    std::optional<std::string> tool_search;  // TAVIK_ENABLE_TOOL_SEARCH
    std::vector<ToolEstimate> client;
    std::vector<NamedEstimate> builtin;
    std::vector<ToolEstimate> deferred;
    std::vector<ToolEstimate> mcp;
  } cases[] = {
      {"no MCP client: only the registry's MCP-named tool",
       std::nullopt,
       {},
       {{"Read", 10}, {"ToolSearch", 13}, {"Extra", 11}},
       {{"Cron", 10, false}, {"WebSearch", 13, false}},
       {{"mcp__git__create", 16, true}}},
      // The client's figure stands; the tool is offered once, so it is counted once.
      {"the client lists the registry's MCP tool too",
       "1",
       {{"mcp__git__create", 40, false}, {"mcp__db__query", 12, true}},
       {{"Read", 10}, {"ToolSearch", 13}, {"Extra", 11}},
       {{"Cron", 10, false}, {"WebSearch", 13, false}},
       {{"mcp__git__create", 40, true}, {"mcp__db__query", 12, true}}},
      {"deferral off: every enabled tool sent whole, ToolSearch not at all",
       "off",
       {},
       {{"Read", 10}, {"Cron", 10}, {"WebSearch", 13}, {"Extra", 11}},
       {},
       {{"mcp__git__create", 16, true}}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env("TAVIK_ENABLE_TOOL_SEARCH", c.tool_search);
    PromptSourceServices services;
    services.tools = &registry;
    services.mcp_client_tools = c.client;
    const PromptSourceEstimates e = estimate_prompt_sources(services);
    EXPECT_EQ(e.builtin_tools, c.builtin) << c.what;
    EXPECT_EQ(e.deferred_tools, c.deferred) << c.what;
    EXPECT_EQ(e.mcp_tools, c.mcp) << c.what;
  }
}

// The session's figures count what its turn is offered: a tool the turn holds back for want of
// what it needs (here nobody to escalate to, no MCP client, a provider that does not search the
// web) is counted nowhere, nor one the session's own filter takes away; every other tool keeps
// its figure. Without the turn's filter the same registry would count them all.
TEST(PromptSourceEstimates, ASessionCountsOnlyTheToolsItsTurnIsOffered) {
  auto registry = std::make_shared<tool::ToolRegistry>();
  add(*registry, {"Read"});
  add(*registry, {"EscalateQuestion"});   // 23 / 4 + 44 / 4
  add(*registry, {"ResolveEscalation"});  // 24 / 4 + 45 / 4
  add(*registry, {"Mcp"});                // deferred
  add(*registry, {"WebSearch"});          // deferred
  add(*registry, {"Cron", {}, true, true});
  add(*registry, {"ToolSearch"});
  add(*registry, {"Extra"});
  testing::ScopedEnv env("TAVIK_ENABLE_TOOL_SEARCH", std::nullopt);

  PromptSourceServices every_tool;
  every_tool.tools = registry.get();
  const PromptSourceEstimates unfiltered = estimate_prompt_sources(every_tool);
  const std::vector<NamedEstimate> all_builtin = {
      {"Read", 10}, {"EscalateQuestion", 16}, {"ResolveEscalation", 17}, {"ToolSearch", 13}, {"Extra", 11}};
  EXPECT_EQ(unfiltered.builtin_tools, all_builtin);
  EXPECT_EQ(unfiltered.deferred_tools, (std::vector<ToolEstimate>{{"Mcp", 9, false}, {"WebSearch", 13, false}, {"Cron", 10, false}}));

  struct Case {
    const char* what;
    std::optional<std::string> deny;  // the session's TAVIK_DENY_TOOLS
    std::vector<NamedEstimate> builtin;
  } cases[] = {
      {"the turn's own holds", std::nullopt, {{"Read", 10}, {"ResolveEscalation", 17}, {"ToolSearch", 13}, {"Extra", 11}}},
      {"and the session's deny list", "Extra", {{"Read", 10}, {"ResolveEscalation", 17}, {"ToolSearch", 13}}},
  };
  async::Runtime rt;
  for (const Case& c : cases) {
    local_session::LocalEngineSession session;
    session.tools = registry;
    session.coordinator = std::make_shared<engine::wiring::CoordinatorSwitch>(false, std::nullopt, c.deny);
    const PromptSourceEstimates e = resolve_system_prompt(session, rt.handle());
    EXPECT_EQ(e.builtin_tools, c.builtin) << c.what;
    EXPECT_EQ(e.deferred_tools, (std::vector<ToolEstimate>{{"Cron", 10, false}})) << c.what;
    EXPECT_TRUE(e.mcp_tools.empty()) << c.what;
  }
}

// With nothing the turn is offered left to defer, it sends every offered tool whole and has no
// use for ToolSearch; the estimate counts the same.
TEST(PromptSourceEstimates, NothingOfferedToDeferMeansEveryToolWholeAndNoToolSearch) {
  const tool::ToolRegistry registry = mixed_registry();
  testing::ScopedEnv env("TAVIK_ENABLE_TOOL_SEARCH", std::nullopt);
  PromptSourceServices services;
  services.tools = &registry;
  services.offer = tool::filter::default_tool_filter(false, "Read,ToolSearch,Extra", std::nullopt);
  const PromptSourceEstimates e = estimate_prompt_sources(services);
  EXPECT_EQ(e.builtin_tools, (std::vector<NamedEstimate>{{"Read", 10}, {"Extra", 11}}));
  EXPECT_TRUE(e.deferred_tools.empty());
  EXPECT_TRUE(e.mcp_tools.empty()) << "the registry's MCP-named tool is not in the allow list";
}

TEST(PromptSourceEstimates, TheResolvedSystemPromptIsOneEntryOnceItHasText) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::vector<NamedEstimate> want;
  } cases[] = {
      {"no turn yet", std::nullopt, {}},
      {"an empty text", std::string(), {}},
      {"3 bytes: an entry of 0 tokens", std::string("abc"), {{"Resolved system prompt", 0}}},
      {"4001 bytes", std::string(4001, 's'), {{"Resolved system prompt", 1000}}},
  };
  for (const Case& c : cases) {
    session::SystemPromptCell cell;
    if (c.stored) cell.store(*c.stored);
    PromptSourceServices services;
    services.system_prompt = &cell;
    EXPECT_EQ(estimate_prompt_sources(services).system_prompt, c.want) << c.what;
  }
}

agents::AgentDefinition agent(std::string name, std::string description, std::string prompt, agents::AgentSource source) {
  agents::AgentDefinition d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.system_prompt = std::move(prompt);
  d.source = std::move(source);
  return d;
}

// Every enabled type in catalogue order, its description and prompt each rounded on its own, with
// a distinct code per origin; a disabled one is left out.
TEST(PromptSourceEstimates, AgentsCarryTheirSizeAndWhereTheyWereDefined) {
  using agents::AgentLocation;
  using agents::FileSource;
  const auto registry = agents::AgentRegistry::from_sources({{
      agent("Explore", std::string(7, 'd'), std::string(9, 'p'), agents::BuiltInSource{}),
      agent("mine", std::string(40, 'd'), std::string(81, 'p'), FileSource{AgentLocation::UserSettings}),
      agent("team", "d", "p", FileSource{AgentLocation::ProjectSettings}),
      agent("quiet", "disabled: not now", "p", FileSource{AgentLocation::ProjectSettings}),
      agent("private", "dddd", "pppp", FileSource{AgentLocation::LocalSettings}),
      agent("flagged", "dddd", "pppp", FileSource{AgentLocation::FlagSettings}),
      agent("managed", "dddd", "pppp", FileSource{AgentLocation::PolicySettings}),
      agent("plugged", "dddd", "pppp", agents::PluginSource{"kit"}),
  }});
  PromptSourceServices services;
  services.agents = &registry;
  const std::vector<AgentEstimate> want = {{"Explore", 1 + 2, 0}, {"mine", 10 + 20, 1}, {"team", 0, 2},
                                           {"private", 2, 3},     {"flagged", 2, 4},    {"managed", 2, 5},
                                           {"plugged", 2, 6}};
  EXPECT_EQ(estimate_prompt_sources(services).custom_agents, want);
}

TEST(PromptSourceEstimates, InstructionFilesAreTheMemoryListing) {
  testing::TempDir config("tavik-estimates-config");
  testing::TempDir project("tavik-estimates-project");
  testing::ScopedEnv env("TAVIK_CONFIG_DIR", config.path().string());
  project.write("TAVIK.md", std::string(401, 'x'));
  PromptSourceServices services;
  services.project_dir = project.path();
  const auto files = estimate_prompt_sources(services).instruction_files;
  EXPECT_EQ(files, instruction_files_for_project(project.path()));
  const InstructionFileEntry mine{(project.path() / "TAVIK.md").string(), 100};
  EXPECT_EQ(std::count(files.begin(), files.end(), mine), 1) << "the project's file, at a quarter token per byte";

  EXPECT_TRUE(estimate_prompt_sources(PromptSourceServices{}).instruction_files.empty()) << "no project, no files";
}

}  // namespace
}  // namespace tavik::tui::runner
