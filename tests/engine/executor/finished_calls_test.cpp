// Finished tool calls as the transcript's tool-result batch keeps them.
#include "engine/executor/finished_calls.hpp"

#include <gtest/gtest.h>

#include "engine/executor/turn_updates.hpp"
#include "engine-core/query/transcript.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace ex = tavik::engine::executor;
using tavik::engine::ToolOutcome;

// Both calls go into the same pending batch, and the blocks come out in the order the calls were
// added: t1 at index 0, t2 at index 1. The structured results are keyed by call id instead, so a
// call without one leaves no gap that could shift another's result.
TEST(FinishedCalls, SuccessAndFailureMakeOneBatchWithStructuredResultsOfSuccessesOnly) {
  ex::PendingToolResults pending;
  ex::add_finished_call(pending, "t1", "Custom", ToolOutcome::success(json::Value{{"ok", true}}));
  ex::add_finished_call(pending, "t2", "Custom", ToolOutcome::failure("Custom failed: no such thing"));
  auto value = ex::tool_result_batch_value(pending);
  EXPECT_EQ(value["message"]["role"], "user");
  // The size is asserted, not just expected, because the lines below index into the array.
  ASSERT_EQ(value["message"]["content"].size(), 2u);
  EXPECT_EQ(value["message"]["content"][0]["tool_use_id"], "t1");
  EXPECT_EQ(value["message"]["content"][1]["is_error"], true);
  // The failure text reaches the model unchanged. Wording such as "Custom failed:" has to be
  // complete in the outcome, since the batch adds no prefix of its own.
  EXPECT_EQ(value["message"]["content"][1]["content"], "Custom failed: no such thing");
  EXPECT_EQ(value["toolUseResults"].size(), 1u);
  // The extra parentheses keep the comma inside the braces from being read as a macro argument
  // separator.
  EXPECT_EQ(value["toolUseResults"]["t1"], (json::Value{{"ok", true}}));

  // With no success in the batch the key is left out altogether rather than written as an empty
  // object, so its presence tells a reader that at least one structured result exists.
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
  // A string result is joined to the note by a blank line, but an empty one becomes the note line
  // alone, with no leading newlines. A note of spaces only trims to nothing and leaves the result
  // untouched, without even the fixed prefix. A list of blocks gains a text block at its end, and
  // the block "out" is not edited.
  const std::vector<Case> cases = {
      {std::string("done"), "  be careful \n", std::string("done\n\n" + line)},
      {std::string(""), "be careful", std::string(line)},
      {std::string("done"), "   ", std::string("done")},
      {parts, "be careful", parts_with_note},
  };
  // Each case is copied because append_user_note changes the content in place, while the table is
  // const.
  for (auto c : cases) {
    ex::append_user_note(c.content, c.note);
    // Comparing the JSON forms covers both shapes of content, plain string and block list, with
    // one check.
    EXPECT_EQ(api::tool_result_content_to_json(c.content), api::tool_result_content_to_json(c.expected)) << c.note;
  }
}

TEST(FinishedCalls, BatchKeepsTheTextPartsOfAToolResultAndATextForItsImage) {
  ex::PendingToolResults pending;
  std::vector<api::ToolResultContentBlock> parts = {api::tool_result::Text{"a"},
                                                    api::tool_result::Image{{"base64", "image/png", "AAAA"}},
                                                    api::tool_result::Text{"b"}};
  // The block is put into the batch directly, without add_finished_call, so the test controls the
  // exact mix of text and image parts that tool_result_batch_value has to convert.
  pending.blocks.emplace_back(api::block::ToolResult{"t1", parts, false});
  auto content = ex::tool_result_batch_value(pending)["message"]["content"][0]["content"];
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content.dump().find("AAAA"), std::string::npos);
  EXPECT_EQ(content[1], (json::Value{{"text", tavik::engine::transcript::kStoredImageStandIn}, {"type", "text"}}));
}

