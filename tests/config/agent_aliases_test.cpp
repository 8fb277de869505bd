// Model profiles for agents, categories and aliases from config.json and agents.json.
#include "config/agent_aliases.hpp"

#include "config_fixture.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using AgentAliasesTest = ConfigFixture;

// Parses one entry as it would stand beside an agent or alias name, so the table can hold plain
// JSON text.
std::optional<AgentModelProfile> profile(const std::string& text) {
  return read_model_profile(json::Value::parse(text));
}

TEST(AgentModelProfiles, EntriesAreReadAndNormalised) {
  struct Case {
    std::string entry;
    // nullopt means the entry gives no profile: a blank string, a number, or an object with
    // nothing usable in it. A wrongly typed "variant" rejects the whole entry even beside a good
    // effort, while an unknown effort such as "x-high" is dropped alone and the model stays.
    std::optional<AgentModelProfile> expected;
  } cases[] = {
      {R"(" gpt-x ")", AgentModelProfile{.model = "gpt-x"}},
      {R"("   ")", std::nullopt},
      {"5", std::nullopt},
      {R"({"effort":"HIGH"})", AgentModelProfile{.effort = ReasoningEffort::High}},
      {R"({"effort":" medium "})", AgentModelProfile{.effort = ReasoningEffort::Medium}},
      {R"({"effort":"x-high","model":"m"})", AgentModelProfile{.model = "m"}},
      {R"({"variant":3,"effort":"high"})", std::nullopt},
      {R"({"reasoningEffort":"xhigh","reasoning_effort":"low"})", AgentModelProfile{.effort = ReasoningEffort::Low}},
      {R"({"modelProfile":7,"model_profile":"fast","model":"m"})", AgentModelProfile{.model = "m"}},
      {R"({"model_profile":" fast ","provider":" p ","other":1})",
       AgentModelProfile{.provider = "p", .model_profile = "fast"}},
      {R"({"provider":"","model":null})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(profile(c.entry), c.expected) << c.entry;
}

TEST_F(AgentAliasesTest, AgentsFileWinsOverConfigAndLaterKeysWin) {
  // With neither file present the tables come back empty, not as an error.
  AgentAliasTables empty = read_agents_json();
  EXPECT_TRUE(empty.agents.empty() && empty.categories.empty() && empty.aliases.empty());

  // Keys are trimmed and lower-cased before they are stored, so " Plan " here and "plan" in
  // agents.json meet in one slot.
  write_config(R"({"customProviders":[],"agents":{" Plan ":"m-config","keep":"k1","skipped":"k2"},
                   "aliases":{"a":"from-aliases"},"modelAliases":{"a":"from-model-aliases"},
                   "categories":{"Quick":{"effort":"low"}}})");
  write_file(dir_ / "agents.json", R"({"agents":{"plan":"m-agents","skipped":"  "},"agentModelAliases":{"B":"b"}})");
  AgentAliasTables tables = read_agents_json();
  EXPECT_EQ(tables.agents["plan"].model, "m-agents");
  EXPECT_EQ(tables.agents["keep"].model, "k1");
  EXPECT_EQ(tables.agents["skipped"].model, "k2") << "an entry that is skipped leaves the earlier one";
  EXPECT_EQ(tables.aliases["a"].model, "from-model-aliases");
  EXPECT_EQ(tables.aliases["b"].model, "b");
  EXPECT_EQ(tables.categories["quick"].effort, ReasoningEffort::Low);

  // Within one object the raw key sorting later wins ("plan" sorts after "Plan").
  AgentAliasTables merged;
  // 'P' (0x50) sorts before 'p' (0x70), so "Plan" is merged first and "plan" overwrites it,
  // although the text lists them the other way round.
  merge_agent_tables(merged, json::Value::parse(R"({"agents":{"plan":"lower","Plan":"upper"}})"));
  EXPECT_EQ(merged.agents["plan"].model, "lower");

  // Valid JSON that is no object adds nothing, so config.json's entry shows through again.
  write_file(dir_ / "agents.json", "[1]");
  EXPECT_EQ(read_agents_json().agents["plan"].model, "m-config");
  write_file(dir_ / "agents.json", "{broken");
  EXPECT_EQ(read_agents_json().agents["plan"].model, "m-config") << "a broken agents.json keeps config.json's";
}

}  // namespace
}  // namespace tavik::config
