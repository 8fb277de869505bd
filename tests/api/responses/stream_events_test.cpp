// The Responses event dispatcher: events in, provider-neutral events out.
#include "api/responses/stream_events.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace rs = tavik::api::openai_responses;
using K = api::ModelClientError::Kind;

std::vector<api::ModelStreamEvent> take(rs::ResponsesStreamState& state) {
  std::vector<api::ModelStreamEvent> out(state.pending_events.begin(), state.pending_events.end());
  state.pending_events.clear();
  return out;
}

void ok(rs::ResponsesStreamState& state, std::string_view type, std::string_view data) {
  auto r = rs::dispatch_event(state, type, data);
  ASSERT_TRUE(r.ok()) << type << ": " << r.error().display();
}

// A compact text form of an event list, so that expectations read like the stream.
std::string show(const std::vector<api::ModelStreamEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += " | ";
    std::visit(
        [&](const auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          if constexpr (std::is_same_v<T, api::event::MessageStart>) {
            out += "start " + ev.id + " " + ev.model;
          } else if constexpr (std::is_same_v<T, api::event::ContentBlockStart>) {
            out += "open " + std::to_string(ev.index) + " ";
            std::visit(
                [&](const auto& b) {
                  using B = std::decay_t<decltype(b)>;
                  if constexpr (std::is_same_v<B, api::start::Text>) out += "text";
                  if constexpr (std::is_same_v<B, api::start::ToolUse>) out += "tool " + b.id + " " + b.name;
                  if constexpr (std::is_same_v<B, api::start::Thinking>) out += "thinking";
                  if constexpr (std::is_same_v<B, api::start::ServerToolUse>)
                    out += "server " + b.name + " " + tavik::json::dump(b.input);
                  if constexpr (std::is_same_v<B, api::start::GeneratedImage>)
                    out += "image " + b.id + " " + b.status.value_or("-");
                  if constexpr (std::is_same_v<B, api::start::WebSearchResult>) out += "search";
                },
                ev.block);
          } else if constexpr (std::is_same_v<T, api::event::ContentBlockDelta>) {
            out += "delta " + std::to_string(ev.index) + " ";
            std::visit(
                [&](const auto& d) {
                  using D = std::decay_t<decltype(d)>;
                  if constexpr (std::is_same_v<D, api::delta::Text>) out += "text:" + d.text;
                  if constexpr (std::is_same_v<D, api::delta::InputJson>) out += "json:" + d.partial_json;
                  if constexpr (std::is_same_v<D, api::delta::Thinking>) out += "thinking:" + d.thinking;
                  if constexpr (std::is_same_v<D, api::delta::Signature>) out += "sig";
                  if constexpr (std::is_same_v<D, api::delta::GeneratedImage>) {
                    out += "image:" + d.data + ":" + d.media_type.value_or("-");
                    if (d.partial_image_index) out += "#" + std::to_string(*d.partial_image_index);
                  }
                },
                ev.delta);
          } else if constexpr (std::is_same_v<T, api::event::ContentBlockStop>) {
            out += "close " + std::to_string(ev.index);
          } else if constexpr (std::is_same_v<T, api::event::MessageDelta>) {
            out += "end " + std::string(ev.stop_reason ? ev.stop_reason->wire_text() : "-") +
                   " in=" + std::to_string(ev.usage.input_tokens) + " out=" + std::to_string(ev.usage.output_tokens) +
                   " cached=" + std::to_string(ev.usage.prompt_cache_hit_tokens);
          } else if constexpr (std::is_same_v<T, api::event::MessageStop>) {
            out += "stop";
          } else if constexpr (std::is_same_v<T, api::event::Error>) {
            out += "error " + ev.error_type + ": " + ev.message;
          }
        },
        e);
  }
  return out;
}

