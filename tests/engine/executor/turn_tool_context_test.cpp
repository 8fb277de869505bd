/*
 * Checks how a turn's inputs become the context its tools see, and how the id of its task list is
 * chosen. The first test fills the inputs with values and two services, then looks for those in
 * the built context and for null where no service was given. The second sets environment variables
 * one after another and watches the resolved id change. The last builds several contexts for one
 * session to show what is shared between turns and what is new for each. Tests that depend on the
 * variables create their guards first, since a value left in the process would change the answers.
 */
#include "engine/executor/turn_tool_context.hpp"
#include "platform/base/environment.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace executor = tavik::engine::executor;
namespace projection = tavik::engine::tool_projection;
namespace tool = tavik::tool;

// Empty types are enough here, because the test compares the pointers that arrive in the context
// and calls nothing through them.
struct Spawner final : tool::SubAgentSpawner {};
struct Cron final : tool::SessionCronStore {};

// Restores an environment variable when the test ends.
struct EnvGuard {
  std::string name;
  std::optional<std::string> saved;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    // The text is copied into a string before the override below, since the pointer getenv returns
    // may stop being valid once the environment changes.
    if (const char* v = std::getenv(name.c_str())) saved = v;
    // Clearing the variable here, not just saving it, lets a test start from the unset state
    // whatever the shell had exported.
    tavik::env::set_override(name.c_str(), std::nullopt);
  }
  ~EnvGuard() {
    if (saved) {
      tavik::env::set_override(name.c_str(), saved->c_str());
    } else {
      tavik::env::set_override(name.c_str(), std::nullopt);
    }
  }
};

TEST(TurnToolContext, CarriesTheTurnsValuesAndOnlyTheServicesThereAre) {
  EnvGuard a("TAVIK_TASK_LIST_ID"), b("TAVIK_TEAM_NAME"), c("TAVIK_SESSION_ID");
  executor::ToolContextServices services;
  services.agent_spawner = std::make_shared<Spawner>();
  services.cron_store = std::make_shared<Cron>();

  executor::TurnToolContextInputs inputs;
  inputs.cwd = "/work/project";
  inputs.session_id = "sess-1";
  inputs.additional_directories = {"/extra"};
  inputs.worker_report_files = {"/reports/w1.md"};
  inputs.coordinator_mode = true;
  // The inputs hold a plain pointer to the services, so the local has to stay alive until the
  // context is built. The shared pointers inside it are compared again further down.
  inputs.services = &services;
  inputs.tool_policy = tool::ToolPolicy{"run-1", {"Read"}, nullptr};
  tool::ToolContext context = executor::build_turn_tool_context(std::move(inputs));

  EXPECT_EQ(context.cwd, std::filesystem::path("/work/project"));
  EXPECT_EQ(context.session_id, "sess-1");
  EXPECT_EQ(context.additional_directories, std::vector<std::string>{"/extra"});
  EXPECT_EQ(context.report_allowlist, std::vector<std::filesystem::path>{"/reports/w1.md"});
  EXPECT_TRUE(context.is_coordinator);
  EXPECT_EQ(context.agent_spawner, services.agent_spawner);
  EXPECT_EQ(context.cron_store, services.cron_store);
  EXPECT_EQ(context.mcp_client, nullptr);
  EXPECT_EQ(context.team_manager, nullptr);
  EXPECT_EQ(context.permission_broker, nullptr);
  EXPECT_FALSE(context.task_list_id) << "no list is fixed for the turn: a team made during it changes the list";
  ASSERT_TRUE(context.tool_policy.has_value());
  EXPECT_EQ(context.tool_policy->name, "run-1");
  // The listed MCP tools are expected as an empty collection rather than null, unlike the absent
  // services above.
  ASSERT_NE(context.listed_mcp_tools, nullptr);
  EXPECT_TRUE(context.listed_mcp_tools->empty());
  EXPECT_FALSE(context.tool_filter.has_value());
  EXPECT_EQ(context.tool_search_index, nullptr) << "no deferred tools: no index";
  ASSERT_NE(context.instruction_files, nullptr);
}

