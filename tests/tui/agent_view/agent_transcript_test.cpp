// An in-process agent's conversation rebuilt from its task snapshot: the rows and their ids, the
// live text and tool segments, a teammate's status row, and the two small helpers.
#include "tui/agent_view/agent_transcript.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
using Kind = co::AgentActivityEntry::Kind;

// Each entry's id is dereferenced unchecked, so every row in the transcript must have one.
std::vector<std::string> row_ids(const TranscriptState& st) {
  std::vector<std::string> out;
  for (const auto& e : st.entries) out.push_back(*entry_id(e));
  return out;
}

// Both at() and std::get throw, so a missing segment or one of another kind fails the test instead
// of reading the wrong thing. The reference points into st and must not be used after a rebuild.
const ToolSegment& tool_at(const TranscriptState& st, std::size_t i) { return std::get<ToolSegment>(st.segments.at(i)); }

// Reads the last content item only, which for a finished call is expected to be its result.
// Missing content, or content that is not plain text, reads as an empty string.
std::string tool_text(const ToolSegment& tool) {
  if (!tool.content || tool.content->empty()) return {};
  const auto* regular = tool.content->back().get_if<protocol::RegularContent>();
  const auto* text = regular ? regular->content.get_if<protocol::acp::TextContent>() : nullptr;
  return text ? text->text : std::string();
}

TEST(AgentTranscript, ASubAgentsStepsBecomeRowsAndItsCallsLiveSegments) {
  co::TaskSnapshot t;
  t.id = "a1";
  t.kind = co::TaskKind::LocalAgent;
  t.status = co::TaskStatus::Running;
  co::AgentTaskDetail d;
  d.prompt = "Find the callers\n\n  \n";
  // An entry's position in this list becomes the number at the end of its row id: the first result
  // is entry 2 and gives "s-agent-tool-finish-a1-2". The flag after the tool name tells success
  // from failure, and the call id ties progress and results to one call.
  d.activity = {
      {Kind::ToolCall, "Bash: make test", "c1", "Bash", true, json::Value{{"command", "make test"}}},
      {Kind::ToolProgress, "compiled", "c1", "Bash", true, {}},
      {Kind::ToolResult, "Bash ok", "c1", "Bash", true, {}},
      {Kind::ToolProgress, "half", "c2", "bash", true, {}},  // never started: opened by its progress
      {Kind::ToolResult, "Read error: no file", "c2", "bash", false, {}},
      {Kind::QueuedMessage, "also check docs", std::nullopt, std::nullopt, true, {}},
      {Kind::Text, "Found two.", std::nullopt, std::nullopt, true, {}},
  };
  d.live_text = "  still writing ";
  // The detail is a copy of d, so the later change to the live text has to go through t.detail.
  t.detail = d;
  TranscriptState st;
  state::push_entry(st, protocol::Message(protocol::SystemMessage{}));  // whatever was there goes
  build_agent_transcript(st, t);
  // Eight rows: the prompt and one for each of the seven entries. A queued message becomes a user
  // row and a text an assistant row; the live text gets no row, only a segment.
  EXPECT_EQ(row_ids(st), (std::vector<std::string>{"u-agent-prompt-a1", "s-agent-tool-start-a1-0",
                                                   "s-agent-tool-progress-a1-1", "s-agent-tool-finish-a1-2",
                                                   "s-agent-tool-progress-a1-3", "s-agent-tool-finish-a1-4",
                                                   "u-agent-a1-5", "a-agent-a1-6"}));
  const auto& prompt = st.entries[0].get_if<protocol::UserMessage>()->message.content;
  // The blank lines at the prompt's end are gone, including the one holding two spaces.
  EXPECT_EQ(prompt.at(0).get_if<protocol::UserTextBlock>()->text, "Find the callers");
  EXPECT_EQ(st.entries[2].get_if<protocol::SystemMessage>()->content, "Bash: compiled");
  EXPECT_EQ(st.entries[2].get_if<protocol::SystemMessage>()->subtype, "agent_tool");

  // One text segment and two tools: the five tool entries fold into c1 and c2 by their call id.
  ASSERT_EQ(st.segments.size(), 3u);
  EXPECT_EQ(std::get<TextSegment>(st.segments[0]).text, "  still writing ") << "shown untrimmed, first";
  const ToolSegment& bash = tool_at(st, 1);
  EXPECT_EQ(bash.id, "c1");
  EXPECT_EQ(bash.kind, ToolKind::Execute);
  EXPECT_EQ(bash.title, "Bash: make test");
  EXPECT_EQ(bash.raw_input, (json::Value{{"command", "make test"}})) << "the call's input, as the worker gave it";
  EXPECT_EQ(bash.status, ToolSegmentStatus::Completed);
  EXPECT_EQ(tool_text(bash), "Bash ok");
  const ToolSegment& other = tool_at(st, 2);
  EXPECT_EQ(other.kind, ToolKind::Other) << "names match exactly";
  // Call c2 has no start entry, and so neither a title nor an input; its input reads as an empty
  // object.
  EXPECT_EQ(other.title, std::nullopt);
  EXPECT_EQ(other.raw_input, json::Value::object());
  EXPECT_EQ(other.status, ToolSegmentStatus::Failed);

  // Blank live text adds no segment; the rebuild replaces, it never appends.
  std::get<co::AgentTaskDetail>(t.detail).live_text = " \n ";
  build_agent_transcript(st, t);
  EXPECT_EQ(st.entries.size(), 8u);
  // Only the two tool segments are left.
  EXPECT_EQ(st.segments.size(), 2u);
}

