/*
 * Pins the debug text of whole records, which uses declared field and type names instead of JSON
 * keys. Rows and content blocks print as a variant name wrapped around the record, while session
 * updates print their fields directly under the variant name.
 */
#include "protocol/record_debug_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol {
namespace {

using testing::parse;

TEST(RecordDebugText, RowsRenderByDeclaredNames) {
  EXPECT_EQ(to_debug_text(Message(UnknownRow{})), "Unknown");
  // The content holds a real newline and real quotes; the expected raw string shows them as
  // backslash escapes, so the text stays on one line.
  SystemMessage notice{"s-1", "t", "error", "line\n\"two\"", SystemMessageLevel::Error, std::nullopt};
  EXPECT_EQ(to_debug_text(Message(notice)),
            R"(System(SystemMessage { uuid: "s-1", timestamp: "t", subtype: "error", content: Some("line\n\"two\""), )"
            R"(level: Some(Error), is_meta: None }))");
  // A block without fields prints as its bare name, so the list ends in "Other" with no
  // parentheses.
  AssistantMessage reply{
      "a", "t", AssistantMessageInner{AssistantRole::Assistant, {AssistantTextBlock{"hi"}, AssistantOtherBlock{}}},
      std::nullopt, std::nullopt};
  EXPECT_EQ(
      to_debug_text(Message(reply)),
      R"(Assistant(AssistantMessage { uuid: "a", timestamp: "t", message: AssistantMessageInner { role: Assistant, )"
      R"(content: [Text(AssistantTextBlock { text: "hi" }), Other] }, is_api_error_message: None, advisor_model: None }))");
  // A false flag prints as Some(false) and stays distinct from an absent one, whereas the model
  // JSON leaves a false flag out.
  UserToolResultBlock result{"t1", ToolResultContent(std::vector<json::Value>{parse("1")}), false};
  EXPECT_EQ(
      to_debug_text(UserContentBlock(result)),
      R"(ToolResult(UserToolResultBlock { tool_use_id: "t1", content: Blocks([Number(1)]), is_error: Some(false) }))");
}

TEST(RecordDebugText, UpdatesRenderAsStructVariants) {
  EXPECT_EQ(to_debug_text(SessionUpdate(ThinkingEnd{})), "ThinkingEnd");
  EXPECT_EQ(to_debug_text(SessionUpdateParams{"s", AgentMessageChunk{acp::ContentBlock::text("hi")}}),
            R"(SessionUpdateParams { session_id: "s", update: AgentMessageChunk { content: )"
            R"(Text(TextContent { text: "hi", annotations: None }) } })");
  // Mixes set and empty members to show that absent ones are printed as None instead of being
  // skipped. The location's line is optional as well, so the 2 given here prints as Some(2).
  ToolCallUpdate update{"t",
                        ToolCallStatus::Failed,
                        std::nullopt,
                        std::vector<ToolCallContent>{DiffContent{"a", std::nullopt, "b"}},
                        std::vector<ToolCallLocation>{{"a", 2}},
                        std::nullopt,
                        std::nullopt};
  EXPECT_EQ(
      to_debug_text(SessionUpdate(update)),
      R"(ToolCallUpdate { tool_call_id: "t", status: Some(Failed), title: None, content: Some([Diff(DiffContent { )"
      R"(path: "a", old_text: None, new_text: "b" })]), locations: Some([ToolCallLocation { path: "a", line: Some(2) }]), )"
      R"(raw_output: None })");
}

}  // namespace
}  // namespace tavik::protocol
