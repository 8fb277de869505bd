#include "tools-shell/fallback_session_id.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <vector>

namespace {

using namespace tavik::tools_shell;

TEST(FallbackSessionId, ProcessIdAndNanosecondsFixedForTheProcess) {
  const std::string& first = fallback_session_id();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, std::regex("sess-([0-9]+)-([1-9][0-9]*)"))) << first;
  EXPECT_EQ(match[1].str(), std::to_string(::getpid()));
  EXPECT_GE(match[2].str().size(), 19u);  // nanoseconds since 1970, well past 2001
  usleep(1000);
  EXPECT_EQ(fallback_session_id(), first);
}

TEST(FallbackSessionId, CountsBeyondSixtyFourBits) {
  unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;
  EXPECT_EQ(format_fallback_session_id(7, big), "sess-7-18446744073709551616");
  EXPECT_EQ(format_fallback_session_id(7, 0), "sess-7-0");
}

}  // namespace

namespace {

using namespace tavik::tools_shell;

TEST(TaskListId, FirstUsableVariableElseTheProcessFallback) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string expected;  // "" stands for fallback_session_id()
  };
  const std::vector<Case> cases = {
      {"task list id first", {{"TAVIK_TASK_LIST_ID", "list"}, {"TAVIK_TEAM_NAME", "team"}}, "list"},
      {"blank task list id is skipped", {{"TAVIK_TASK_LIST_ID", " \t "}, {"TAVIK_TEAM_NAME", " team "}}, "team"},
      {"session id last", {{"TAVIK_SESSION_ID", "s-1"}}, "s-1"},
      {"invalid UTF-8 is skipped", {{"TAVIK_TEAM_NAME", "\xFF"}, {"TAVIK_SESSION_ID", "s-2"}}, "s-2"},
      {"only blanks: the process fallback", {{"TAVIK_SESSION_ID", "   "}}, ""},
      {"nothing set", {}, ""},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const std::string expected = c.expected.empty() ? fallback_session_id() : c.expected;
    EXPECT_EQ(task_list_id(env), expected) << c.what;
  }
}

}  // namespace
