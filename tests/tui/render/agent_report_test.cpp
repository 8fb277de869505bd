// The expanded report of a sub-agent call: its prompt, its tool calls, its response and status
// line, and the readers of the call's maps behind them.
#include "tui/render/agent_report.hpp"

#include <gtest/gtest.h>

#include "tui/render/tool_summary.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using Lines = std::vector<std::string>;
using workflow_progress::agent_report_lines;

// Checks the report of a sub-agent call, which agent_report_lines builds from three optional
// parts: the call's input, its output and its content. The prompt comes from the input; tool
// calls, response and status line come from the output, with the content used when there is no
// list of calls. j parses JSON text, so each case can be written as the raw map that the readers
// receive.
std::optional<json::Value> j(const char* text) { return json::Value::parse(text); }

TEST(AgentReport, PromptToolCallsResponseAndStatus) {
  Lines report = agent_report_lines(j(R"({"prompt": "look\n\n  there "})"),
                                    j(R"({"sub_agent_tool_calls": [
                                         {"name": "Read", "input": {"file_path": "a.rs"}},
                                         {"name": "Bash", "ok": false},
                                         {"name": "X", "input": 0}, {"name": "Y", "input": 3},
                                         "one\ntwo", true, {}],
                                       "final_text": "All good", "total_tokens": 12345})"),
                                    std::nullopt);
  const std::string read = "Read(" + tool_helpers::tool_args_summary("Read", json::Value{{"file_path", "a.rs"}}) + ")";
  // Prompt lines are indented by two and keep their own leading spaces. An input of 0 adds no
  // brackets while 3 does, and an entry without a name reads tool. All seven entries count,
  // whatever their form, and 12345 tokens become 12.3k.
  EXPECT_EQ(report, (Lines{"Prompt:", "  look", "  ", "    there", read, "Bash [failed]", "X", "Y(3)", "one two", "true",
                           "tool", "Response:", "  All good", "Done (7 tools used \u00b7 12.3k tokens)"}));
}

TEST(AgentReport, StatusLines) {
  struct Case {
    const char* output;
    Lines want;
  } cases[] = {
      {R"({"final_text": "hi"})", {"Response:", "  hi"}},  // a bare Done adds nothing
      {R"({"status": "running", "tool_call_count": 2})", {"Done (2 tools used)"}},
      {R"({"status": "failed"})", {"Failed"}},
      {R"({"status": "cancelled", "usage": {"input_tokens": 500, "output_tokens": 499}})", {"Cancelled (999 tokens)"}},
      {R"({"status": "async_launched", "toolCallCount": 1, "usage": {"input_tokens": 0, "output_tokens": 0}})",
       {"Launched (1 tool used)"}},
      {R"({"total_tokens": 1000})", {"Done (1.0k tokens)"}},
      {R"({"other": 1})", {}},
  };
  // A running status still reads Done here. Input and output tokens are added, 500 + 499 = 999,
  // and a sum of zero is left out. An output with no known field gives no lines at all.
  for (const auto& c : cases) EXPECT_EQ(agent_report_lines(std::nullopt, j(c.output), std::nullopt), c.want) << c.output;
  // Without a tool-call list, the content's lines stand in for it; without an output, nothing more.
  std::vector<protocol::ToolCallContent> content = {testing::text_content(" a \n\n b ")};
  EXPECT_EQ(agent_report_lines(std::nullopt, std::nullopt, content), (Lines{"a", "b"}));
}

TEST(AgentReport, DescriptionAndFirstTextField) {
  // A blank description is passed over for the prompt, whose first non-blank line is taken and
  // trimmed.
  EXPECT_EQ(transcript::agent_description(j(R"({"description": "  ", "prompt": "\n  first line \nsecond"})")),
            std::optional<std::string>("first line"));
  EXPECT_EQ(transcript::agent_description(j(R"({"name": "n"})")), std::optional<std::string>("n"));
  // The first key present decides: a holds a number, so the search ends without trying b. In the
  // next check a is absent, and b is read.
  EXPECT_EQ(transcript::first_text_field(j(R"({"a": 1, "b": "x"})"), {"a", "b"}), std::nullopt);
  EXPECT_EQ(transcript::first_text_field(j(R"({"b": " x\r\ty "})"), {"a", "b"}), std::optional<std::string>("x  y"));
  // The count comes from a list of calls, so a bare number under that key gives none.
  EXPECT_EQ(workflow_progress::tool_call_count(j(R"({"subAgentToolCalls": 5})")), std::nullopt);
}

}  // namespace
}  // namespace tavik::tui
