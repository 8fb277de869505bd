/*
 * Follows a model's reply from JSON text to a finished response. The first tests give single
 * payloads to parse_sse_event, which yields an event, a protocol error, or nothing for a payload
 * to be skipped. The accumulator tests then push hand-built events, with no JSON parsing of
 * payloads, and look at the blocks, usage and stop reason that finish() returns. The last test
 * runs a whole item stream through collect() inside the async runtime and expects a failure in the
 * middle to replace the content gathered so far.
 */
#include <gtest/gtest.h>

#include "api/accumulator.hpp"
#include "api/client.hpp"
#include "api/riradidud/event_parser.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace ev = tavik::api::event;
using api::riradidud::parse_sse_event;
using api::riradidud::ParsedEvent;

// A payload that gives no event is first reported with its text, then std::get throws and ends the
// test, so callers can use the result without a check.
api::ModelStreamEvent event_of(std::string_view data) {
  ParsedEvent p = parse_sse_event(data);
  EXPECT_TRUE(std::holds_alternative<api::ModelStreamEvent>(p)) << data;
  return std::get<api::ModelStreamEvent>(p);
}

// Also checks that the failure is of kind Protocol, so the text comparisons cover the kind as
// well. When there is no error it records a failure and returns an empty string, because a fatal
// assertion can't be used in a function that returns a value.
std::string error_of(std::string_view data) {
  ParsedEvent p = parse_sse_event(data);
  if (auto* e = std::get_if<api::ModelClientError>(&p)) {
    EXPECT_EQ(e->kind(), api::ModelClientError::Kind::Protocol);
    return e->message();
  }
  ADD_FAILURE() << "no error for " << data;
  return {};
}

// The monostate result is the third outcome: neither an event nor an error.
bool skipped(std::string_view data) { return std::holds_alternative<std::monostate>(parse_sse_event(data)); }

TEST(RiradidudEvents, ParsesEachEventType) {
  auto start = std::get<ev::MessageStart>(event_of(
      R"({"type":"message_start","message":{"id":"msg_1","model":"m","usage":{"input_tokens":12,"output_tokens":1}}})"));
  EXPECT_EQ(start.id, "msg_1");
  EXPECT_EQ(start.model, "m");
  EXPECT_EQ(start.usage.input_tokens, 12u);

  // A negative count doesn't fail the event. The whole usage falls back to its defaults and the
  // stream can go on.
  auto bad_usage = std::get<ev::MessageStart>(
      event_of(R"({"type":"message_start","message":{"id":"x","usage":{"input_tokens":-4}}})"));
  EXPECT_EQ(bad_usage.usage, api::RawUsage{});
  // A message that is present but not an object is accepted with empty fields, while a missing
  // message is an error in ProtocolErrorTexts.
  EXPECT_EQ(std::get<ev::MessageStart>(event_of(R"({"type":"message_start","message":7})")).id, "");

  auto tool = std::get<ev::ContentBlockStart>(event_of(
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"Bash","input":{"a":1}}})"));
  EXPECT_EQ(tool.index, 1u);
  auto& ts = std::get<api::start::ToolUse>(tool.block);
  EXPECT_EQ(ts.id, "t1");
  EXPECT_EQ(ts.name, "Bash");

  // Redacted thinking arrives as an ordinary Thinking block with empty text; its data doesn't end
  // up in the text.
  auto redacted = std::get<ev::ContentBlockStart>(
      event_of(R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":"xx"}})"));
  EXPECT_EQ(std::get<api::start::Thinking>(redacted.block).thinking, "");

  // With no input in the payload, the block gets an empty object.
  auto server = std::get<ev::ContentBlockStart>(event_of(
      R"({"type":"content_block_start","index":2,"content_block":{"type":"server_tool_use","id":"s","name":"web_search"}})"));
  EXPECT_EQ(std::get<api::start::ServerToolUse>(server.block).input, json::Value::object());

  // A fragment is passed on as plain text because it is seldom valid JSON by itself. Only the
  // outer JSON escaping is removed here; joining and parsing is the accumulator's work.
  auto delta = std::get<ev::ContentBlockDelta>(event_of(
      R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})"));
  EXPECT_EQ(std::get<api::delta::InputJson>(delta.delta).partial_json, "{\"a\"");
  auto sig = std::get<ev::ContentBlockDelta>(
      event_of(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"S"}})"));
  EXPECT_EQ(std::get<api::delta::Signature>(sig.delta).signature, "S");

  EXPECT_EQ(std::get<ev::ContentBlockStop>(event_of(R"({"type":"content_block_stop","index":3})")).index, 3u);

  // A null stop_reason reads as no reason, not as an error.
  auto md = std::get<ev::MessageDelta>(
      event_of(R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":12}})"));
  EXPECT_FALSE(md.stop_reason);
  EXPECT_EQ(md.usage.output_tokens, 12u);
  // Without a usage member the counts stay at their defaults, which the accumulator's merge then
  // ignores.
  auto md2 = std::get<ev::MessageDelta>(event_of(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})"));
  EXPECT_EQ(md2.stop_reason->kind(), api::StopReason::Kind::ToolUse);
  EXPECT_EQ(md2.usage, api::RawUsage{});

  EXPECT_TRUE(std::holds_alternative<ev::MessageStop>(event_of(R"({"type":"message_stop"})")));

  auto err = std::get<ev::Error>(
      event_of(R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})"));
  EXPECT_EQ(err.error_type, "overloaded_error");
  EXPECT_EQ(err.message, "Overloaded");
  // An error event with no details is still an error: its type falls back to "error" and its
  // message is empty.
  auto bare = std::get<ev::Error>(event_of(R"({"type":"error"})"));
  EXPECT_EQ(bare.error_type, "error");
  EXPECT_EQ(bare.message, "");
}

