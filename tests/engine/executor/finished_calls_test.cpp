// Finished tool calls as the transcript's tool-result batch keeps them.
#include "engine/executor/finished_calls.hpp"

#include <gtest/gtest.h>

#include "engine/executor/turn_updates.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace ex = tavik::engine::executor;
using tavik::engine::ToolOutcome;

TEST(FinishedCalls, SuccessAndFailureMakeOneBatchWithStructuredResultsOfSuccessesOnly) {
  ex::PendingToolResults pending;
  ex::add_finished_call(pending, "t1", "Custom", ToolOutcome::success(json::Value{{"ok", true}}));
  ex::add_finished_call(pending, "t2", "Custom", ToolOutcome::failure("Custom failed: no such thing"));
  auto value = ex::tool_result_batch_value(pending);
  EXPECT_EQ(value["message"]["role"], "user");
  ASSERT_EQ(value["message"]["content"].size(), 2u);
  EXPECT_EQ(value["message"]["content"][0]["tool_use_id"], "t1");
  EXPECT_EQ(value["message"]["content"][1]["is_error"], true);
  EXPECT_EQ(value["message"]["content"][1]["content"], "Custom failed: no such thing");
  EXPECT_EQ(value["toolUseResults"].size(), 1u);
  EXPECT_EQ(value["toolUseResults"]["t1"], (json::Value{{"ok", true}}));

  ex::PendingToolResults failures_only;
  ex::add_finished_call(failures_only, "t3", "Custom", ToolOutcome::failure("x"));
  EXPECT_FALSE(ex::tool_result_batch_value(failures_only).contains("toolUseResults"));
}

TEST(FinishedCalls, ApprovalNoteIsTrimmedAndAppended) {
  struct Case {
    api::ToolResultContent content;
    std::string note;
    api::ToolResultContent expected;
  };
  const std::string line = "User note after approving this tool call: be careful";
  std::vector<api::ToolResultContentBlock> parts = {api::tool_result::Text{"out"}};
  std::vector<api::ToolResultContentBlock> parts_with_note = {api::tool_result::Text{"out"},
                                                              api::tool_result::Text{line}};
  const std::vector<Case> cases = {
      {std::string("done"), "  be careful \n", std::string("done\n\n" + line)},
      {std::string(""), "be careful", std::string(line)},
      {std::string("done"), "   ", std::string("done")},
      {parts, "be careful", parts_with_note},
  };
  for (auto c : cases) {
    ex::append_user_note(c.content, c.note);
    EXPECT_EQ(api::tool_result_content_to_json(c.content), api::tool_result_content_to_json(c.expected)) << c.note;
  }
}

TEST(FinishedCalls, BatchKeepsOnlyTextPartsOfAToolResult) {
  ex::PendingToolResults pending;
  std::vector<api::ToolResultContentBlock> parts = {api::tool_result::Text{"a"},
                                                    api::tool_result::Image{{"base64", "image/png", "AAAA"}},
                                                    api::tool_result::Text{"b"}};
  pending.blocks.emplace_back(api::block::ToolResult{"t1", parts, false});
  auto content = ex::tool_result_batch_value(pending)["message"]["content"][0]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content.dump().find("AAAA"), std::string::npos);
}

// The picture itself is not stored; its path, size and media type are, so a resumed session still
// shows an image.
TEST(FinishedCalls, ReadOutputsWithImagesAreKeptCompact) {
  json::Value image{{"type", "image"},
                    {"file", {{"filePath", "/a.png"}, {"originalSize", 10}, {"base64", "AAAA"}, {"type", "image/png"}}}};
  EXPECT_EQ(ex::render_file_tool_output("Read", image),
            (json::Value{{"type", "image"}, {"file", {{"filePath", "/a.png"}, {"originalSize", 10}, {"type", "image/png"}}}}));
  EXPECT_EQ(ex::render_file_tool_output("Other", image), image);
  json::Value text{{"type", "text"}, {"file", {{"content", "x"}}}};
  EXPECT_EQ(ex::render_file_tool_output("Read", text), text);
}

TEST(TurnUpdates, RawValuesAreAlwaysObjects) {
  EXPECT_EQ(ex::as_json_object(json::Value{{"a", 1}}, "output"), (json::Value{{"a", 1}}));
  EXPECT_EQ(ex::as_json_object(json::Value("plain text"), "output"), (json::Value{{"output", "plain text"}}));
  EXPECT_EQ(ex::as_json_object(json::Value::array({1, 2}), "input"), (json::Value{{"input", {1, 2}}}));
  EXPECT_EQ(ex::as_json_object(json::Value(nullptr), "output"), (json::Value{{"output", nullptr}}));
}

}  // namespace