TEST(ResponsesEvents, TextAndToolCallTurn) {
  rs::ResponsesStreamState s;
  ok(s, "response.created", R"({"response":{"id":"resp_1","model":"gpt-x"}})");
  ok(s, "response.in_progress", R"({"response":{}})");
  ok(s, "response.output_item.added", R"({"output_index":0,"item":{"type":"message","id":"m1"}})");
  ok(s, "response.output_text.delta", R"({"delta":"Hel"})");
  ok(s, "response.output_text.delta", R"({"delta":""})");
  // The done text carries two characters the deltas never delivered.
  ok(s, "response.output_text.done", R"({"text":"Hello"})");
  ok(s, "response.output_item.done", R"({"output_index":0,"item":{"type":"message","id":"m1"}})");
  ok(s, "response.output_item.added",
     R"({"output_index":1,"item":{"type":"function_call","id":"fc_9","call_id":"call_1","name":"Bash"}})");
  ok(s, "response.function_call_arguments.delta", R"({"delta":"{\"comm"})");
  ok(s, "response.function_call_arguments.delta", R"({"delta":"and\":\"ls\"}"})");
  ok(s, "response.function_call_arguments.done", R"({"arguments":"{\"command\":\"ls\"}"})");
  ok(s, "response.output_item.done",
     R"({"output_index":1,"item":{"type":"function_call","arguments":"{\"command\":\"ls\"}"}})");
  ok(s, "codex.rate_limits", R"({})");
  ok(s, "response.completed",
     R"({"response":{"usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":4},"output_tokens":7}}})");
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(show(take(s)),
            "start resp_1 gpt-x | open 0 text | delta 0 text:Hel | delta 0 text:lo | close 0 | "
            "open 1 tool call_1 Bash | delta 1 json:{\"comm | delta 1 json:and\":\"ls\"} | close 1 | "
            "end tool_use in=12 out=7 cached=4 | stop");
  // A second completion merges usage but closes nothing again.
  ok(s, "response.completed", R"({"response":{"usage":{"input_tokens":0,"output_tokens":9}}})");
  EXPECT_TRUE(take(s).empty());
  EXPECT_EQ(s.usage.input_tokens, 12u);
  EXPECT_EQ(s.usage.output_tokens, 9u);
}

TEST(ResponsesEvents, DeltasGoToTheLastOpenedBlockOnly) {
  rs::ResponsesStreamState s;
  ok(s, "response.output_text.delta", R"({"delta":"lost"})");  // nothing open yet
  EXPECT_TRUE(take(s).empty());
  ok(s, "response.output_item.added", R"({"output_index":0,"item":{"type":"message"}})");
  ok(s, "response.output_item.added", R"({"output_index":1,"item":{"type":"function_call","call_id":"c","name":"n"}})");
  ok(s, "response.output_text.delta", R"({"delta":"dropped"})");
  ok(s, "response.output_item.added", R"({"output_index":2,"item":{"type":"mystery"}})");
  ok(s, "response.output_item.done", R"({"output_index":0,"item":{"type":"message"}})");
  ok(s, "response.output_item.added", R"({"output_index":3,"item":{"type":"reasoning"}})");
  ok(s, "response.reasoning_summary_text.delta", R"({"delta":"hmm"})");
  rs::finish_response(s);
  // The unsupported item takes no index; the superseded function call is never closed.
  EXPECT_EQ(show(take(s)),
            "start openai_responses_msg  | open 0 text | open 1 tool c n | close 0 | open 2 thinking | "
            "delta 2 thinking:hmm | close 2 | end tool_use in=0 out=0 cached=0 | stop");
}

TEST(ResponsesEvents, ImagesAndWebSearch) {
  rs::ResponsesStreamState s;
  ok(s, "response.image_generation_call.partial_image",
     R"({"partial_image_b64":"AAA","b64_json":"BBB","partial_image_index":0})");
  ok(s, "response.image_generation_call.generating", R"({})");
  // The server's count of partial images is carried; a negative or non-integer one is none.
  ok(s, "response.image_generation_call.partial_image", R"({"b64_json":"BBB","partial_image_index":2})");
  ok(s, "response.image_generation_call.partial_image", R"({"b64_json":"CCC","partial_image_index":-1})");
  ok(s, "response.image_generation_call.partial_image", R"({"b64_json":"DDD","partial_image_index":"1"})");
  ok(s, "response.output_item.done",
     R"({"item":{"type":"image_generation_call","result":"FINAL","output_format":"jpg","revised_prompt":"cat"}})");
  ok(s, "response.output_item.added",
     R"({"output_index":4,"item":{"type":"web_search_call","id":"ws_1","query":"q","status":""}})");
  ok(s, "response.output_item.added",
     R"({"output_index":2,"item":{"type":"image_generation_call","status":"in_progress"}})");
  ok(s, "response.image_generation_call.completed", R"({"output_index":2})");
  EXPECT_EQ(show(take(s)),
            "start openai_responses_msg  | open 0 image image_generation generating | delta 0 image:AAA:-#0 | "
            "delta 0 image:BBB:-#2 | delta 0 image:CCC:- | delta 0 image:DDD:- | "
            "delta 0 image:FINAL:image/jpeg | close 0 | open 1 server web_search {\"query\":\"q\"} | "
            "open 2 image image_generation_2 in_progress");
  EXPECT_EQ(rs::image_media_type("png"), "image/png");
  EXPECT_EQ(rs::image_media_type("gif"), "image/gif");
}

