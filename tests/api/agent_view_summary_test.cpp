// The texts of a background job's summary call: the input built from its prompt and updates, and
// the summary read out of whatever the model answered.
#include <gtest/gtest.h>

#include "api/agent_view_summary.hpp"

namespace tavik::api::agent_view_summary {
namespace {

namespace p = protocol;
namespace acp = protocol::acp;

// Puts an update into the envelope render_transcript takes; the session id is the same throughout
// and does not show in the expected text.
p::SessionUpdateParams params(p::SessionUpdate u) { return {"sess-1", std::move(u)}; }

TEST(AgentViewSummaryInput, OneLinePerItemInUpdateOrder) {
  p::ToolCall call;
  call.tool_call_id = "t1";
  call.title = "make   test";
  call.kind = p::ToolKind::Execute;
  call.status = p::ToolCallStatus::InProgress;
  // The blank second path uses up one of three places: the first three are taken, then blanks are
  // dropped, leaving a.cpp and c.cpp. Filtering first would have let d.cpp in.
  call.locations =
      std::vector<p::ToolCallLocation>{{"a.cpp", {}}, {"  ", {}}, {"c.cpp", {}}, {"d.cpp", {}}};
  p::ToolCall untitled = call;
  // A call whose title is blank gives no line, even though its kind, status and locations are set.
  untitled.title = "  ";
  // An update with nothing but its id still gives a line, the plain "tool updated".
  p::ToolCallUpdate bare;
  bare.tool_call_id = "t1";
  p::ToolCallUpdate done = bare;
  done.status = p::ToolCallStatus::Completed;
  done.title = "make  test";
  done.locations = std::vector<p::ToolCallLocation>{{"out.log", {}}};
  // Copied from bare, so it has no title, and without one the location is left out as well: the
  // line is just "tool failed".
  p::ToolCallUpdate failed = bare;
  failed.status = p::ToolCallStatus::Failed;
  failed.locations = std::vector<p::ToolCallLocation>{{"ignored.log", {}}};
  p::Plan plan;
  plan.entries.push_back({"write it", p::PlanEntryPriority::Medium, p::PlanEntryStatus::InProgress});
  plan.entries.push_back({"test it", p::PlanEntryPriority::Medium, p::PlanEntryStatus::Pending});
  acp::ImageContent image;
  image.uri = "file:///shot.png";
  // The order matters here. The first non-blank thought gives the one thinking line, so "second"
  // and the later "second thought" vanish. The message chunks join into one assistant line across
  // the ThinkingEnd between them, and the tool call that follows ends that line. Token usage at
  // the end leaves no trace.
  const std::vector<p::SessionUpdateParams> updates = {
      params(p::ThinkingDelta{"  "}),
      params(p::ThinkingDelta{"first\nthought"}),
      params(p::ThinkingDelta{"second"}),
      params(p::ThinkingEnd{}),
      params(p::AgentMessageChunk{acp::ContentBlock::text("Looking  ")}),
      params(p::AgentMessageChunk{acp::ContentBlock::text("\nat it.")}),
      params(p::ThinkingEnd{}),
      params(p::AgentMessageChunk{acp::ContentBlock::text(" Now")}),
      params(call),
      params(untitled),
      params(bare),
      params(done),
      params(failed),
      params(p::QueuedUserMessage{"u1", {acp::ContentBlock::text("and\nthis"), acp::ContentBlock(image)}, {}}),
      params(p::ThinkingDelta{"second thought"}),
      params(p::Plan(plan)),
      params(p::CompactingStarted{3}),
      params(p::CompactingDone{1, true, std::nullopt}),
      params(p::ContextReset{}),
      params(p::SessionInfoUpdate{std::string("Fix the build"), {}, {}}),
      params(p::TokenUsage{1, 1}),
  };
  EXPECT_EQ(render_transcript("  fix   the build ", updates),
            "user: fix the build\n"
            "thinking: first thought\n"
            "assistant: Looking at it. Now\n"
            "tool running execute: make test [a.cpp, c.cpp]\n"
            "tool updated\n"
            "tool completed: make test [out.log]\n"
            "tool failed\n"
            "queued user: and this image file:///shot.png\n"
            "plan: running: write it; pending: test it\n"
            "context compaction started\n"
            "context compacted, used model: true\n"
            "context reset\n"
            "session title: Fix the build");
  // Updates that never flush leave the prompt line alone.
  EXPECT_EQ(render_transcript("go", {params(p::ThinkingEnd{}), params(p::SlashCommands{})}), "user: go");
  // A blank prompt gives no "user:" line, so without updates the result is empty.
  EXPECT_EQ(render_transcript("   ", {}), "");
  // Long values are cut at their limit; a long whole keeps its last 2000 characters.
  EXPECT_EQ(render_transcript(std::string(501, 'x'), {}), "user: " + std::string(500, 'x') + "...");
  // A content block other than text ends the pending assistant line and is kept whole.
  acp::ResourceLinkContent link;
  link.uri = "file:///r";
  // Longer than the 500 characters at which the prompt above is cut, so the full name in the
  // output shows that this limit does not apply here.
  link.name = std::string(600, 'n');
  EXPECT_EQ(render_transcript("go", {params(p::AgentMessageChunk{acp::ContentBlock::text("see")}),
                                       params(p::AgentMessageChunk{acp::ContentBlock(link)}),
                                       params(p::AgentMessageChunk{acp::ContentBlock::text("done")})}),
            "user: go\nassistant: see\nassistant content: resource " + std::string(600, 'n') + "\nassistant: done");
  std::vector<p::SessionUpdateParams> many;
  // Each title line is 115 characters plus a line break, so 40 of them come to 4640, well past the
  // limit. The letter changes with i, so the ending proves that the newest title survived: 39 % 26
  // is 13, an "n".
  for (int i = 0; i < 40; ++i) many.push_back(params(p::SessionInfoUpdate{std::string(100, 'a' + i % 26), {}, {}}));
  const std::string input = render_transcript("go", many);
  EXPECT_EQ(input.size(), 2000u);
  EXPECT_TRUE(input.ends_with(std::string(100, 'a' + 39 % 26)));
}

TEST(AgentViewSummaryAnswer, TheFirstBalancedObjectsSummaryOnOneLine) {
  struct Case {
    const char* answer;
    std::optional<std::string> summary;
  };
  // Text around the object is skipped, and a brace inside a string does not close it, as the "}"
  // under "y" shows. Quotes and backticks around the summary are stripped and line breaks become
  // spaces. A repeated top-level "summary" key rejects the answer, while one in a nested object is
  // ignored.
  const Case cases[] = {
      {R"({"summary": "fixed mobile login regression"})", "fixed mobile login regression"},
      {"Sure! Here it is:\n{\"summary\": \"opened PR #42\\nfor auth\", \"x\": {\"y\": \"}\"}} and more {",
       "opened PR #42 for auth"},
      {R"({"summary": " `\"updated tests\"` "})", "updated tests"},
      {R"({"summary": "   "})", std::nullopt},
      {R"({"title": "no summary"})", std::nullopt},
      {R"({"summary": 3})", std::nullopt},
      {"no object at all", std::nullopt},
      {R"({"summary": "never closed")", std::nullopt},
      {R"({"summary": "first", "summary": "second"})", std::nullopt},
      {R"({"summary": "kept", "x": {"summary": "inner"}})", "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_summary_response(c.answer), c.summary) << c.answer;
  // 97 characters are over the limit: 96 are kept and the dots come on top, 99 in total.
  EXPECT_EQ(parse_summary_response("{\"summary\": \"" + std::string(97, 'w') + "\"}"), std::string(96, 'w') + "...");
}

}  // namespace
}  // namespace tavik::api::agent_view_summary