// Unknown kinds are skipped at both levels, the event's own type and the type of the block or
// delta inside it. If they were errors instead, a newly added kind would end streams that are
// otherwise readable.
TEST(RiradidudEvents, SkipsPingsAndUnknownKinds) {
  EXPECT_TRUE(skipped(R"({"type": "ping"})"));
  EXPECT_TRUE(skipped(R"({"type":"brand_new_event"})"));
  EXPECT_TRUE(skipped(R"({"type":"content_block_start","index":0,"content_block":{"type":"mystery"}})"));
  EXPECT_TRUE(skipped(R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta"}})"));
}

TEST(RiradidudEvents, ProtocolErrorTexts) {
  // Valid JSON without a string type, be it an array, an empty object or a numeric type, gets the
  // same error, which quotes the payload so that the cause can be seen.
  EXPECT_EQ(error_of("[1]"), "riradidud sse event missing type: [1]");
  EXPECT_EQ(error_of("{}"), "riradidud sse event missing type: {}");
  EXPECT_EQ(error_of(R"({"type":5})"), R"(riradidud sse event missing type: {"type":5})");
  // Just the prefix is compared, since the rest of the text comes from the JSON parser.
  EXPECT_TRUE(error_of("{nope").starts_with("json parse: ")) << error_of("{nope");
  EXPECT_EQ(error_of(R"({"type":"message_start"})"), "message_start missing message");
  // An index that is negative or has a fraction counts as missing; it is neither rounded nor
  // clamped.
  EXPECT_EQ(error_of(R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta"}})"),
            "content_block_delta missing index");
  EXPECT_EQ(error_of(R"({"type":"content_block_delta","index":1.5,"delta":{"type":"text_delta"}})"),
            "content_block_delta missing index");
  EXPECT_EQ(error_of(R"({"type":"content_block_delta","index":0})"), "content_block_delta missing delta");
  // A delta with no type is an error, while one with an unknown type is skipped.
  EXPECT_EQ(error_of(R"({"type":"content_block_delta","index":0,"delta":{}})"), "delta missing type");
  EXPECT_EQ(error_of(R"({"type":"content_block_start","index":0})"), "content_block_start missing block");
  // The block here also lacks a type, yet the index is what gets reported, so the index is checked
  // before the block's type.
  EXPECT_EQ(error_of(R"({"type":"content_block_start","content_block":{}})"), "content_block_start missing index");
  EXPECT_EQ(error_of(R"({"type":"content_block_start","index":0,"content_block":{}})"), "content_block missing type");
  EXPECT_EQ(error_of(R"({"type":"content_block_stop"})"), "content_block_stop missing index");
}

// ---- Accumulator -------------------------------------------------------------------------------

api::ModelStreamEvent start_at(std::uint64_t i, api::ModelContentStart s) {
  return ev::ContentBlockStart{i, std::move(s)};
}
api::ModelStreamEvent delta_at(std::uint64_t i, api::ModelContentDelta d) {
  return ev::ContentBlockDelta{i, std::move(d)};
}

// push() returns an error only on failure, so each event here must be accepted. finish() is called
// on an rvalue because it uses up the accumulator.
api::ModelTurnResponse fold(const std::vector<api::ModelStreamEvent>& events) {
  api::StreamAccumulator acc;
  for (const auto& e : events) EXPECT_FALSE(acc.push(e));
  return std::move(acc).finish();
}

