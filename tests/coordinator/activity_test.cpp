#include "coordinator/activity.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik::coordinator;
namespace json = tavik::json;

TEST(Activity, LinesNameWhatTheWorkerDoes) {
  struct Row {
    const char* tool;
    json::Value input;
    std::string line;
  };
  const Row rows[] = {
      {"Read", json::Value{{"file_path", "/tmp/a.txt"}}, "reading /tmp/a.txt"},
      {"FileEditTool", json::Value{{"path", "/x"}}, "editing /x"},
      {"Write", json::Value{{"file_path", "   "}, {"path", "/y"}}, "running Write"},
      {"Bash", json::Value::object(), "running Bash"},
      {"Bash", json::Value{{"command", "make\n  test"}}, "running make test"},
      {"Grep", json::Value{{"pattern", "foo"}, {"include", "*.cpp"}}, "searching foo in *.cpp"},
      {"Grep", json::Value{{"path", "/src"}}, "running Grep"},
      {"Agent", json::Value{{"prompt", "look"}}, "delegating look"},
      {"mcp__srv__tool", json::Value{{"a", 1}}, "running mcp__srv__tool"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(summarize_tool_activity(row.tool, row.input), row.line);
  }
}

TEST(Activity, CompactingCutsCharactersNotBytes) {
  EXPECT_EQ(compact_one_line("  a \t b\n", 10), "a b");
  EXPECT_EQ(compact_one_line("\u3000a\u00a0\u2003b\u2028", 10), "a b") << "every Unicode white space";
  EXPECT_EQ(compact_one_line("abcdef", 3), "abc...");
  EXPECT_EQ(compact_one_line("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9...");
}

}  // namespace
