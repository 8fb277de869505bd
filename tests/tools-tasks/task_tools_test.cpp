// The task tools on their own against a real list folder: what each reads from its input, the
// exact answers, and what TaskUpdate writes (or does not).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tasks/task_list_ops.hpp"
#include "tool/tool_context.hpp"
#include "tools-tasks/task_create_tool.hpp"
#include "tools-tasks/task_read_tools.hpp"
#include "tools-tasks/task_update_tool.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tools_tasks {
namespace {

namespace sfs = std::filesystem;

class TaskToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { tavik::env::set_override("TAVIK_CONFIG_DIR", config_.path().c_str()); }
  void TearDown() override { tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt); }

  // The tool's answer as the model reads it (compact, keys in byte order), or its error text.
  std::string run(const tool::Tool& tool, std::string_view input, tool::ToolContext context = {}) {
    if (!context.task_list_id) context = std::move(context).with_task_list_id("L");
    const json::Value value = json::Value::parse(input);
    auto checked = rt_.block_on(tool.validate_input(value));
    if (!checked.ok()) return checked.error().display();
    if (!checked.value().result) return "invalid: " + checked.value().message.value_or("");
    auto out = rt_.block_on(tool.call(value, context));
    return out.ok() ? out.value().dump() : out.error().display();
  }
  std::string file(const std::string& id) const {
    return testing::TempDir::read((config_.path() / "tasks" / "L" / (id + ".json")).string());
  }

  async::Runtime rt_;
  testing::TempDir config_{"tavik-task-tools"};
  TaskCreateTool create_;
  TaskGetTool get_;
  TaskListTool list_;
  TaskUpdateTool update_;
};

TEST_F(TaskToolsTest, EachToolRefusesABadInputWithItsOwnMessage) {
  const struct {
    const tool::Tool& tool;
    const char* input;
    const char* message;
  } cases[] = {
      {create_, "[]", "TaskCreate input must be an object"},
      {create_, "{}", "TaskCreate input requires a string `subject`"},
      {create_, R"({"subject":null,"description":"d"})", "TaskCreate input requires a string `subject`"},
      {create_, R"({"subject":"s"})", "TaskCreate input requires a string `description`"},
      {create_, R"({"subject":"s","description":"d","activeForm":5})", "`activeForm` must be a string when provided"},
      {create_, R"({"subject":"s","description":"d","metadata":5})", "`metadata` must be an object when provided"},
      {get_, "3", "TaskGet input must be an object"},
      {get_, R"({"taskId":3})", "TaskGet input requires a string `taskId`"},
      {list_, "[]", "TaskList input must be an object"},
      {update_, "[]", "TaskUpdate input must be an object"},
      {update_, R"({"taskId":null})", "TaskUpdate input requires a string `taskId`"},
      {update_, R"({"taskId":"1","description":7})", "`description` must be a string when provided"},
      {update_, R"({"taskId":"1","status":3})", "`status` must be a string when provided"},
      {update_, R"({"taskId":"1","status":"done"})", "Unsupported status `done`"},
      {update_, R"({"taskId":"1","addBlocks":"2"})", "`addBlocks` must be an array when provided"},
      {update_, R"({"taskId":"1","addBlockedBy":["2",3]})", "`addBlockedBy` must be an array of strings when provided"},
      {update_, R"({"taskId":"1","owner":false})", "`owner` must be a string when provided"},
      {update_, R"({"taskId":"1","metadata":[]})", "`metadata` must be an object when provided"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tool, c.input), std::string("invalid: ") + c.message) << c.input;
    auto called = rt_.block_on(c.tool.call(json::Value::parse(c.input), tool::ToolContext{}.with_task_list_id("L")));
    ASSERT_FALSE(called.ok()) << c.input;
    EXPECT_EQ(called.error().error_code(), 400) << c.input;
    EXPECT_EQ(called.error().message(), c.message) << c.input;
  }
  EXPECT_FALSE(sfs::exists(config_.path() / "tasks"));
}