// Text and thinking deltas append, while a later signature replaces the earlier one. A delta whose
// kind doesn't fit its block, or whose index has no block, is dropped without an error. Only block
// 0 gets a stop event, so finish() must also deliver blocks that were never closed.
TEST(StreamAccumulator, FoldsTextToolInputAndThinking) {
  auto r = fold({
      ev::MessageStart{"msg", "m", {100, 1, 0, 0, 0, 0}},
      start_at(0, api::start::Thinking{""}),
      delta_at(0, api::delta::Thinking{"a"}),
      delta_at(0, api::delta::Thinking{"b"}),
      delta_at(0, api::delta::Signature{"s1"}),
      delta_at(0, api::delta::Signature{"s2"}),
      ev::ContentBlockStop{0},
      start_at(1, api::start::Text{"He"}),
      delta_at(1, api::delta::Text{"llo"}),
      delta_at(1, api::delta::Signature{"dropped"}),
      start_at(2, api::start::ToolUse{"t1", "Bash"}),
      delta_at(2, api::delta::InputJson{""}),
      delta_at(2, api::delta::InputJson{"{\"a\""}),
      delta_at(2, api::delta::Text{"dropped"}),
      delta_at(2, api::delta::InputJson{": 1}"}),
      delta_at(7, api::delta::Text{"no such block"}),
      ev::MessageDelta{api::StopReason(api::StopReason::Kind::ToolUse), {0, 50, 0, 0, 0, 0}},
      ev::MessageDelta{std::nullopt, {}},
      ev::MessageStop{},
  });
  EXPECT_EQ(r.id, "msg");
  ASSERT_EQ(r.content.size(), 3u);
  auto& th = std::get<api::block::Thinking>(r.content[0]);
  EXPECT_EQ(th.thinking, "ab");
  EXPECT_EQ(th.signature, "s2");
  EXPECT_EQ(std::get<api::block::Text>(r.content[1]).text, "Hello");
  auto& tool = std::get<api::block::ToolUse>(r.content[2]);
  // The fragments "", {"a" and : 1} join to {"a": 1}, which is parsed once complete; dump() then
  // writes it without the space.
  EXPECT_EQ(json::dump(tool.input), R"({"a":1})");
  // The second MessageDelta carries no reason and must not erase the first one.
  EXPECT_EQ(r.stop_reason->kind(), api::StopReason::Kind::ToolUse);
  // The start reported 100 input and 1 output tokens, the delta 0 and 50. The zero leaves 100 in
  // place and the 50 replaces the 1; the counts are not added up.
  EXPECT_EQ(r.usage.input_tokens, 100u);
  EXPECT_EQ(r.usage.output_tokens, 50u);
}

// Tool input comes in pieces and may be absent, blank or cut off. None of these may fail the turn,
// so each has a fallback value.
TEST(StreamAccumulator, ToolInputEdgeCases) {
  auto input_of = [](std::vector<std::string> parts) {
    std::vector<api::ModelStreamEvent> events{start_at(0, api::start::ToolUse{"t", "n"})};
    for (auto& p : parts) events.push_back(delta_at(0, api::delta::InputJson{p}));
    return std::get<api::block::ToolUse>(fold(events).content[0]).input;
  };
  EXPECT_EQ(input_of({}), json::Value::object());
  // Fragments that join to nothing but white space count as no input, as for a tool called without
  // arguments.
  EXPECT_EQ(input_of({"  ", "\n"}), json::Value::object());
  // Text that doesn't parse is kept whole as a JSON string, so what the model sent is not lost.
  EXPECT_EQ(input_of({"{\"a\":", "tru"}), json::Value("{\"a\":tru"));

  // Unlike ToolUse, this block already has an input when it starts, and that input stands unless a
  // fragment arrives.
  auto server_input = [](std::vector<std::string> parts) {
    std::vector<api::ModelStreamEvent> events{
        start_at(0, api::start::ServerToolUse{"s", "web_search", json::Value{{"query", "q"}}})};
    for (auto& p : parts) events.push_back(delta_at(0, api::delta::InputJson{p}));
    return std::get<api::block::ServerToolUse>(fold(events).content[0]).input;
  };
  EXPECT_EQ(server_input({}), (json::Value{{"query", "q"}}));
  // Joined fragments replace the starting input; the two objects are not merged.
  EXPECT_EQ(server_input({"{\"query\":\"r\"}"}), (json::Value{{"query", "r"}}));
  // Here white space is not treated as absent: it fails to parse and is kept as a string, where a
  // ToolUse block would give an empty object.
  EXPECT_EQ(server_input({"  "}), json::Value("  "));
}

