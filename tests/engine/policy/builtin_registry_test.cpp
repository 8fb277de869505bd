#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "engine/policy/builtin_registry.hpp"
#include "tool/tool_context.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tool_registry {
namespace {

TEST(BuiltinCatalogue, ListsTheThirtyFourToolsInRegistrationOrder) {
  const std::vector<std::string_view> names = {"Glob",
                                               "Read",
                                               "Grep",
                                               "Write",
                                               "Edit",
                                               "SaveMemory",
                                               "Bash",
                                               "PowerShell",
                                               "Sleep",
                                               "SendMessage",
                                               "EnterPlanMode",
                                               "ExitPlanMode",
                                               "PlanLedger",
                                               "AskUserQuestion",
                                               "EscalateQuestion",
                                               "ResolveEscalation",
                                               "TeamCreate",
                                               "TeamDelete",
                                               "TaskCreate",
                                               "TaskGet",
                                               "TaskList",
                                               "TaskUpdate",
                                               "TodoWrite",
                                               "Agent",
                                               "Mcp",
                                               "Skill",
                                               "WebSearch",
                                               "Workflow",
                                               "StructuredOutput",
                                               "ToolSearch",
                                               "InvokeDeferredTool",
                                               "CronCreate",
                                               "CronList",
                                               "CronDelete"};
  std::vector<std::string_view> actual;
  for (const auto& e : builtin_catalogue()) actual.push_back(e.name);
  EXPECT_EQ(actual, names);

  // Every name and alias answers for exactly one tool.
  std::set<std::string_view> seen;
  for (const auto& e : builtin_catalogue()) {
    EXPECT_TRUE(seen.insert(e.name).second) << e.name;
    for (auto a : e.aliases) EXPECT_TRUE(seen.insert(a).second) << a;
    EXPECT_FALSE(e.description.empty()) << e.name;
  }

  const auto* agent = catalogue_entry("Agent");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->aliases, (std::vector<std::string_view>{"AgentTool", "Task"}));
  EXPECT_EQ(agent->search_hint, "sub-agent delegate specialized agents parallel exploration planning review");
  EXPECT_EQ(catalogue_entry("Mcp")->aliases, (std::vector<std::string_view>{"McpTool", "MCPTool"}));
  EXPECT_EQ(catalogue_entry("Sleep")->search_hint, "wait pause delay timer rest idle");
  EXPECT_EQ(catalogue_entry("CronDelete")->search_hint, "cancel scheduled cron job");
  EXPECT_FALSE(catalogue_entry("Read")->search_hint.has_value());
  EXPECT_EQ(catalogue_entry("RunWorkflow"), nullptr);  // aliases are not rows

  std::size_t deferred = 0;
  for (const auto& e : builtin_catalogue()) deferred += e.deferred ? 1 : 0;
  EXPECT_EQ(deferred, 9u);
}

TEST(BuiltinCatalogue, RegisteredToolsAnswerAsTheirRowsSay) {
  auto registry = build_default_registry();
  ASSERT_FALSE(registry->tools.tools().empty());
  std::size_t last_row = 0;
  const json::Value input = {{"command", "ls"}};
  for (const auto& tool : registry->tools.tools()) {
    const std::string name = tool->name();
    SCOPED_TRACE(name);
    const auto* row = catalogue_entry(name);
    ASSERT_NE(row, nullptr);
    std::size_t index = static_cast<std::size_t>(row - builtin_catalogue().data());
    EXPECT_GE(index, last_row);  // catalogue order
    last_row = index;
    std::vector<std::string_view> aliases = tool->aliases();
    EXPECT_EQ(aliases, row->aliases);
    EXPECT_EQ(tool->search_hint(), row->search_hint);
    EXPECT_EQ(tool->is_enabled(), entry_is_enabled(*row));
    EXPECT_EQ(tool->is_deferred(), row->deferred);
    EXPECT_EQ(tool->is_concurrency_safe(), row->concurrency_safe);
    EXPECT_EQ(tool->is_read_only(), row->read_only);
    EXPECT_EQ(tool->is_destructive(input), entry_is_destructive(*row, input));
    EXPECT_EQ(tool->requires_permission(input), entry_requires_permission(*row, input));
  }
}

TEST(BuiltinRegistry, LooksUpEnabledToolsByExactNameOrAlias) {
  auto registry = build_default_registry();
  auto bash = find_tool_by_name(*registry, "Bash");
  ASSERT_NE(bash, nullptr);
  EXPECT_EQ(find_tool_by_name(*registry, "BashTool"), bash);  // the same shared object
  EXPECT_EQ(find_tool_by_name(*registry, "Bash"), bash);
  EXPECT_EQ(find_tool_by_name(*registry, "bash"), nullptr);
  EXPECT_EQ(find_tool_by_name(*registry, "FileEditTool")->name(), "Edit");
  EXPECT_EQ(find_tool_by_name(*registry, "FileWriteTool")->name(), "Write");
  EXPECT_EQ(find_tool_by_name(*registry, "FileReadTool")->name(), "Read");
  EXPECT_EQ(find_tool_by_name(*registry, "GlobTool")->name(), "Glob");
  EXPECT_EQ(find_tool_by_name(*registry, "GrepTool")->name(), "Grep");
  EXPECT_EQ(find_tool_by_name(*registry, "NoSuchTool"), nullptr);
}