TEST(ResponsesEvents, ErrorsFailuresAndIncompleteAnswers) {
  struct Case {
    const char* type;
    const char* data;
    K kind;
    const char* text;
  };
  const Case cases[] = {
      {"error", R"({"error":{"code":"context_length_exceeded","message":"too long"}})", K::Permanent,
       "ws error (context_length_exceeded): too long"},
      {"error", R"({"error":{"code":"previous_response_not_found","message":"gone"}})", K::BadRequest,
       "ws error (previous_response_not_found): gone"},
      {"error", R"({"error":{"code":"x","message":"The model foo does not exist"}})", K::BadRequest,
       "ws error (x): The model foo does not exist"},
      {"error", R"({"status":429})", K::Transient, "429: ws error (): WebSocket error event received"},
      {"error", R"({"status":"429","status_code":500,"error":{"message":"m"}})", K::Http, "ws error (): m"},
      {"response.failed", R"({"response":{}})", K::Http, "response.failed (): response.failed event received"},
      {"response.failed", R"({"response":{"error":{"code":"insufficient_quota","message":"pay"}}})", K::Permanent,
       "quota exceeded: pay"},
      {"response.failed", R"({"response":{"error":{"code":"server_error","message":"oops"}}})", K::Http,
       "response.failed (server_error): oops"},
      {"response.incomplete", R"({"response":{"incomplete_details":{"reason":"max_output_tokens"}}})", K::Http,
       "incomplete response, reason: max_output_tokens"},
      {"response.incomplete", R"({})", K::Http, "incomplete response, reason: unknown"},
      {"response.completed", R"(not json)", K::Protocol, ""},
      {"Response.Completed", R"(nope)", K::Protocol, ""},
  };
  for (const auto& c : cases) {
    rs::ResponsesStreamState s;
    ok(s, "response.output_item.added", R"({"item":{"type":"message"}})");
    take(s);
    auto r = rs::dispatch_event(s, c.type, c.data);
    ASSERT_FALSE(r.ok()) << c.type << " " << c.data;
    EXPECT_EQ(r.error().kind(), c.kind) << c.type << " " << c.data;
    if (c.kind == K::Protocol) {
      EXPECT_TRUE(r.error().message().starts_with("responses api frame parse: ")) << r.error().message();
      EXPECT_NE(r.error().message().find(std::string(" for event=") + c.type + " data=" + c.data), std::string::npos);
      EXPECT_FALSE(s.finished);
      continue;
    }
    EXPECT_EQ(r.error().message(), c.text) << c.type << " " << c.data;
    // The closing sequence is queued before the error ends the answer.
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(show(take(s)), "close 0 | end end_turn in=0 out=0 cached=0 | stop");
  }
}

TEST(ResponsesEvents, ResponseErrorIsAnEventAndTheStreamGoesOn) {
  rs::ResponsesStreamState s;
  ok(s, "response.output_item.added", R"({"item":{"type":"message"}})");
  ok(s, "response.error", R"({"error":{"type":"server_error","message":"hiccup"}})");
  ok(s, "response.output_text.delta", R"({"delta":"still here"})");
  ok(s, "response.error", R"({})");
  ok(s, "", "[DONE]");
  ok(s, "response.created", R"({"response":{"id":"resp_late"}})");  // the message already started
  EXPECT_EQ(show(take(s)),
            "start openai_responses_msg  | open 0 text | error server_error: hiccup | delta 0 text:still here | "
            "error responses_error: unknown responses api error");
  EXPECT_FALSE(s.finished);
}

}  // namespace