TEST(AgentTranscript, ATeammateShowsItsPromptAndOneStatusRow) {
  co::TaskSnapshot t;
  t.id = "m1";
  t.kind = co::TaskKind::InProcessTeammate;
  t.status = co::TaskStatus::Running;
  co::TeammateTaskDetail d;
  d.agent_name = "bob";
  d.prompt = "Greet the lead.";
  d.awaiting_plan_approval = true;
  d.pending_messages = {"a", "b"};
  t.detail = d;
  TranscriptState st;
  build_agent_transcript(st, t);
  EXPECT_EQ(row_ids(st), (std::vector<std::string>{"u-teammate-prompt-m1", "a-teammate-status-m1"}));
  const auto* status = st.entries[1].get_if<protocol::AssistantMessage>();
  ASSERT_NE(status, nullptr);
  // The optional lines follow the name and status in a fixed order, and the count is the size of
  // pending_messages.
  EXPECT_EQ(status->message.content.at(0).get_if<protocol::AssistantTextBlock>()->text,
            "bob \u00b7 running\nawaiting plan approval\n2 pending user message(s)");
  t.summary = "said hi";
  t.error = "lost";
  t.status = co::TaskStatus::Failed;
  // A fresh detail clears the plan approval and the pending messages, so their lines must
  // disappear while the summary and the error take their place. The prompt is not set again
  // either, yet the status row is still expected at index 1.
  std::get<co::TeammateTaskDetail>(t.detail) = co::TeammateTaskDetail{};
  std::get<co::TeammateTaskDetail>(t.detail).agent_name = "bob";
  build_agent_transcript(st, t);
  EXPECT_EQ(st.entries[1].get_if<protocol::AssistantMessage>()->message.content.at(0).get_if<protocol::AssistantTextBlock>()->text,
            "bob \u00b7 failed\nsaid hi\nerror: lost");
  EXPECT_TRUE(st.segments.empty());

  t.kind = co::TaskKind::LocalWorkflow;
  t.detail = co::WorkflowTaskDetail{};
  build_agent_transcript(st, t);
  // A workflow task has no transcript here, and building one must clear the teammate's rows rather
  // than leave them on show.
  EXPECT_TRUE(st.entries.empty());
  EXPECT_TRUE(st.segments.empty());
}

TEST(AgentTranscript, ToolKindsAndTrailingBlankLines) {
  const std::pair<const char*, ToolKind> kinds[] = {
      {"Read", ToolKind::Read},       {"FileWriteTool", ToolKind::Edit}, {"Write", ToolKind::Edit},
      {"FileMoveTool", ToolKind::Move}, {"Delete", ToolKind::Delete},  {"GlobTool", ToolKind::Search},
      {"PowerShell", ToolKind::Execute}, {"Think", ToolKind::Think},  {"WebFetch", ToolKind::Fetch},
      {"bash", ToolKind::Other},      {"", ToolKind::Other},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(tool_kind_for_name(name), kind) << name;
  // Only the end is cut: the leading line feed and the blank line between a and b stay, while the
  // carriage return after b goes with the blank lines behind it.
  EXPECT_EQ(strip_trailing_blank_lines("\n a\n\n b\r\n \t\n\n"), "\n a\n\n b");
  // Text made up of blank lines alone shrinks to nothing.
  EXPECT_EQ(strip_trailing_blank_lines(" \n\n"), "");
  EXPECT_EQ(strip_trailing_blank_lines("x"), "x");
}

}  // namespace
}  // namespace tavik::tui::agent_view