TEST(TurnToolContext, TaskListIdFollowsTheVariablesInOrder) {
  EnvGuard a("TAVIK_TASK_LIST_ID"), b("TAVIK_TEAM_NAME"), c("TAVIK_SESSION_ID");
  // With the three variables cleared, the session id passed in is the answer.
  EXPECT_EQ(executor::resolve_task_list_id("sess"), "sess");
  // Without a session id the process's own id scopes the list, the same at every call.
  const std::string process_list = executor::resolve_task_list_id("");
  EXPECT_TRUE(process_list.starts_with("sess-" + std::to_string(::getpid()) + "-")) << process_list;
  EXPECT_EQ(executor::resolve_task_list_id(""), process_list);
  // The variables are set from the weakest to the strongest and the earlier ones stay in place.
  // Each new answer therefore proves precedence: "team" wins while TAVIK_SESSION_ID still holds
  // "from-session", and "list" later wins over both.
  tavik::env::set_override("TAVIK_SESSION_ID", "from-session");
  EXPECT_EQ(executor::resolve_task_list_id("sess"), "from-session");
  tavik::env::set_override("TAVIK_TEAM_NAME", "team");
  EXPECT_EQ(executor::resolve_task_list_id("sess"), "team");
  tavik::env::set_override("TAVIK_TASK_LIST_ID", "");
  EXPECT_EQ(executor::resolve_task_list_id("sess"), "team") << "an empty value is not set";
  tavik::env::set_override("TAVIK_TASK_LIST_ID", " \t");
  EXPECT_EQ(executor::resolve_task_list_id("sess"), "team") << "a blank value is not set";
  // Surrounding whitespace is trimmed from a value that has content, so " list\n" resolves to
  // "list".
  tavik::env::set_override("TAVIK_TASK_LIST_ID", " list\n");
  EXPECT_EQ(executor::resolve_task_list_id("sess"), "list");
}

TEST(TurnToolContext, DeferredToolsGiveASearchIndexAndEveryTurnGetsItsOwnInstructionMap) {
  auto catalogue = std::make_shared<const std::vector<projection::DeferredToolEntry>>(
      std::vector<projection::DeferredToolEntry>{{"Sleep", "Waits.", {{"type", "object"}}, std::nullopt}});
  executor::TurnToolContextInputs first;
  first.session_id = "s";
  first.deferred_catalogue = catalogue;
  first.tool_filter = tool::ToolFilter{};
  auto one = executor::build_turn_tool_context(std::move(first));
  // The context holds the index through a base type, so the cast both checks the concrete type and
  // gives access to its entries. It yields null on a mismatch, and the assertion then stops the
  // test before the pointer is used.
  auto* index = dynamic_cast<executor::DeferredToolIndex*>(one.tool_search_index.get());
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->entries().front().name, "Sleep");
  EXPECT_NE(one.loaded_tools, nullptr);
  EXPECT_TRUE(one.tool_filter.has_value());

  executor::TurnToolContextInputs second;
  second.session_id = "s";
  auto two = executor::build_turn_tool_context(std::move(second));
  // Both turns carry the session id "s", so the differing maps show that the instruction map
  // belongs to a turn and not to a session.
  EXPECT_NE(one.instruction_files, two.instruction_files);
  EXPECT_EQ(two.loaded_tools, nullptr) << "no index, no set";

  // A later turn of the session is handed the set its earlier turns filled.
  one.context_add_name("Sleep");
  executor::TurnToolContextInputs later;
  later.session_id = "s";
  later.deferred_catalogue = catalogue;
  // The pointer itself is handed on, not a copy of the set. That is why "Sleep", added through the
  // first context, is found through the third.
  later.loaded_tools = one.loaded_tools;
  auto three = executor::build_turn_tool_context(std::move(later));
  EXPECT_EQ(three.loaded_tools, one.loaded_tools);
  EXPECT_TRUE(three.context_has_name("Sleep"));
  // A copy of a context (one tool call's) shares the turn's map.
  tool::ToolContext call = one;
  EXPECT_EQ(call.instruction_files, one.instruction_files);
}

}  // namespace
