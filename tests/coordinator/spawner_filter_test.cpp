#include "coordinator/spawner.hpp"

#include <gtest/gtest.h>

#include "tool/filter_rules.hpp"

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
  };
  const Row rows[] = {
      {"request narrows", session, allow({"Read"}), {"Read"}, {"Grep", "Bash", "Write"}},
      {"request asks for more than the session has", session, allow({"Read", "Write", "Edit"}), {"Read"},
       {"Write", "Edit", "Bash"}},
      {"no request: the session's own", session, std::nullopt, {"Read", "Grep", "Bash"}, {"Write", "Edit"}},
      {"no session filter: the request's", std::nullopt, allow({"Edit"}), {"Edit"}, {"Read"}},
      {"workers never spawn agents, ask the person or answer escalations", std::nullopt,
       allow({"Agent", "AskUserQuestion", "ResolveEscalation", "Read"}), {"Read"},
       {"Agent", "AskUserQuestion", "EnterPlanMode", "ExitPlanMode", "ResolveEscalation"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const tool::ToolFilter f = worker_tool_filter(row.session, row.requested);
    for (const auto& name : row.allowed) EXPECT_TRUE(f.allows(name)) << name;
    for (const auto& name : row.refused) EXPECT_FALSE(f.allows(name)) << name;
  }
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
