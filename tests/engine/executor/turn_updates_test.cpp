// The session updates a tool call's events become, written as a protocol client reads them.
#include "engine/executor/turn_updates.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace async = tavik::async;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace qe = tavik::engine::query_event;
namespace ex = tavik::engine::executor;
using tavik::engine::QueryEvent;

// Stands in for the session's publisher and keeps each update as the JSON it serializes to, in the
// order published. Both entry points end in the same list, because publish_update wraps its
// arguments and awaits publish. The session id is not recorded.
class Recorder final : public tavik::session::SessionUpdatePublisher {
 public:
  async::Task<void> publish(protocol::SessionUpdateParams params) override {
    written.push_back(protocol::serialize_session_update(params.update).value());
    co_return;
  }
  async::Task<void> publish_update(std::string session_id, protocol::SessionUpdate update) override {
    co_await publish(protocol::SessionUpdateParams{std::move(session_id), std::move(update)});
  }
  std::vector<json::Value> written;
};

// Runs the events through publish_tool_event one at a time and returns what was written. Each call
// is awaited before the next begins, so the output order follows the event order.
std::vector<json::Value> published(const std::vector<QueryEvent>& events) {
  auto recorder = std::make_shared<Recorder>();
  async::Runtime rt;
  // The coroutine reaches the events and the recorder through the lambda's captures, and the
  // lambda is a temporary that lives until this statement ends. The coroutine therefore has to
  // finish inside block_on; keeping the task for later would leave it with dangling captures.
  rt.block_on([&]() -> async::Task<void> {
    for (const auto& e : events) co_await ex::publish_tool_event("s1", recorder, e);
  }());
  return recorder->written;
}

// Builds the event list from arguments of different event types, each converted to a QueryEvent as
// it is added. The comma fold runs left to right, so a start placed before its result stays before
// it.
template <typename... E>
std::vector<QueryEvent> seq(E... events) {
  std::vector<QueryEvent> out;
  (out.emplace_back(std::move(events)), ...);
  return out;
}

// Adds the given fields to an object that already holds the tool_call_update tag, so a case spells
// out just the fields it expects. The comparison is of whole objects, and an extra field in the
// real update fails the case.
json::Value update(json::Value fields) {
  json::Value v{{"sessionUpdate", "tool_call_update"}};
  for (auto& [k, item] : fields.items()) v[k] = item;
  return v;
}

// Wraps text in the nested form clients receive: an array of one "content" item whose own content
// is a text block.
json::Value text_content(const std::string& text) {
  return json::Value::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", text}}}}});
}