// A Read's record keeps no file data: the picture, the document, the pages and the text lines went
// to the model already. What stays is enough for a resumed session to draw the call (the path, the
// media type of an image, sizes and counts).
TEST(FinishedCalls, ReadRecordsKeepNoFileData) {
  using J = json::Value;
  struct Case {
    const char* what;
    J output;
    J kept;
  };
  const J text_file{{"content", "     1\tline"}, {"filePath", "/a.txt"}, {"numLines", 1}, {"startLine", 1},
                    {"totalLines", 1}};
  // Image, pdf and parts records are rebuilt from a fixed set of fields, so unknown ones such as
  // "extra" or "pages" drop out. A size or count that is not a non-negative whole number becomes 0
  // (-1, 1.5 and "9" all do), and an outputDir that is not a string becomes "". Records that don't
  // fit those shapes only lose "content", at the top level and under "file", and a value that is
  // not an object comes back as it was.
  const std::vector<Case> cases = {
      {"image keeps path and media type only",
       J{{"type", "image"},
         {"file", {{"filePath", "/a.png"}, {"originalSize", 10}, {"base64", "AAAA"}, {"type", "image/png"}}},
         {"extra", 1}},
       J{{"type", "image"}, {"file", {{"filePath", "/a.png"}, {"type", "image/png"}}}}},
      {"pdf with its size",
       J{{"type", "pdf"}, {"file", {{"filePath", "/d.pdf"}, {"base64", "JVBE"}, {"originalSize", 2048}}}},
       J{{"type", "pdf"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", 2048}}}}},
      {"pdf size negative", J{{"type", "pdf"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", -1}}}},
       J{{"type", "pdf"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", 0}}}}},
      {"pdf size fractional", J{{"type", "pdf"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", 1.5}}}},
       J{{"type", "pdf"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", 0}}}}},
      {"pages with every field",
       J{{"type", "parts"},
         {"file", {{"filePath", "/d.pdf"}, {"originalSize", 9}, {"count", 2}, {"outputDir", "/tmp/p"}, {"pages", J::array({1, 2})}}}},
       J{{"type", "parts"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", 9}, {"count", 2}, {"outputDir", "/tmp/p"}}}}},
      {"pages with bad counts and no directory",
       J{{"type", "parts"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", "9"}, {"count", -2}, {"outputDir", 3}}}},
       J{{"type", "parts"}, {"file", {{"filePath", "/d.pdf"}, {"originalSize", 0}, {"count", 0}, {"outputDir", ""}}}}},
      {"text read loses its lines, keeps the rest",
       J{{"type", "text"}, {"file", text_file}, {"truncation", "more below"}},
       J{{"type", "text"},
         {"file", {{"filePath", "/a.txt"}, {"numLines", 1}, {"startLine", 1}, {"totalLines", 1}}},
         {"truncation", "more below"}}},
      {"content at the top level goes too", J{{"content", "x"}, {"file", "/a.txt"}}, J{{"file", "/a.txt"}}},
      {"pdf without a path is only stripped of content",
       J{{"type", "pdf"}, {"file", {{"content", "x"}, {"base64", "JVBE"}}}},
       J{{"type", "pdf"}, {"file", {{"base64", "JVBE"}}}}},
      {"image whose media type is not an image's",
       J{{"type", "image"}, {"file", {{"filePath", "/a.png"}, {"type", "text/plain"}, {"content", "x"}}}},
       J{{"type", "image"}, {"file", {{"filePath", "/a.png"}, {"type", "text/plain"}}}}},
      {"not an object", J("plain"), J("plain")},
      {"empty object", J::object(), J::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::render_file_tool_output("Read", c.output), c.kept) << c.what;
  // Only the Read tool, by its exact name, is compacted.
  const J text{{"type", "text"}, {"file", text_file}};
  EXPECT_EQ(ex::render_file_tool_output("read", text), text);
  EXPECT_EQ(ex::render_file_tool_output("Grep", J{{"content", "x"}}), (J{{"content", "x"}}));

  // The batch the transcript stores holds the lines once: in the model's result, not the record.
  ex::PendingToolResults pending;
  // This takes the route of a real call, showing that the record is compacted on the way into the
  // batch and not only when render_file_tool_output is called directly.
  ex::add_finished_call(pending, "r1", "Read", ToolOutcome::success(text));
  auto value = ex::tool_result_batch_value(pending);
  EXPECT_FALSE(value["toolUseResults"]["r1"]["file"].contains("content"));
  EXPECT_NE(value["message"]["content"][0]["content"].dump().find("line"), std::string::npos);
}

// An object passes through and the key argument goes unused. Anything else is wrapped under that
// key: the array [1,2] with "input" becomes {"input":[1,2]}. Null is wrapped too, so the key is
// present with a null value instead of the result being null or empty.
TEST(TurnUpdates, RawValuesAreAlwaysObjects) {
  EXPECT_EQ(ex::as_json_object(json::Value{{"a", 1}}, "output"), (json::Value{{"a", 1}}));
  EXPECT_EQ(ex::as_json_object(json::Value("plain text"), "output"), (json::Value{{"output", "plain text"}}));
  EXPECT_EQ(ex::as_json_object(json::Value::array({1, 2}), "input"), (json::Value{{"input", {1, 2}}}));
  EXPECT_EQ(ex::as_json_object(json::Value(nullptr), "output"), (json::Value{{"output", nullptr}}));
}

}  // namespace