TEST(BuiltinRegistry, ItsOwnBrokerAnswersNoQuestion) {
  auto registry = build_default_registry();
  ASSERT_NE(registry->broker, nullptr);
  async::Runtime rt;
  auto write = find_tool_by_name(*registry, "Write");
  tool::ToolContext context;
  const json::Value input = {{"file_path", "/nonexistent-dir/a.txt"}, {"content", "x"}};
  auto outcome = rt.block_on(registry->broker->request(
      write, input, context, permissions::PermissionCheck::ask(input, "Write file", "Write wants to write a.txt")));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind(), tool::ToolError::Kind::PermissionDenied);
}

TEST(BuiltinCatalogue, TaskToolsSwitchAcceptsOnlyExactTrueOrOne) {
  using O = std::optional<std::string_view>;
  struct Case {
    O enable;
    O non_interactive;
    bool on;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "1", false},
      {std::nullopt, "true", false},
      {"1", "1", true},
      {"true", "true", true},
      {"TRUE", "1", false},
      {"yes", "1", false},
      {std::nullopt, "TRUE", true},
      {std::nullopt, "0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_tools_switch(c.enable, c.non_interactive), c.on)
        << c.enable.value_or("<unset>") << " / " << c.non_interactive.value_or("<unset>");
  }

  tavik::env::set_override("TAVIK_ENABLE_TASKS", std::nullopt);
  tavik::env::set_override("TAVIK_NON_INTERACTIVE", "1");
  EXPECT_FALSE(entry_is_enabled(*catalogue_entry("TaskCreate")));
  EXPECT_TRUE(entry_is_enabled(*catalogue_entry("TodoWrite")));
  tavik::env::set_override("TAVIK_NON_INTERACTIVE", std::nullopt);
  EXPECT_TRUE(entry_is_enabled(*catalogue_entry("TaskList")));
  EXPECT_FALSE(entry_is_enabled(*catalogue_entry("TodoWrite")));
}

TEST(BuiltinCatalogue, SubAgentsFlagGatesTheAgentTool) {
  const auto& agent = *catalogue_entry("Agent");
  EXPECT_TRUE(sub_agents_enabled());
  set_sub_agents_enabled(false);
  EXPECT_FALSE(entry_is_enabled(agent));
  set_sub_agents_enabled(true);
  EXPECT_TRUE(entry_is_enabled(agent));
}

// A copy of tavik without its workflow script host cannot run a workflow: the model is not
// offered the tool then, and a name lookup does not find it.
TEST(BuiltinCatalogue, WorkflowIsOfferedOnlyWithAScriptHost) {
  auto registry = build_default_registry();
  const auto& row = *catalogue_entry("Workflow");
  {
    tavik::env::ScopedOverride missing("TAVIK_WORKFLOW_HOST", "/nonexistent-dir/tavik-workflow");
    EXPECT_FALSE(entry_is_enabled(row));
    EXPECT_EQ(find_tool_by_name(*registry, "Workflow"), nullptr);
    EXPECT_EQ(find_tool_by_name(*registry, "RunWorkflow"), nullptr);
  }
  tavik::env::ScopedOverride present("TAVIK_WORKFLOW_HOST", "/bin/sh");  // any program that runs
  EXPECT_TRUE(entry_is_enabled(row));
  ASSERT_NE(find_tool_by_name(*registry, "RunWorkflow"), nullptr);
  EXPECT_EQ(find_tool_by_name(*registry, "RunWorkflow")->name(), "Workflow");
}

TEST(BuiltinCatalogue, SaveMemoryAndWorkflowFlagsDependOnTheInput) {
  const auto& memory = *catalogue_entry("SaveMemory");
  EXPECT_TRUE(entry_is_destructive(memory, json::Value{{"action", "delete"}}));
  EXPECT_FALSE(entry_is_destructive(memory, json::Value{{"action", "Delete"}}));
  EXPECT_FALSE(entry_is_destructive(memory, json::Value{{"scope", "user"}}));
  EXPECT_FALSE(entry_is_destructive(memory, json::Value("delete")));

  const auto& workflow = *catalogue_entry("Workflow");
  EXPECT_TRUE(entry_requires_permission(workflow, json::Value("run")));
  EXPECT_TRUE(entry_requires_permission(workflow, json::Value{{"script", "x"}}));
  EXPECT_TRUE(entry_requires_permission(workflow, json::Value{{"status", "done"}}));
  EXPECT_FALSE(entry_requires_permission(workflow, json::Value{{"status", " RUNNING "}}));
  EXPECT_FALSE(entry_requires_permission(workflow, json::Value{{"status", "Running"}}));
  // A running query whose other fields cannot be read as a launch is not one.
  EXPECT_TRUE(entry_requires_permission(workflow, json::Value{{"status", "running"}, {"budget", "lots"}}));
  EXPECT_TRUE(entry_requires_permission(workflow, json::Value{{"status", "running"}, {"name", 3}}));
  // The nine fields in order read as a launch as well.
  EXPECT_FALSE(entry_requires_permission(
      workflow, *json::parse(R"([null, null, null, null, null, null, null, " running", null])")));
}

}  // namespace
}  // namespace tavik::tool_registry