TEST(ToolCallUpdates, EachEventSendsTheFieldsItOwnsAndNoMore) {
  struct Case {
    const char* name;
    std::vector<QueryEvent> events;
    std::vector<json::Value> expected;
  };
  const json::Value read_input{{"file_path", "/w/a.txt"}};
  // The message is missing and the data is a string, so neither content nor rawOutput can come
  // from this event. The next one has both.
  tavik::tool::ToolProgressEvent quiet{"workflow_progress", std::nullopt, json::Value("not an object")};
  tavik::tool::ToolProgressEvent told{"stdout", "line one", json::Value{{"lines", 1}}};
  const json::Value fetched{{"code", 200}, {"result", "a page"}};
  const json::Value image{{"type", "image"}, {"file", {{"filePath", "/w/a.png"}, {"type", "image/png"}}}};
  const json::Value none_found{{"filenames", json::Value::array()}, {"numFiles", 0}};
  // The data says isError although the outcome wrapping it below is a success. The case expects
  // status "failed" with the text taken from the content array, and no rawOutput.
  const json::Value mcp_refusal{{"server", "db"},
                                {"isError", true},
                                {"content", json::Value::array({{{"type", "text"}, {"text", "no such table"}}})}};
  // A ToolStarted event yields two updates, the tool_call and then in_progress. A case that starts
  // a call and ends it therefore expects three entries, and those written as {} hold the places of
  // the first two.
  const Case cases[] = {
      {"dispatch of an object input: the whole input, then in_progress alone",
       seq(qe::ToolStarted{"c1", "Read", read_input}),
       {{{"sessionUpdate", "tool_call"},
         {"toolCallId", "c1"},
         {"title", "Read /w/a.txt"},
         {"kind", "read"},
         {"status", "pending"},
         {"rawInput", read_input}},
        update({{"toolCallId", "c1"}, {"status", "in_progress"}})}},
      {"dispatch of a non-object input: the tool's name, no rawInput",
       seq(qe::ToolStarted{"c2", "Bash", json::Value::array({"ls"})}),
       {{{"sessionUpdate", "tool_call"}, {"toolCallId", "c2"}, {"title", "Bash"}, {"kind", "execute"}, {"status", "pending"}},
        update({{"toolCallId", "c2"}, {"status", "in_progress"}})}},
      {"progress with neither message nor object data: status only",
       seq(qe::ToolProgress{"c4", "Workflow", quiet}),
       {update({{"toolCallId", "c4"}, {"status", "in_progress"}})}},
      {"progress with a message and object data",
       seq(qe::ToolProgress{"c5", "Bash", told}),
       {update({{"toolCallId", "c5"},
                {"status", "in_progress"},
                {"content", text_content("line one")},
                {"rawOutput", {{"lines", 1}}}})}},
      {"a failure: status and text",
       seq(qe::ToolStarted{"c6", "Read", read_input}, qe::ToolResult{"c6", "Read", tavik::engine::ToolOutcome::failure("boom")}),
       {{}, {}, update({{"toolCallId", "c6"}, {"status", "failed"}, {"content", text_content("boom")}})}},
      {"a result with nothing to show: no content, and no location taken from the input",
       seq(qe::ToolStarted{"c8", "WebFetch", json::Value{{"url", "https://x.test"}, {"path", "/w/b"}}},
           qe::ToolResult{"c8", "WebFetch", tavik::engine::ToolOutcome::success(fetched)}),
       {{}, {}, update({{"toolCallId", "c8"}, {"status", "completed"}, {"rawOutput", fetched}})}},
      {"an image read names no file, not even the one it was asked for",
       seq(qe::ToolStarted{"c9", "Read", json::Value{{"file_path", "/w/a.png"}}},
           qe::ToolResult{"c9", "Read", tavik::engine::ToolOutcome::success(image)}),
       {{}, {}, update({{"toolCallId", "c9"}, {"status", "completed"}, {"content", text_content("Image file: /w/a.png")},
                        {"rawOutput", image}})}},
      {"a search that found nothing has no locations",
       seq(qe::ToolResult{"c10", "Glob", tavik::engine::ToolOutcome::success(none_found)}),
       {update({{"toolCallId", "c10"}, {"status", "completed"}, {"rawOutput", none_found}})}},
      {"an MCP answer marked as its own failure is failed, with the server's words",
       seq(qe::ToolResult{"c11", "mcp__db__query", tavik::engine::ToolOutcome::success(mcp_refusal)}),
       {update({{"toolCallId", "c11"}, {"status", "failed"}, {"content", text_content("no such table")}})}},
  };
  for (const auto& c : cases) {
    auto got = published(c.events);
    // The sizes must match before the loop below indexes the expected list by the positions of the
    // actual one. A mismatch ends the whole test, so the message includes everything that was
    // written.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name << "\n" << json::Value(got).dump(1);
    for (std::size_t i = 0; i < got.size(); ++i) {
      // A null entry means that this update is counted but its fields are not compared. In the
      // "c6" case the first two are skipped and just the failure at index 2 is checked.
      if (c.expected[i].is_null()) continue;
      EXPECT_EQ(got[i], c.expected[i]) << c.name << " #" << i;
    }
  }
}

TEST(ToolCallUpdates, AnOutputThatIsNotAnObjectHasNoRawOutputAndNothingToShow) {
  auto got = published(seq(qe::ToolResult{"c7", "Bash", tavik::engine::ToolOutcome::success(json::Value("plain"))}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["status"], "completed");
  // The key's presence is tested, not its value, because a client can tell a missing rawOutput
  // from one that is null.
  EXPECT_FALSE(got[0].contains("rawOutput")) << got[0].dump();
  EXPECT_FALSE(got[0].contains("content")) << got[0].dump();
}

}  // namespace
