// The Chat Completions chunk parser and the event stream over in-memory bodies.
#include "api/openai/chunk_parser.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/openai/provider.hpp"
#include "platform/async/runtime.hpp"

namespace {

namespace api = tavik::api;
namespace oa = tavik::api::openai;
namespace async = tavik::async;

// One line per event, short enough to compare whole sequences in a table.
std::string describe(const api::ModelStreamEvent& ev) {
  // Each event type has its own fields, so the branches must be if constexpr: an ordinary if would
  // have to compile each branch for each type. The final else reads error_type and message, so a
  // new event type without these fields stops the build here until it gets its own branch.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, api::event::MessageStart>) {
          return "start " + e.id + " " + e.model;
        } else if constexpr (std::is_same_v<T, api::event::ContentBlockStart>) {
          std::string s = "open " + std::to_string(e.index) + " ";
          // A tool start is the one kind that shows an id and a name, as in "open 1 tool t1 Bash".
          // A start that is neither a tool nor thinking is printed as text.
          if (auto* t = std::get_if<api::start::ToolUse>(&e.block)) return s + "tool " + t->id + " " + t->name;
          if (std::holds_alternative<api::start::Thinking>(e.block)) return s + "thinking";
          return s + "text";
        } else if constexpr (std::is_same_v<T, api::event::ContentBlockDelta>) {
          std::string s = "delta " + std::to_string(e.index) + " ";
          if (auto* t = std::get_if<api::delta::Text>(&e.delta)) return s + t->text;
          if (auto* t = std::get_if<api::delta::Thinking>(&e.delta)) return s + "thinking " + t->thinking;
          if (auto* t = std::get_if<api::delta::InputJson>(&e.delta)) return s + "json " + t->partial_json;
          // A delta of some other kind shows up as "?" and so breaks the comparison instead of
          // passing unnoticed.
          return s + "?";
        } else if constexpr (std::is_same_v<T, api::event::ContentBlockStop>) {
          return "close " + std::to_string(e.index);
        } else if constexpr (std::is_same_v<T, api::event::MessageDelta>) {
          // Usage is printed even when it is zero, and a missing stop reason becomes "none". A
          // stream without either gives "message_delta none in=0 out=0".
          return "message_delta " + (e.stop_reason ? std::string(e.stop_reason->wire_text()) : std::string("none")) +
                 " in=" + std::to_string(e.usage.input_tokens) + " out=" + std::to_string(e.usage.output_tokens);
        } else if constexpr (std::is_same_v<T, api::event::MessageStop>) {
          return "stop";
        } else {
          return "error " + e.error_type + ": " + e.message;
        }
      },
      ev);
}

// Passes the chunks to one fresh parser state and returns what came out as lines. Protocol errors
// are pushed while parsing, but the events are described after the loop, so errors come first in
// the result wherever the bad chunk stood: for "a", "{", "b" the protocol line precedes "start".
std::vector<std::string> run(const std::vector<std::string>& chunks, bool finish = true) {
  oa::ChatStreamState s;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    auto r = oa::parse_chat_chunk(s, c);
    if (!r) out.push_back("protocol " + r.error().message());
  }
  // Closes the open blocks and adds the final message_delta and stop. After an error event it adds
  // nothing, which the error tests below depend on.
  if (finish) oa::finish_chat_stream(s);
  for (const auto& ev : s.events) out.push_back(describe(ev));
  return out;
}

using Lines = std::vector<std::string>;

