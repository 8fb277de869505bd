/*
 * Pins the exact JSON text built for model message content. Small builders make sources and
 * blocks, tool_result_content and message_content assemble them, and dump turns the outcome into
 * compact text for comparison. Comparing text instead of values also fixes the key order and shows
 * which optional keys are left out.
 */
#include "protocol/model_content_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol::model_json {
namespace {

using testing::dump;
using testing::parse;

TEST(ModelContentJson, BlocksPrintTheirPresentKeysInByteOrder) {
  struct Case {
    json::Value value;
    std::string text;
  };
  // Optional parts without a value leave no key behind: a thinking block without a signature has
  // just "thinking" and "type". The error flag is written only when true, so a result built with
  // false has no "is_error". An empty result list is still written as []. Tool input passes
  // through with its nulls kept and its keys sorted at each depth, so {"z":1,"a":null} comes out
  // as {"a":null,"z":1}.
  const std::vector<Case> cases = {
      {text_block("hi"), R"({"text":"hi","type":"text"})"},
      {image_block(source("base64", "image/png", "AAA")),
       R"({"source":{"data":"AAA","media_type":"image/png","type":"base64"},"type":"image"})"},
      {tool_use_block("t1", "Bash", parse(R"({"command":"ls","b":{"z":1,"a":null}})")),
       R"({"id":"t1","input":{"b":{"a":null,"z":1},"command":"ls"},"name":"Bash","type":"tool_use"})"},
      {server_tool_use_block("s1", "web_search", parse(R"({"query":"q"})")),
       R"({"id":"s1","input":{"query":"q"},"name":"web_search","type":"server_tool_use"})"},
      {tool_result_block("t1", tool_result_content("out"), false),
       R"({"content":"out","tool_use_id":"t1","type":"tool_result"})"},
      {tool_result_block("t1", tool_result_content(""), true),
       R"({"content":"","is_error":true,"tool_use_id":"t1","type":"tool_result"})"},
      {tool_result_block("t1",
                         tool_result_content(std::vector<json::Value>{
                             tool_result_text_block("a"), tool_result_image_block(source("base64", "image/png", "B")),
                             tool_result_document_block(source("base64", "application/pdf", "C"))}),
                         false),
       R"({"content":[{"text":"a","type":"text"},{"source":{"data":"B","media_type":"image/png","type":"base64"},"type":"image"},)"
       R"({"source":{"data":"C","media_type":"application/pdf","type":"base64"},"type":"document"}],)"
       R"("tool_use_id":"t1","type":"tool_result"})"},
      {thinking_block("hmm", std::nullopt), R"({"thinking":"hmm","type":"thinking"})"},
      {thinking_block("hmm", "sig"), R"({"signature":"sig","thinking":"hmm","type":"thinking"})"},
      {web_search_result_block("s1", {}, std::nullopt),
       R"({"results":[],"tool_use_id":"s1","type":"web_search_result"})"},
      {web_search_result_block(
           "s1", {web_search_result("T", "https://a", std::nullopt), web_search_result("U", "https://b", "s")},
           parse(R"({"k":[1]})")),
       R"({"raw_content":{"k":[1]},"results":[{"title":"T","url":"https://a"},{"snippet":"s","title":"U","url":"https://b"}],)"
       R"("tool_use_id":"s1","type":"web_search_result"})"},
      {generated_image_block({"g1", "image/png", "D", std::nullopt, std::nullopt, std::nullopt}),
       R"({"data":"D","id":"g1","media_type":"image/png","type":"generated_image"})"},
      {generated_image_block({"g1", "image/png", "D", "r", "/tmp/g.png", "completed"}),
       R"({"data":"D","id":"g1","media_type":"image/png","revised_prompt":"r","saved_path":"/tmp/g.png","status":"completed",)"
       R"("type":"generated_image"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.value), c.text);
}

// Both conditions are needed for the plain string form: exactly one block, and that block being
// text. Adding an image to the text switches the whole content to an array, in which the text
// block gets its full object form again.
TEST(ModelContentJson, MessageContentIsPlainTextOnlyForASingleTextBlock) {
  EXPECT_EQ(dump(message_content(std::vector<json::Value>{text_block("hi")})), R"("hi")");
  EXPECT_EQ(dump(message_content(std::vector<json::Value>{text_block("")})), R"("")");
  EXPECT_EQ(
      dump(
          message_content(std::vector<json::Value>{text_block("hi"), image_block(source("base64", "image/png", "A"))})),
      R"([{"text":"hi","type":"text"},{"source":{"data":"A","media_type":"image/png","type":"base64"},"type":"image"}])");
  // A lone block of another kind stays in an array, since a bare string would lose its type.
  EXPECT_EQ(dump(message_content(std::vector<json::Value>{thinking_block("x", std::nullopt)})),
            R"([{"thinking":"x","type":"thinking"}])");
  EXPECT_EQ(dump(message_content(std::vector<json::Value>{})), "[]");
  // Absent content and an empty block list give the same empty array, so the output does not tell
  // them apart.
  EXPECT_EQ(dump(message_content(std::nullopt)), "[]");
}

}  // namespace
}  // namespace tavik::protocol::model_json