TEST(StreamAccumulator, BlockIndicesFillAndReplace) {
  // A start at index 2 with nothing before it makes the list three long, and slot 0 is filled with
  // an empty text block. Position in the list therefore always matches the index.
  auto r = fold({start_at(2, api::start::Text{"third"})});
  ASSERT_EQ(r.content.size(), 3u);
  EXPECT_EQ(std::get<api::block::Text>(r.content[0]).text, "");
  EXPECT_EQ(std::get<api::block::Text>(r.content[2]).text, "third");
  EXPECT_EQ(r.id, "");
  EXPECT_FALSE(r.stop_reason);

  // A second start at the same index replaces the block, old text included.
  auto replaced = fold({start_at(0, api::start::Text{"old"}), start_at(0, api::start::Text{"new"})});
  ASSERT_EQ(replaced.content.size(), 1u);
  EXPECT_EQ(std::get<api::block::Text>(replaced.content[0]).text, "new");
}

// Since skipped slots get filled, a huge index from the wire would otherwise ask for a huge
// allocation. The limit is measured from the next free slot, which is 0 in a new accumulator, so
// the index here equals the gap.
TEST(StreamAccumulator, AnIndexFarBeyondTheNextFreeSlotIsAProtocolError) {
  struct Case {
    const char* name;
    std::uint64_t index;
    bool refused;
  };
  const std::uint64_t gap = api::StreamAccumulator::kMaxIndexGap;
  // The two values near UINT64_MAX guard against overflow: index + 1 wraps to 0 for the largest
  // one, so a limit check that adds first could let it through.
  const Case cases[] = {
      {"the largest gap allowed", gap, false},
      {"one past it", gap + 1, true},
      {"a 64-bit index", UINT64_MAX, true},
      {"the index just past the largest", UINT64_MAX - 1, true},
  };
  for (const auto& c : cases) {
    api::StreamAccumulator acc;
    auto failed = acc.push(start_at(c.index, api::start::Text{"x"}));
    EXPECT_EQ(failed.has_value(), c.refused) << c.name;
    if (failed) {
      EXPECT_TRUE(failed->is(api::ModelClientError::Kind::Protocol)) << c.name;
      EXPECT_NE(failed->display().find("next free slot 0"), std::string::npos) << failed->display();
      // Nothing was allocated for the refused block.
      EXPECT_TRUE(std::move(acc).finish().content.empty()) << c.name;
    }
  }
}

TEST(StreamAccumulator, WebSearchResults) {
  // The first item has no url and is left out of the results. The second stays, but its
  // encrypted_content is a number and gives no snippet.
  auto content = *json::parse(R"([{"title":"T"},{"title":"A","url":"U","encrypted_content":7}])");
  auto r = fold({start_at(0, api::start::WebSearchResult{"s", content}), delta_at(0, api::delta::Text{"dropped"})});
  auto& ws = std::get<api::block::WebSearchResult>(r.content[0]);
  ASSERT_EQ(ws.results.size(), 1u);
  EXPECT_EQ(ws.results[0].url, "U");
  EXPECT_FALSE(ws.results[0].snippet);
  // The raw content keeps the complete array, including the item that was left out.
  EXPECT_EQ(ws.raw_content, content);
  // Content that is an object, such as an error report, gives no results but is no failure.
  auto obj = fold({start_at(0, api::start::WebSearchResult{"s", json::Value{{"error", "x"}}})});
  EXPECT_TRUE(std::get<api::block::WebSearchResult>(obj.content[0]).results.empty());
}

TEST(StreamAccumulator, ErrorEventFails) {
  api::StreamAccumulator acc;
  // push() hands the provider's error back as the failure, with its type and message joined by a
  // colon.
  auto failed = acc.push(ev::Error{"overloaded_error", "Overloaded"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->display(), "model client permanent failure: overloaded_error: Overloaded");
}

TEST(CollectStream, ReturnsTheFirstErrorNotPartialContent) {
  tavik::async::Runtime rt;
  // The lambda captures nothing, and its temporary lives until block_on() returns, so the
  // coroutine can't outlast it.
  auto result = rt.block_on([]() -> tavik::async::Task<api::ModelResult<api::ModelTurnResponse>> {
    // The error follows good content and is itself followed by a MessageStop. Neither may turn the
    // outcome into a success.
    std::vector<api::StreamItem> items{
        api::ModelStreamEvent(ev::MessageStart{"m", "x", {}}),
        api::ModelStreamEvent(start_at(0, api::start::Text{"a"})),
        api::ModelStreamEvent(delta_at(0, api::delta::Text{"b"})),
        api::ModelClientError::http("body stream: reset"),
        api::ModelStreamEvent(ev::MessageStop{}),
    };
    co_return co_await api::client::collect(api::stream_of(std::move(items)));
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "model client http error: body stream: reset");
}

}  // namespace
