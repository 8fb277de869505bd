#include "coordinator/spawner.hpp"

#include <gtest/gtest.h>

#include "tool/filter_rules.hpp"
#include "types/ultraplan/policy.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;

tool::ToolFilter allow(std::vector<std::string> names) { return tool::filter::allow_only(names); }

TEST(WorkerToolFilter, ARequestNarrowsTheSessionsToolsAndNeverWidensThem) {
  tool::ToolFilter session = allow({"Read", "Grep", "Bash"});
  session.denied.insert("Write");
  struct Row {
    const char* name;
    std::optional<tool::ToolFilter> session;
    std::optional<tool::ToolFilter> requested;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
    tool::RunCapabilities run{};  // what the worker has of what some tools need
  };
  const Row rows[] = {
      {"request narrows", session, allow({"Read"}), {"Read"}, {"Grep", "Bash", "Write"}},
      {"request asks for more than the session has", session, allow({"Read", "Write", "Edit"}), {"Read"},
       {"Write", "Edit", "Bash"}},
      {"no request: the session's own", session, std::nullopt, {"Read", "Grep", "Bash"}, {"Write", "Edit"}},
      {"no session filter: the request's", std::nullopt, allow({"Edit"}), {"Edit"}, {"Read"}},
      // Each of these can only fail in a worker: no spawner, no person, no escalations, no team.
      {"the session-only tools never, even when given", std::nullopt,
       allow({"Agent", "AskUserQuestion", "ResolveEscalation", "SendMessage", "TeamCreate", "TeamDelete", "Read"}),
       {"Read"}, {"Agent", "AskUserQuestion", "ResolveEscalation", "SendMessage", "TeamCreate", "TeamDelete"}},
      // Their questions would be answered by nobody and reported to the worker as approved.
      {"plan mode's tools never, even when given", std::nullopt, allow({"EnterPlanMode", "ExitPlanMode", "Read"}),
       {"Read"}, {"EnterPlanMode", "ExitPlanMode"}},
      // A worker has no workflow launcher, skill registry or run state, and nothing deferred for
      // ToolSearch to find.
      {"workflows, skills, the run's ledger and tool search never, even when given", std::nullopt,
       allow({"Workflow", "RunWorkflow", "Skill", "PlanLedger", "ToolSearch", "Read"}), {"Read"},
       {"Workflow", "RunWorkflow", "Skill", "PlanLedger", "ToolSearch"}},
      // Only a client on the ChatGPT backend can run the search; elsewhere it could only fail.
      {"web search not where the worker's client cannot run it", std::nullopt, allow({"WebSearch", "Read"}), {"Read"},
       {"WebSearch"}},
      {"web search where it can", std::nullopt, allow({"WebSearch", "Read"}), {"WebSearch", "Read"}, {},
       {.web_search = true}},
      // PowerShell runs `pwsh`: without it every call fails.
      {"PowerShell not where pwsh is missing", std::nullopt, std::nullopt, {"Bash"}, {"PowerShell"}},
      {"PowerShell where pwsh is installed", std::nullopt, allow({"PowerShell", "Read"}), {"PowerShell", "Read"}, {},
       {.powershell = true}},
      // A worker's tools are given no MCP client, whatever its caller has.
      {"Mcp never, even when given and the caller has a client", std::nullopt, allow({"Mcp", "Read"}), {"Read"},
       {"Mcp"}, {.web_search = true, .mcp_client = true, .powershell = true}},
      // A question is put to a coordinator through the worker's escalation client; with none it
      // could only fail, and with one it is offered even under a list that names other tools.
      {"EscalateQuestion not where the worker has nobody to ask", std::nullopt, std::nullopt, {"Read"},
       {"EscalateQuestion"}},
      {"EscalateQuestion where the worker can escalate", std::nullopt, allow({"EscalateQuestion", "Read"}),
       {"EscalateQuestion", "Read"}, {}, {.escalation_client = true}},
      {"EscalateQuestion given but not where it cannot", std::nullopt, allow({"EscalateQuestion", "Read"}), {"Read"},
       {"EscalateQuestion"}},
      {"no filter anywhere: everything but the session-only tools", std::nullopt, std::nullopt, {"Bash", "Read"},
       {"Agent", "AskUserQuestion", "EnterPlanMode", "ExitPlanMode", "ResolveEscalation", "SendMessage"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const tool::ToolFilter f = worker_tool_filter(chosen_worker_filter(row.session, row.requested, false), row.run);
    for (const auto& name : row.allowed) EXPECT_TRUE(f.allows(name)) << name;
    for (const auto& name : row.refused) EXPECT_FALSE(f.allows(name)) << name;
  }
}

// The coordinator chooses each worker's tools itself: its request's filter stands alone. Anyone
// else's request only narrows the session's sub-agent filter.
TEST(WorkerToolFilter, InCoordinatorModeTheRequestsFilterReplacesTheSessions) {
  const tool::ToolFilter session = allow({"Read", "Grep"});
  struct Row {
    const char* name;
    std::optional<tool::ToolFilter> session;
    std::optional<tool::ToolFilter> requested;
    bool coordinator;
    std::optional<std::vector<std::string>> chosen;  // none: no filter chosen
  };
  const Row rows[] = {
      {"coordinator: the request's tools, even beyond the session's", session, allow({"Edit", "Read"}), true,
       std::vector<std::string>{"Edit", "Read"}},
      {"elsewhere: only what both allow", session, allow({"Edit", "Read"}), false, std::vector<std::string>{"Read"}},
      {"coordinator without a request: the session's", session, std::nullopt, true,
       std::vector<std::string>{"Grep", "Read"}},
      {"coordinator, no session filter: the request's", std::nullopt, allow({"Bash"}), true,
       std::vector<std::string>{"Bash"}},
      {"nothing chosen anywhere", std::nullopt, std::nullopt, true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto chosen = chosen_worker_filter(row.session, row.requested, row.coordinator);
    ASSERT_EQ(chosen.has_value(), row.chosen.has_value());
    if (chosen) EXPECT_EQ(tool::filter::allowed_tool_names(*chosen), row.chosen);
    // The tools no worker gets stay out whoever chose.
    const tool::ToolFilter f = worker_tool_filter(chosen);
    for (const char* name : {"Agent", "AskUserQuestion", "EnterPlanMode", "ExitPlanMode", "ResolveEscalation"}) {
      EXPECT_FALSE(f.allows(name)) << name;
    }
  }
}

// A worker serving an ultraplan run gets at most the run's allowed tools, never one the run
// denies, whatever its caller chose; outside a run the chosen filter stands as it is.
TEST(WorkerToolFilter, AWorkerOfARunIsHeldToTheRunsLists) {
  ultraplan::RuntimePolicy run;
  run.allowed_tools = {"Read", "Grep", "Bash", "Edit"};
  run.denied_tools = {"Edit"};
  run.deny_shell = true;
  ultraplan::RuntimePolicy open_shell = run;
  open_shell.deny_shell = false;
  struct Row {
    const char* name;
    std::optional<tool::ToolFilter> chosen;
    const ultraplan::RuntimePolicy* run;
    std::optional<std::vector<std::string>> allowed;  // none: no filter at all
    std::vector<std::string> refused;
  };
  const Row rows[] = {
      {"outside a run nothing changes", std::nullopt, nullptr, std::nullopt, {}},
      {"outside a run the chosen filter stands", allow({"Write"}), nullptr, std::vector<std::string>{"Write"}, {}},
      {"nothing chosen: the run's lists", std::nullopt, &run, std::vector<std::string>{"Bash", "Edit", "Grep", "Read"},
       {"Edit", "Bash", "PowerShell", "Write", "WebFetch"}},
      {"a choice beyond the run's list is cut to it", allow({"Read", "Write", "Edit"}), &run,
       std::vector<std::string>{"Edit", "Read"}, {"Write", "Edit"}},
      {"the caller's own denials stay", tool::filter::deny_modifying_tools({}), &run,
       std::vector<std::string>{"Bash", "Edit", "Grep", "Read"}, {"Edit", "Write", "Agent"}},
      {"the shell stays when the run allows it", std::nullopt, &open_shell,
       std::vector<std::string>{"Bash", "Edit", "Grep", "Read"}, {"Edit", "PowerShell"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto held = held_to_run(row.chosen, row.run);
    ASSERT_EQ(held.has_value(), row.chosen.has_value() || row.run != nullptr);
    if (!held) continue;
    EXPECT_EQ(tool::filter::allowed_tool_names(*held), row.allowed);
    for (const auto& name : row.refused) EXPECT_FALSE(held->allows(name)) << name;
  }
  EXPECT_TRUE(held_to_run(std::nullopt, &open_shell)->allows("Bash"));
}

TEST(WorkerIterations, ACoordinatorsWorkersGetAtLeastSixHundred) {
  const struct {
    std::uint64_t requested;
    bool coordinator;
    std::uint64_t limit;
  } rows[] = {{0, true, 600}, {1, true, 600}, {600, true, 600}, {601, true, 601}, {0, false, 0}, {25, false, 25}};
  for (const auto& row : rows) {
    EXPECT_EQ(worker_iteration_limit(row.requested, row.coordinator), row.limit)
        << row.requested << (row.coordinator ? " in coordinator mode" : "");
  }
}

// A worker that ends up with no tool is refused only when its caller named tools.
TEST(WorkerToolFilter, AToollessWorkerIsRefusedOnlyWhenToolsWereNamed) {
  tool::ToolFilter denies;
  denies.denied.insert("Bash");
  EXPECT_FALSE(refuse_toolless_worker(std::nullopt)) << "no filter: a worker that only talks starts";
  EXPECT_FALSE(refuse_toolless_worker(tool::ToolFilter{})) << "an empty filter names nothing";
  EXPECT_TRUE(refuse_toolless_worker(allow({"Missing"})));
  EXPECT_TRUE(refuse_toolless_worker(allow({})));
  EXPECT_TRUE(refuse_toolless_worker(denies));
}

TEST(WorkerIds, MetadataIdIsKeptAndOtherwiseMade) {
  json::Value given{{"agent_id", "agent-abc"}};
  EXPECT_EQ(ensure_agent_id(given), "agent-abc");
  for (json::Value meta : {json::Value{{"agent_id", ""}}, json::Value{{"agent_id", 5}}, json::Value::array(),
                           json::Value("text")}) {
    const std::string id = ensure_agent_id(meta);
    EXPECT_TRUE(id.starts_with("agent-"));
    EXPECT_LE(id.size(), 18u);
    EXPECT_EQ(meta["agent_id"], id);
  }
}

TEST(WorkerUsage, InputCountsAreNormalisedAcrossProviders) {
  api::RawUsage cached;
  cached.prompt_cache_hit_tokens = 10;
  cached.prompt_cache_miss_tokens = 5;
  cached.output_tokens = 7;
  EXPECT_EQ(usage_json(cached, 7)["input_tokens"], 15);
  EXPECT_EQ(total_tokens(cached), 22u);
  api::RawUsage plain;
  plain.input_tokens = 100;
  plain.cache_read_input_tokens = 50;
  plain.cache_creation_input_tokens = 25;
  EXPECT_EQ(usage_json(plain, 0)["input_tokens"], 175);
}

}  // namespace
