/*
 * Pins the text, id, length and token estimate of the capsule that hands a parent's context to a
 * worker. Expected bodies are spelled out by hand and wrapped() puts the tag around them, so whole
 * strings are compared with what build_context_capsule returns. A second table feeds short byte
 * strings to estimate_capsule_tokens to fix its rounding and its treatment of non-ASCII input.
 */
#include <gtest/gtest.h>

#include "agents/context_capsule.hpp"
#include "platform/text/sha256.hpp"

namespace tavik::agents {
namespace {

// Ends every expected body. Its own newline is part of the hashed text, and the wrapper adds
// another, so an empty line stands before the closing tag.
constexpr std::string_view kPolicy =
    "policy: Observations below are parent-context facts only. Do not replay historical tool calls, tool results, "
    "or side effects. Inspect current files before editing.\n";

// The id hashes the body alone, without the tags or the newline before the closing one, so the
// opening tag can carry the hash of what it encloses.
std::string wrapped(const std::string& body) {
  return "<ContextCapsule id=\"stable:" + text::sha256_hex(body) + "\" version=\"1\">\n" + body +
         "\n</ContextCapsule>";
}

// What the worker reads as its first message, whole, for each way the caller's context and the
// call's metadata can fill the capsule.
TEST(AgentContextCapsule, BodyNamesTheHandOffInstructionsAndParentTask) {
  const std::string head =
      "handoff_model: frozen_parent_context_capsule\ncontext_mode: compact\ntool_results: facts\n"
      "file_context: references\n";
  tool::ContextRequest plain;
  tool::ContextRequest instructed;
  instructed.mode = tool::ContextMode::PlanOnly;
  instructed.include_tool_results = tool::ToolResultsMode::None;
  instructed.include_files = tool::FileContextMode::Contents;
  instructed.instructions = "  check the parser\n  ";
  // Neither this count nor the `agent_type` key in the last row appears in the expected body, so
  // both must leave the text and the id alone.
  instructed.include_recent_turns = 3;
  struct Case {
    const char* name;
    tool::ContextRequest context;
    json::Value metadata;
    std::string body;
  };
  // A string description gets its heading even when trimming leaves nothing, hence the empty line
  // in the blank row. A description of another type, or metadata that is no object, gets no
  // heading at all.
  const Case cases[] = {
      {"no description", plain, json::Value::object(), head + std::string(kPolicy)},
      {"trimmed description", plain, {{"description", "  Find the thing \n"}},
       head + "parent_task_description:\nFind the thing\n" + std::string(kPolicy)},
      {"blank description", plain, {{"description", " \t "}},
       head + "parent_task_description:\n\n" + std::string(kPolicy)},
      {"description a number", plain, {{"description", 7}}, head + std::string(kPolicy)},
      {"description an object", plain, {{"description", {{"text", "x"}}}}, head + std::string(kPolicy)},
      {"metadata not an object", plain, json::Value("description"), head + std::string(kPolicy)},
      {"instructions then description", instructed, {{"description", "parent"}, {"agent_type", "x"}},
       "handoff_model: frozen_parent_context_capsule\ncontext_mode: plan_only\ntool_results: none\n"
       "file_context: contents\ninstructions:\ncheck the parser\nparent_task_description:\nparent\n" +
           std::string(kPolicy)},
  };
  for (const auto& c : cases) {
    const tool::ContextCapsule capsule = build_context_capsule(c.context, c.metadata);
    EXPECT_EQ(capsule.id, text::sha256_hex(c.body)) << c.name;
    // Fatal, because the next checks dereference text.
    ASSERT_TRUE(capsule.text) << c.name;
    EXPECT_EQ(*capsule.text, wrapped(c.body)) << c.name;
    EXPECT_EQ(capsule.text_len, capsule.text->size()) << c.name;
    EXPECT_EQ(build_context_capsule(c.context, c.metadata).id, capsule.id) << c.name << ": same hand-off, same id";
  }
}

TEST(AgentContextCapsule, TokensCountEachNonAsciiCharacterWhole) {
  const tool::ContextCapsule five = build_context_capsule(tool::ContextRequest{}, json::Value::object());
  EXPECT_EQ(*five.text, wrapped("handoff_model: frozen_parent_context_capsule\ncontext_mode: compact\n"
                                "tool_results: facts\nfile_context: references\n" +
                                std::string(kPolicy)));
  // 400 bytes are 112 of settings lines, 164 of policy and 124 of wrapper. All are ASCII, four to
  // a token, so the estimate is 100 and one more letter makes it 101. Rewording any part moves
  // these numbers.
  EXPECT_EQ(five.text_len, 400u);
  EXPECT_EQ(five.estimated_tokens, 100u);
  EXPECT_EQ(estimate_capsule_tokens(*five.text + "a"), 101u);
  struct Case {
    const char* name;
    std::string_view text;
    std::uint32_t tokens;
  };
  // ASCII characters are pooled and divided by four, rounding up, and each other character adds
  // one: the three-byte character with `abcd` gives 1 + 1. Literals are split after the last
  // escape because a hex escape would swallow the letters a to f that follow it.
  const Case cases[] = {
      {"empty", "", 0},
      {"one ascii", "a", 1},
      {"four ascii", "abcd", 1},
      {"five ascii", "abcde", 2},
      {"two-byte characters", "\xC3\xA9\xC3\xA9", 2},
      {"three-byte and ascii", "\xE2\x80\x94" "abcd", 2},
      {"four-byte", "\xF0\x9F\x98\x80", 1},
      {"invalid byte counts whole", "\xFF" "ab", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_capsule_tokens(c.text), c.tokens) << c.name;
}

}  // namespace
}  // namespace tavik::agents
