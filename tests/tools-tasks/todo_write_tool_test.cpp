// TodoWrite: the reading of its input, the table it keeps for the process and its answers.
#include "tools-tasks/todo_write_tool.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_tasks {
namespace {

std::string item(const char* content, const char* status, const char* active = "Doing") {
  return std::string(R"({"content":")") + content + R"(","status":")" + status + R"(","activeForm":")" + active +
         R"("})";
}

TEST(TodoWriteTool, ItemsAreReadInOrderAndTheFirstBadOneIsNamed) {
  const struct {
    std::string input;
    const char* message;
  } cases[] = {
      {"[]", "TodoWrite input must be an object"},
      {"{}", "TodoWrite input requires a `todos` array"},
      {R"({"todos":null})", "`todos` must be an array"},
      {R"({"todos":[1]})", "todos[0] must be an object"},
      {R"({"todos":[{"status":"pending"}]})", "todos[0].content must be a non-empty string"},
      {R"({"todos":[{}]})", "todos[0].content must be a non-empty string"},
      {"{\"todos\":[" + item("", "pending") + "]}", "todos[0].content cannot be empty"},
      {R"({"todos":[{"content":"a","activeForm":"A"}]})", "todos[0].status must be a string"},
      {"{\"todos\":[" + item("a", "Completed") + "]}", "todos[0].status must be pending, in_progress, or completed"},
      {"{\"todos\":[" + item("a", "pending", "") + "]}", "todos[0].activeForm cannot be empty"},
      {"{\"todos\":[" + item("a", "pending") + "," + item("b", "pending") +
           R"(,{"content":"c","status":"pending"},5]})",
       "todos[2].activeForm must be a non-empty string"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_todo_input(json::Value::parse(c.input));
    ASSERT_FALSE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.error().message(), c.message) << c.input;
    EXPECT_EQ(parsed.error().error_code(), 400);
  }
  auto blanks = parse_todo_input(
      json::Value::parse("{\"todos\":[" + item("   ", "in_progress") + "," + item("b", "in_progress") + "]}"));
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(blanks.value().size(), 2u);
}

TEST(TodoWriteTool, TheListIsKeptUntilEveryItemIsCompleted) {
  async::Runtime rt;
  TodoWriteTool tool;
  const auto call = [&](const std::string& todos) {
    auto out = rt.block_on(tool.call(json::Value::parse("{\"todos\":[" + todos + "]}"), tool::ToolContext{}));
    return out.ok() ? out.value().dump() : out.error().display();
  };
  EXPECT_EQ(call(item("Run tests", "pending", "Running tests")),
            R"({"newTodos":[{"activeForm":"Running tests","content":"Run tests","status":"pending"}],"oldTodos":[]})");
  EXPECT_EQ(session_todos(kSessionTodosKey).size(), 1u);
  // A failed call leaves the list as it was.
  EXPECT_NE(call(item("", "pending")).find("todos[0].content cannot be empty"), std::string::npos);
  EXPECT_EQ(call(item("a", "completed") + "," + item("b", "pending")),
            R"({"newTodos":[{"activeForm":"Doing","content":"a","status":"completed"},)"
            R"({"activeForm":"Doing","content":"b","status":"pending"}],)"
            R"("oldTodos":[{"activeForm":"Running tests","content":"Run tests","status":"pending"}]})");
  EXPECT_EQ(session_todos(kSessionTodosKey).size(), 2u);
  // All completed: answered in full, but the table is cleared.
  EXPECT_EQ(call(item("a", "completed")), R"({"newTodos":[{"activeForm":"Doing","content":"a","status":"completed"}],)"
                                          R"("oldTodos":[{"activeForm":"Doing","content":"a","status":"completed"},)"
                                          R"({"activeForm":"Doing","content":"b","status":"pending"}]})");
  EXPECT_TRUE(session_todos(kSessionTodosKey).empty());
  EXPECT_EQ(call(""), R"({"newTodos":[],"oldTodos":[]})");
}

}  // namespace
}  // namespace tavik::tools_tasks