TEST_F(TaskToolsTest, CreateGetAndListAnswerWithTheListAsStored) {
  EXPECT_EQ(run(create_, R"({"subject":"","description":"","activeForm":null,"metadata":null})"),
            R"({"task":{"id":"1","subject":""}})");
  EXPECT_EQ(file("1"),
            "{\n  \"id\": \"1\",\n  \"subject\": \"\",\n  \"description\": \"\",\n  \"status\": \"pending\",\n"
            "  \"blocks\": [],\n  \"blockedBy\": []\n}");
  // An agent's task records the agent; the model's own agent_id wins.
  tool::ToolContext agent = tool::ToolContext{}.with_teammate({"scout", "alpha", "blue", {}, std::nullopt});
  EXPECT_EQ(run(create_, R"({"subject":"b","description":"d"})", std::move(agent)),
            R"({"task":{"id":"2","subject":"b"}})");
  EXPECT_NE(file("2").find("\"metadata\": {\n    \"agent_id\": \"scout@alpha\"\n  }"), std::string::npos) << file("2");
  tool::ToolContext named = tool::ToolContext{}.with_teammate({"A", "alpha", "", {}, std::nullopt});
  run(create_, R"({"subject":"c","description":"d","metadata":{"agent_id":"X","k":1}})", std::move(named));
  EXPECT_NE(file("3").find("\"agent_id\": \"X\",\n    \"k\": 1"), std::string::npos) << file("3");
  run(create_, R"({"subject":"hidden","description":"d","metadata":{"_internal":true}})");
  run(create_, R"({"subject":"shown","description":"d","metadata":{"_internal":"true"}})");

  ASSERT_TRUE(*tasks::add_dependency("L", "1", "3"));
  ASSERT_TRUE(*tasks::add_dependency("L", "2", "3"));
  ASSERT_TRUE(*tasks::add_dependency("L", "4", "3"));
  ASSERT_TRUE(tasks::update_task("L", "1", {.status = tasks::TaskListStatus::Completed}).ok());
  ASSERT_TRUE(tasks::update_task("L", "4", {.status = tasks::TaskListStatus::Completed}).ok());
  ASSERT_TRUE(tasks::update_task("L", "2", {.owner = std::optional<std::string>("ana")}).ok());

  EXPECT_EQ(run(list_, "{}"), R"({"tasks":[{"blockedBy":[],"id":"1","status":"completed","subject":""},)"
                              R"({"blockedBy":[],"id":"2","owner":"ana","status":"pending","subject":"b"},)"
                              R"({"blockedBy":["2","4"],"id":"3","status":"pending","subject":"c"},)"
                              R"({"blockedBy":[],"id":"5","status":"pending","subject":"shown"}]})");
  EXPECT_EQ(
      run(get_, R"({"taskId":"4"})"),
      R"({"task":{"blockedBy":[],"blocks":["3"],"description":"d","id":"4","status":"completed","subject":"hidden"}})");
  EXPECT_EQ(run(get_, R"({"taskId":""})"), R"({"task":null})");
  EXPECT_EQ(run(list_, "{}", tool::ToolContext{}.with_task_list_id("other")), R"({"tasks":[]})");
}

TEST_F(TaskToolsTest, UpdateReportsOnlyWhatChangedAndWritesNothingElse) {
  run(create_, R"({"subject":"a","description":"d"})");
  run(create_, R"({"subject":"b","description":"d"})");
  const auto path = config_.path() / "tasks" / "L" / "1.json";
  const auto before = sfs::last_write_time(path);
  EXPECT_EQ(run(update_, R"({"taskId":"1","subject":"a","status":"pending","addBlocks":[]})"),
            R"({"statusChange":null,"success":true,"taskId":"1","updatedFields":[]})");
  EXPECT_EQ(sfs::last_write_time(path), before);

  EXPECT_EQ(run(update_, R"({"taskId":"1","subject":"A","description":"d","status":"completed","owner":"",)"
                         R"("metadata":{"gone":null},"addBlocks":["2","2","9"],"addBlockedBy":["2"]})"),
            R"({"statusChange":{"from":"pending","to":"completed"},"success":true,"taskId":"1",)"
            R"("updatedFields":["subject","owner","metadata","status","blocks","blockedBy"]})");
  EXPECT_EQ(file("1"),
            "{\n  \"id\": \"1\",\n  \"subject\": \"A\",\n  \"description\": \"d\",\n  \"owner\": \"\",\n"
            "  \"status\": \"completed\",\n  \"blocks\": [\n    \"2\"\n  ],\n  \"blockedBy\": [\n    \"2\"\n  ],\n"
            "  \"metadata\": {}\n}");
  // Blocks already recorded are not asked again and not reported.
  EXPECT_EQ(run(update_, R"({"taskId":"1","addBlocks":["2"]})"),
            R"({"statusChange":null,"success":true,"taskId":"1","updatedFields":[]})");

  EXPECT_EQ(run(update_, R"({"taskId":"9","status":"deleted"})"),
            R"({"error":"Task not found","success":false,"taskId":"9","updatedFields":[]})");
  EXPECT_EQ(run(update_, R"({"taskId":"2","status":"deleted","subject":"ignored"})"),
            R"({"error":null,"statusChange":{"from":"pending","to":"deleted"},"success":true,"taskId":"2",)"
            R"("updatedFields":["deleted"]})");
  EXPECT_EQ(file("1").find("\"2\""), std::string::npos) << file("1");
  EXPECT_EQ(run(create_, R"({"subject":"c","description":"d"})"), R"({"task":{"id":"3","subject":"c"}})");
}

