/*
 * Reads tool call content and locations from JSON and writes them straight back, so one string per
 * case shows both what the reader accepts and the form the writer gives it. Failed reads are
 * turned into strings as well and share the same tables. The last checks call the writers for an
 * empty list and for a status name directly.
 */
#include "protocol/tool_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol {
namespace {

using testing::dump;
using testing::parse;
using testing::read_parsed;

TEST(ToolCallContent, ReadThenWrite) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The index 1 reads as `terminal`, the second type, and is written back by name. A negative
  // number is not taken as an index at all, so -1 gives a type error and not a range error. Null
  // is accepted for the old text but not for the new one.
  const std::vector<Case> cases = {
      // A diff without old text and one with null old text read the same and both write null.
      {R"({"type":"diff","path":"a","newText":"n"})", R"({"newText":"n","oldText":null,"path":"a","type":"diff"})"},
      {R"({"newText":"n","path":"a","type":"diff","oldText":null})",
       R"({"newText":"n","oldText":null,"path":"a","type":"diff"})"},
      {R"({"type":"diff","path":"a","oldText":"o","newText":"n"})",
       R"({"newText":"n","oldText":"o","path":"a","type":"diff"})"},
      {R"({"type":"terminal","terminalId":"t","exitCode":0})", R"({"terminalId":"t","type":"terminal"})"},
      {R"({"type":1,"terminalId":"t"})", R"({"terminalId":"t","type":"terminal"})"},
      {R"({"content":{"type":"text","text":"x"},"type":"content"})",
       R"({"content":{"text":"x","type":"text"},"type":"content"})"},
      // Failures.
      {R"({"type":"Diff","path":"a","newText":"n"})",
       "error: unknown variant `Diff`, expected one of `diff`, `terminal`, `content`"},
      {R"({"type":"diff","newText":"n"})", "error: missing field `path`"},
      {R"({"type":"diff","path":"a"})", "error: missing field `newText`"},
      {R"({"type":"diff","path":"a","newText":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"terminal","terminalId":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"content"})", "error: missing field `content`"},
      {R"({"type":"content","content":{"type":"video"}})",
       "error: unknown variant `video`, expected one of `text`, `image`, `audio`, `resource`, `resource_link`"},
      {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto read = read_parsed<ToolCallContent>(c.in);
    // The prefix keeps an error message from being mistaken for written JSON, and the result is
    // dereferenced only in the branch where reading worked.
    EXPECT_EQ(read.ok() ? dump(serialize_tool_call_content(*read)) : "error: " + read.error().message(), c.out);
  }
}

TEST(ToolCallLocation, ReadThenWrite) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"path":"a"})", R"({"path":"a"})"},
      {R"({"path":"a","line":null,"column":4})", R"({"path":"a"})"},
      {R"({"line":0,"path":"a"})", R"({"line":0,"path":"a"})"},
      {R"({"path":"a","line":18446744073709551615})", R"({"line":18446744073709551615,"path":"a"})"},
      {R"(["a",3])", R"({"line":3,"path":"a"})"},
      {R"({"line":3})", "error: missing field `path`"},
      {R"({"path":"a","line":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","line":"3"})", R"(error: invalid type: string "3", expected u64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto read = read_parsed<ToolCallLocation>(c.in);
    EXPECT_EQ(read.ok() ? dump(serialize_tool_call_location(*read)) : "error: " + read.error().message(), c.out);
  }
  // An empty list is still written as a list, not as null.
  EXPECT_EQ(dump(serialize_tool_call_locations({})), "[]");
  // The inner quotes belong to the expected text because the name is dumped as a JSON string.
  EXPECT_EQ(dump(tool_call_status_as_str(ToolCallStatus::InProgress)), R"("in_progress")");
}

}  // namespace
}  // namespace tavik::protocol