// The table fixes how chunks become block events. A start event comes first even if the chunk
// holds nothing usable: "42" still gives "start openai_msg " with an empty model. A block's index
// follows its first appearance and not the index on the wire, so a tool call with wire index 1
// that arrives first becomes block 0. Blocks stay open side by side, which is why text can return
// to block 0 after a tool call, and they are closed in index order at the end.
TEST(ChatChunkParser, SequencesOfChunks) {
  struct Case {
    const char* name;
    // Bare JSON payloads, without the "data: " framing that the event stream tests further down
    // use.
    std::vector<std::string> chunks;
    // Includes the merged usage in the message_delta line. Counters are merged one by one and a 0
    // does not overwrite: 10 and 0, followed by 0 and 5, end as in=10 out=5.
    Lines expected;
  };
  // A tool call opens once both its id and its name are known, and arguments that come earlier are
  // kept. With id t1, the pieces {"a" and :1} and then the name Read, the block opens and a single
  // delta carries {"a":1}; the later id "late" changes nothing. A call that never gets a name
  // still takes up an index, so it yields "close 0" without an "open 0" before it, and its
  // arguments do not appear.
  const std::vector<Case> cases = {
      {"text turn with usage chunk",
       {R"({"id":"c1","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
        R"({"id":"c1","choices":[{"delta":{"content":"Hel"}}]})", R"({"choices":[{"delta":{"content":"lo"}}]})",
        R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
        R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})"},
       {"start c1 m", "open 0 text", "delta 0 Hel", "delta 0 lo", "close 0", "message_delta end_turn in=12 out=3",
        "stop"}},
      {"a number as first chunk", {"42"}, {"start openai_msg ", "message_delta none in=0 out=0", "stop"}},
      {"reasoning and content in one delta",
       {R"({"choices":[{"delta":{"reasoning_content":"hmm","content":"ok"}}]})"},
       {"start openai_msg ", "open 0 thinking", "delta 0 thinking hmm", "open 1 text", "delta 1 ok", "close 0",
        "close 1", "message_delta none in=0 out=0", "stop"}},
      {"text, tool call, more text",
       {R"({"choices":[{"delta":{"content":"a"}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t1","function":{"name":"Bash","arguments":""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"c\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}}]})",
        R"({"choices":[{"delta":{"content":"b"}}]})", R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"},
       {"start openai_msg ", "open 0 text", "delta 0 a", "open 1 tool t1 Bash", "delta 1 json {\"c\"",
        "delta 1 json :1}", "delta 0 b", "close 0", "close 1", "message_delta tool_use in=0 out=0", "stop"}},
      {"arguments before the id and the name are held back",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t1","function":{"arguments":"{\"a\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"Read"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"late","function":{"arguments":""}}]}}]})"},
       {"start openai_msg ", "open 0 tool t1 Read", "delta 0 json {\"a\":1}", "close 0",
        "message_delta none in=0 out=0", "stop"}},
      {"two tool calls interleaved; indices follow first appearance",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"B","arguments":"{"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"A","arguments":"["}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"}"}},{"index":0,"function":{"arguments":"]"}}]}}]})"},
       {"start openai_msg ", "open 0 tool b B", "delta 0 json {", "open 1 tool a A", "delta 1 json [", "delta 0 json }",
        "delta 1 json ]", "close 0", "close 1", "message_delta none in=0 out=0", "stop"}},
      {"fragment without index is index 0; a negative index too",
       {R"({"choices":[{"delta":{"tool_calls":[{"id":"x","function":{"name":"N","arguments":"1"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":-3,"function":{"arguments":"2"}}]}}]})"},
       {"start openai_msg ", "open 0 tool x N", "delta 0 json 1", "delta 0 json 2", "close 0",
        "message_delta none in=0 out=0", "stop"}},
      {"a call that never gets a name is closed but never started",
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"x","function":{"arguments":"{}"}}]}}]})"},
       {"start openai_msg ", "close 0", "message_delta none in=0 out=0", "stop"}},
      {"usage counters reported as 0 keep the earlier value",
       {R"({"usage":{"prompt_tokens":10,"completion_tokens":0}})",
        R"({"usage":{"prompt_tokens":0,"completion_tokens":5}})", R"({"usage":"bogus"})"},
       {"start openai_msg ", "message_delta none in=10 out=5", "stop"}},
      {"unparsable data is a protocol error and the message goes on",
       {R"({"choices":[{"delta":{"content":"a"}}]})", "{", R"({"choices":[{"delta":{"content":"b"}}]})"},
       {"protocol openai chunk parse: ", "start openai_msg ", "open 0 text", "delta 0 a", "delta 0 b", "close 0",
        "message_delta none in=0 out=0", "stop"}},
      {"keys of the wrong type are ignored",
       {R"({"choices":[1,{"delta":{"content":5,"tool_calls":{}}},{"delta":"x"},{"delta":{"content":"ok"},"finish_reason":null}]})"},
       {"start openai_msg ", "open 0 text", "delta 0 ok", "close 0", "message_delta none in=0 out=0", "stop"}},
  };
  for (const auto& c : cases) {
    Lines got = run(c.chunks);
    const Lines& want = c.expected;
    // Protocol texts carry the reader's own message; compare their fixed prefix and suffix.
    for (auto& line : got) {
      // The middle of this text belongs to the JSON reader and may change with it. The suffix
      // still has to quote the offending chunk, here "{"; after that check the line is cut down to
      // its prefix so that it equals the expected one.
      if (line.starts_with("protocol openai chunk parse: ")) {
        EXPECT_TRUE(line.ends_with(" for {")) << line;
        line = "protocol openai chunk parse: ";
      }
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(ChatChunkParser, FinishReasons) {
  struct Case {
    const char* reason;
    api::StopReason expected;
  };
  // Two wire names share ToolUse, since function_call is treated like tool_calls. A reason outside
  // the known set, the empty string included, is kept as its own text through other() instead of
  // being mapped to a default.
  for (const auto& c :
       {Case{"stop", api::StopReason::Kind::EndTurn}, Case{"length", api::StopReason::Kind::MaxTokens},
        Case{"tool_calls", api::StopReason::Kind::ToolUse}, Case{"function_call", api::StopReason::Kind::ToolUse},
        Case{"content_filter", api::StopReason::Kind::Refusal}, Case{"end_turn", api::StopReason::other("end_turn")},
        Case{"", api::StopReason::other("")}}) {
    EXPECT_EQ(oa::map_finish_reason(c.reason), c.expected) << c.reason;
  }
  // A later finish reason replaces an earlier one; a null one changes nothing.
  oa::ChatStreamState s;
  // One state sees the three chunks in turn: "length" sets MaxTokens, null leaves it, and "stop"
  // then replaces it with EndTurn.
  ASSERT_TRUE(oa::parse_chat_chunk(s, R"({"choices":[{"delta":{},"finish_reason":"length"}]})"));
  ASSERT_TRUE(oa::parse_chat_chunk(s, R"({"choices":[{"delta":{},"finish_reason":null}]})"));
  // Reads the state directly, since the stop reason is stored while parsing and reaches an event
  // when the stream is finished.
  EXPECT_EQ(s.stop_reason, api::StopReason(api::StopReason::Kind::MaxTokens));
  ASSERT_TRUE(oa::parse_chat_chunk(s, R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"));
  EXPECT_EQ(s.stop_reason, api::StopReason(api::StopReason::Kind::EndTurn));
}

// The first word of an error line comes from "type" if there is one, otherwise from "code" written
// as text, so the number 429 becomes "429". An error in the very first chunk still gets a start
// event before it.
TEST(ChatChunkParser, ErrorChunkFailsTheAnswer) {
  // Mid-stream: the error ends the answer; nothing after it is produced, not even closing events.
  EXPECT_EQ(run({R"({"id":"c","model":"m","choices":[{"delta":{"content":"par"}}]})",
                 R"({"error":{"message":"The server had an error","type":"server_error","param":null,"code":null}})",
                 R"({"choices":[{"delta":{"content":"more"}}]})"}),
            (Lines{"start c m", "open 0 text", "delta 0 par", "error server_error: The server had an error"}));
  // First chunk, with only a code; a bare text error.
  EXPECT_EQ(run({R"({"error":{"code":429,"message":"slow down"}})"}),
            (Lines{"start openai_msg ", "error 429: slow down"}));
  // A plain string has neither type nor code: the string becomes the message and the word "error"
  // stands in for the type.
  EXPECT_EQ(run({R"({"error":"boom"})"}), (Lines{"start openai_msg ", "error error: boom"}));
  // An error key beside real choices, or a null one, is not an error.
  EXPECT_EQ(
      run({R"({"error":null,"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"}),
      (Lines{"start openai_msg ", "open 0 text", "delta 0 a", "close 0", "message_delta end_turn in=0 out=0", "stop"}));
}

// ---- the event stream over in-memory bodies -------------------------------------------------

Lines stream_lines(std::vector<std::string> body,
                   std::optional<api::ModelResult<api::ModelTurnResponse>>* collected = nullptr) {
  // Plays the body once event by event for the returned lines and, if collected is given, a second
  // time through client::collect. The first pass must leave body intact for the second, so the
  // move is made at the last use.
  async::Runtime rt;
  Lines out;
  // The coroutine reads body and out through the lambda's reference captures. The lambda object
  // lives until the end of this full statement, and block_on finishes the task within it, so the
  // captures stay valid throughout.
  rt.block_on([&]() -> async::Task<void> {
    auto stream = oa::chat_event_stream(body);
    // The bound turns a stream that never ends into a failure instead of a hanging test; these
    // bodies produce a handful of items each.
    for (int i = 0; i < 1000; ++i) {
      auto item = co_await stream->next();
      // An empty item is the normal end of the stream, and the way out of the loop that skips the
      // failure below.
      if (!item) co_return;
      // An item holds either a client error or an event. The loop goes on after an error, because
      // a chunk that cannot be parsed does not end the stream. Error lines start with the name of
      // the kind, such as "Protocol", and so differ from the error events that describe prints.
      if (auto* e = std::get_if<api::ModelClientError>(&*item)) {
        out.push_back(std::string(api::kind_name(e->kind())) + " " + e->message());
      } else {
        out.push_back(describe(std::get<api::ModelStreamEvent>(*item)));
      }
    }
    ADD_FAILURE() << "the stream did not end";
  }());
  // collect folds the events into one response or one error, which shows what a caller of a whole
  // turn would get from the same bytes.
  if (collected) *collected = rt.block_on(api::client::collect(oa::chat_event_stream(std::move(body))));
  return out;
}

TEST(ChatEventStream, EndsAtDoneOrAtTheEndOfACompleteBody) {
  // Each event is a data line closed by a blank line. The text and the finish are kept as separate
  // strings so that the tests can leave one out or cut them at chosen places.
  const std::string text = "data: {\"id\":\"c\",\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n";
  const std::string finish = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  const Lines complete = {"start c m", "open 0 text", "delta 0 hi", "close 0", "message_delta end_turn in=0 out=0",
                          "stop"};
  // Split anywhere, "[DONE]" or not: the same answer. Bytes after "[DONE]" are not read.
  EXPECT_EQ(
      stream_lines({text + finish + "data: [DONE]\n\n", "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n"}),
      complete);
  // The first cut falls after the 7 bytes of "data: {", the second 20 bytes into the finish event,
  // inside the key "delta". Lines must therefore be put together across body pieces. With no
  // "[DONE]" here, the finish_reason alone makes the answer complete.
  EXPECT_EQ(stream_lines({text.substr(0, 7), text.substr(7) + finish.substr(0, 20), finish.substr(20)}), complete);
  // "[DONE]" followed by a blank is JSON, and not valid JSON.
  Lines lines = stream_lines({text + "data: [DONE] \n\n" + finish + "data: [DONE]\n\n"});
  // The answer is otherwise unchanged: the error takes one extra place after start, open and
  // delta, at index 3, and the three closing lines follow it.
  ASSERT_EQ(lines.size(), complete.size() + 1);
  EXPECT_TRUE(lines[3].starts_with("Protocol openai chunk parse: ")) << lines[3];
}

// The text received before the cut is still delivered as events, but no close, message_delta or
// stop follows, so a consumer cannot take the half answer for a finished one.
TEST(ChatEventStream, ACutOffAnswerIsAProtocolErrorNotSuccess) {
  std::optional<api::ModelResult<api::ModelTurnResponse>> collected;
  EXPECT_EQ(stream_lines({"data: {\"id\":\"c\",\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"half\"}}]}\n\n"},
                         &collected),
            (Lines{"start c m", "open 0 text", "delta 0 half",
                   "Protocol openai stream ended before [DONE] without a finish_reason"}));
  // Two separate checks: the optional is filled, so collect did run, and the result inside it is a
  // failure.
  ASSERT_TRUE(collected && !*collected);
  EXPECT_EQ(collected->error().kind(), api::ModelClientError::Kind::Protocol);
  // An empty body, or one without a single data line, is no answer either.
  EXPECT_EQ(stream_lines({}), (Lines{"Protocol openai stream ended before [DONE] without a finish_reason"}));
  // This is JSON without the "data:" prefix, so it is not an event line, and not even a start
  // event comes out.
  EXPECT_EQ(stream_lines({"{\"choices\":[]}"}),
            (Lines{"Protocol openai stream ended before [DONE] without a finish_reason"}));
}

// The stream hands an error chunk on as an ordinary event, which is why its line lacks the
// "Protocol" prefix. It is collect that turns this event into a failed result carrying the
// server's message.
TEST(ChatEventStream, ErrorChunkEndsTheStreamAndFailsTheTurn) {
  std::optional<api::ModelResult<api::ModelTurnResponse>> collected;
  // The literals join into a single body piece, so the "[DONE]" has already arrived when the error
  // is handled, and still no closing events appear.
  EXPECT_EQ(stream_lines({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
                          "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n\n"
                          "data: [DONE]\n\n"},
                         &collected),
            (Lines{"start openai_msg ", "open 0 text", "delta 0 a", "error server_error: overloaded"}));
  ASSERT_TRUE(collected && !*collected);
  EXPECT_NE(collected->error().message().find("overloaded"), std::string::npos);
}

}  // namespace