TEST_F(TaskToolsTest, ATeammateTakingATaskOnChangesItsStatusAlone) {
  run(create_, R"({"subject":"a","description":"d"})");
  run(create_, R"({"subject":"b","description":"d","metadata":{"agent_id":"lead"}})");
  for (const char* id : {"1", "2"}) {
    const std::string before = file(id);
    tool::ToolContext teammate = tool::ToolContext{}.with_teammate({"scout", "alpha", "blue", {}, std::nullopt});
    EXPECT_EQ(run(update_, std::string(R"({"taskId":")") + id + R"(","status":"in_progress"})", std::move(teammate)),
              std::string(R"({"statusChange":{"from":"pending","to":"in_progress"},"success":true,"taskId":")") + id +
                  R"(","updatedFields":["status"]})");
    std::string expected = before;
    const std::string pending = "\"status\": \"pending\"";
    expected.replace(expected.find(pending), pending.size(), "\"status\": \"in_progress\"");
    EXPECT_EQ(file(id), expected);
  }
}

TEST_F(TaskToolsTest, AMetadataMergeKeepsKeysAnotherWriterSetSinceTheToolRead) {
  run(create_, R"({"subject":"a","description":"d","metadata":{"a":1}})");
  // Another agent merges its own key between this call's read and its write: the merge happens
  // against the record under the lock, so the other key stays.
  ASSERT_TRUE(tasks::update_task("L", "1", {.merge_metadata = json::Value{{"other", true}}}).ok());
  EXPECT_EQ(run(update_, R"({"taskId":"1","metadata":{"a":null,"b":{"n":1}}})"),
            R"({"statusChange":null,"success":true,"taskId":"1","updatedFields":["metadata"]})");
  EXPECT_NE(file("1").find("\"metadata\": {\n    \"b\": {\n      \"n\": 1\n    },\n    \"other\": true\n  }"),
            std::string::npos)
      << file("1");
}

TEST(TaskToolsSwitch, TheTaskToolsAndTodoWriteAreOfferedInTurn) {
  const struct {
    const char* enable;
    const char* non_interactive;
    bool on;
  } cases[] = {
      {"1", "true", true},       {"yes", "1", false},      {nullptr, nullptr, true}, {nullptr, "TRUE", true},
      {" true ", nullptr, true}, {nullptr, " 1\n", false}, {"on", "true", false},    {"", "1", false},
  };
  for (const auto& c : cases) {
    c.enable ? tavik::env::set_override("TAVIK_ENABLE_TASKS", c.enable) : tavik::env::set_override("TAVIK_ENABLE_TASKS", std::nullopt);
    c.non_interactive ? tavik::env::set_override("TAVIK_NON_INTERACTIVE", c.non_interactive) : tavik::env::set_override("TAVIK_NON_INTERACTIVE", std::nullopt);
    EXPECT_EQ(TaskCreateTool().is_enabled(), c.on)
        << (c.enable ? c.enable : "-") << " " << (c.non_interactive ? c.non_interactive : "-");
    EXPECT_EQ(TaskListTool().is_enabled(), c.on);
  }
  tavik::env::set_override("TAVIK_ENABLE_TASKS", std::nullopt);
  tavik::env::set_override("TAVIK_NON_INTERACTIVE", std::nullopt);
}

}  // namespace
}  // namespace tavik::tools_tasks
