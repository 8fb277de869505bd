// The piece of output a worker ended in the middle of it never wrote, rebuilt from the job's
// events for `tavik logs`.
#include "background/job_log_status.hpp"

#include <gtest/gtest.h>

#include "protocol/session_update.hpp"

namespace tavik::background {
namespace {

namespace p = protocol;
namespace acp = protocol::acp;

// Builds the event through the protocol's own serializer, so its data has the shape that
// `unfinished_output_lines` must be able to read back.
JobEvent update(p::SessionUpdate u) {
  return JobEvent{0, "session_update", p::serialize_session_update_params({"sess-1", std::move(u)}).value()};
}

JobEvent chunk(std::string text) { return update(p::AgentMessageChunk{acp::ContentBlock::text(std::move(text))}); }

// The id "t1" is shared with `call_ended`, which is how a later update is matched to this call.
JobEvent call_started(std::string title) {
  p::ToolCall c;
  c.tool_call_id = "t1";
  c.kind = p::ToolKind::Execute;
  c.status = p::ToolCallStatus::InProgress;
  c.title = std::move(title);
  return update(std::move(c));
}

JobEvent call_ended() { return update(p::ToolCallUpdate{"t1", p::ToolCallStatus::Completed, {}, {}, {}, {}, {}}); }

// A call marks off what came before it: with "written already", a call started and ended, then
// "after", only "after" is left to rebuild. While the call still runs, the call itself is the one
// line returned.
TEST(UnfinishedOutput, TheReplyOrCallInProgressWhenTheWorkerWasEnded) {
  struct Case {
    const char* name;
    std::vector<JobEvent> events;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing streamed", {JobEvent{0, "created", json::Value::object()}}, {}},
      {"a reply in its chunks", {chunk("Half "), chunk("done")}, {R"({"text":"Half done","type":"message"})"}},
      {"only the reply after the last finished call",
       {chunk("written already"), call_started("make"), call_ended(), chunk("after")},
       {R"({"text":"after","type":"message"})"}},
      {"a call still running",
       {chunk("written already"), call_started("sleep 100")},
       {R"({"kind":"execute","status":"in_progress","title":"sleep 100","type":"tool_call"})"}},
      {"everything was written", {chunk("written"), call_started("make"), call_ended()}, {}},
      {"unreadable events are passed over",
       {chunk("kept"), JobEvent{0, "session_update", json::Value{{"sessionId", "s"}}}},
       {R"({"text":"kept","type":"message"})"}},
  };
  // The lines are compared as exact text, so the order of the JSON keys counts too; chunks of one
  // reply must come out joined in a single line.
  for (const Case& c : cases) EXPECT_EQ(unfinished_output_lines(c.events), c.lines) << c.name;
}

}  // namespace
}  // namespace tavik::background
