/*
 * Pins the text, id and token estimate that `build_context_capsule` makes from a context request
 * and the parent's JSON input. The first test spells out the smallest capsule byte for byte; the
 * second adds instructions, a description and a non-ASCII character and checks what changes.
 */
#include "tools-agent/context_capsule.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik;
using tavik::tools_agent::build_context_capsule;

TEST(ContextCapsule, TheSmallestCapsuleHasFiveLinesAndAStableId) {
  const tool::ContextRequest context;
  auto capsule = build_context_capsule(context, json::Value::object());
  const std::string body =
      "handoff_model: frozen_parent_context_capsule\ncontext_mode: compact\ntool_results: facts\n"
      "file_context: references\npolicy: Observations below are parent-context facts only. Do not replay historical "
      "tool calls, tool results, or side effects. Inspect current files before editing.\n";
  EXPECT_EQ(body.size(), 276u);
  // The wrapper adds 124 bytes to the 276 of the body: 106 before it, counting the 64-character
  // id, and 18 after it. That gives the 400 below, and 400 / 4 = 100 tokens.
  EXPECT_EQ(*capsule.text, "<ContextCapsule id=\"stable:" + capsule.id + "\" version=\"1\">\n" + body +
                               "\n</ContextCapsule>");
  EXPECT_EQ(capsule.text->size(), 400u);
  EXPECT_EQ(capsule.text_len, 400u);
  EXPECT_EQ(capsule.estimated_tokens, 100u);
  EXPECT_EQ(capsule.id.size(), 64u);
  EXPECT_EQ(build_context_capsule(context, json::Value::object()).id, capsule.id);
}

TEST(ContextCapsule, InstructionsAndTheParentsDescriptionChangeTheId) {
  tool::ContextRequest context;
  context.instructions = "  check the parser  ";
  auto a = build_context_capsule(context, json::Value{{"description", " fix it "}});
  EXPECT_NE(a.text->find("instructions:\ncheck the parser\nparent_task_description:\nfix it\n"), std::string::npos);
  context.instructions = "check the parsers";
  EXPECT_NE(build_context_capsule(context, json::Value{{"description", " fix it "}}).id, a.id);
  // A description that is not text adds nothing.
  auto plain = build_context_capsule(tool::ContextRequest{}, json::Value{{"description", 5}});
  EXPECT_EQ(plain.text->find("parent_task_description"), std::string::npos);
  // One non-ASCII character counts as a token of its own.
  tool::ContextRequest accented;
  accented.instructions = "\xc3\xa9";
  auto c = build_context_capsule(accented, json::Value::object());
  std::size_t ascii = 0;
  for (unsigned char ch : *c.text) ascii += ch < 0x80;
  // The ASCII part is rounded up, so 401 such bytes would count as 101 tokens; the leading 1 is
  // the accented letter, whose two bytes the loop above leaves out.
  EXPECT_EQ(c.estimated_tokens, 1 + (ascii + 3) / 4);
}

}  // namespace
