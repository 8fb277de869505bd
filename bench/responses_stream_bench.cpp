// Responses provider: reading a streamed answer (bytes -> SSE -> events -> provider-neutral
// events) for a 10 MB body delivered in 1-byte and 16 KB pieces, building the request body of a
// long conversation with large tool output, and the chaining decision for the next turn of it.
#include <benchmark/benchmark.h>

#include <string>

#include "long_conversation.hpp"
#include "api/responses/chain.hpp"
#include "api/responses/request_body.hpp"
#include "api/responses/stream_events.hpp"
#include "api/sse.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace rs = tavik::api::openai_responses;

// Frames one server-sent event: a line with the event name, a line with the data, then the blank
// line that marks its end. The data goes on a single line, so it must not hold a raw line break,
// which would cut the JSON in two.
std::string sse(std::string_view type, std::string_view data) {
  std::string out = "event: ";
  out += type;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

// About `bytes` of text deltas and function-call argument deltas in two output items, then the
// completion with usage.
std::string streamed_answer(std::size_t bytes) {
  // The order of frames matters: the response opens first, then each output item is opened, fed
  // with deltas and closed before the next, and the completion comes last.
  std::string body = sse(
      "response.created",
      R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","object":"response","status":"in_progress","model":"gpt-5","output":[]}})");
  body += sse(
      "response.output_item.added",
      R"({"type":"response.output_item.added","sequence_number":1,"output_index":0,"item":{"id":"msg_1","type":"message","status":"in_progress","role":"assistant","content":[]}})");
  // The frame is built once and appended whole, so all copies carry sequence number 2. The loop
  // stops at the first size not below half of `bytes`, which overshoots by less than one frame.
  const std::string text = sse(
      "response.output_text.delta",
      R"({"type":"response.output_text.delta","sequence_number":2,"item_id":"msg_1","output_index":0,"content_index":0,"delta":"a few words of the answer, \"quoted\" "})");
  while (body.size() < bytes / 2) body += text;
  body += sse(
      "response.output_item.done",
      R"({"type":"response.output_item.done","sequence_number":3,"output_index":0,"item":{"id":"msg_1","type":"message","status":"completed","role":"assistant","content":[]}})");
  // The argument deltas below name this item by its id `fc_1` and output index 1, not by the call
  // id.
  body += sse(
      "response.output_item.added",
      R"({"type":"response.output_item.added","sequence_number":4,"output_index":1,"item":{"id":"fc_1","type":"function_call","status":"in_progress","arguments":"","call_id":"call_1","name":"Bash"}})");
  // Each copy holds the same opening piece of an object, so the arguments joined together are not
  // a complete JSON document.
  const std::string args = sse(
      "response.function_call_arguments.delta",
      R"({"type":"response.function_call_arguments.delta","sequence_number":5,"item_id":"fc_1","output_index":1,"delta":"{\"command\": \"ls -la /some/where"})");
  while (body.size() < bytes) body += args;
  // The closing frames are added after the size was reached, so the body ends a little longer than
  // `bytes`.
  body += sse(
      "response.output_item.done",
      R"({"type":"response.output_item.done","sequence_number":6,"output_index":1,"item":{"id":"fc_1","type":"function_call","status":"completed","arguments":"","call_id":"call_1","name":"Bash"}})");
  body += sse(
      "response.completed",
      R"({"type":"response.completed","sequence_number":7,"response":{"id":"resp_1","status":"completed","usage":{"input_tokens":1200,"input_tokens_details":{"cached_tokens":1000},"output_tokens":900,"total_tokens":2100}}})");
  return body;
}

void BM_ResponsesStreamParse(benchmark::State& state) {
  // Static, so the body is built once and shared by both piece sizes and by repeated calls of this
  // function. 10u << 20 is 10,485,760 bytes.
  static const std::string body = streamed_answer(10u << 20);
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    // A new reader and a new state for each pass, so that no partial frame or finished response
    // from the pass before is carried into the next.
    api::SseReader reader;
    rs::ResponsesStreamState parsed;
    // `substr` shortens the last piece by itself. With 16,384-byte pieces the body takes 640 full
    // feeds and a short 641st; with 1-byte pieces it takes as many feeds as it has bytes.
    for (std::size_t at = 0; at < body.size(); at += piece) {
      reader.feed(std::string_view(body).substr(at, piece));
      // One feed may complete many events or none, so the reader is drained until it has nothing
      // more to give. With 1-byte pieces most feeds leave this loop at once.
      while (auto event = reader.take()) {
        auto r = rs::dispatch_event(parsed, event->event, event->data);
        benchmark::DoNotOptimize(r);
      }
      // Plays the consumer after each feed: the waiting events are counted and dropped. Without
      // the clear they would pile up over the whole body, and later rounds would count the earlier
      // ones again.
      events += parsed.pending_events.size();
      parsed.pending_events.clear();
    }
  }
  benchmark::DoNotOptimize(events);
  // Throughput is measured in bytes of the stream as received, with the SSE framing and JSON
  // around each delta, not in bytes of answer text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ResponsesStreamParse)->Arg(1)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

void BM_ResponsesRequestBody300Messages5MB(benchmark::State& state) {
  // Built before the loop, so only the conversion to the body and its printing as JSON text are
  // timed.
  const api::ModelRequest request = tavik::bench::long_conversation("gpt-5", "call_");
  for (auto _ : state) {
    std::string wire =
        tavik::json::dump(rs::build_responses_request_body(request, false, "cache-key", std::nullopt, nullptr));
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_ResponsesRequestBody300Messages5MB)->Unit(benchmark::kMillisecond);

// The next turn of that conversation against a committed chain: both inputs built, the
// fingerprint compared, the baseline checked item by item, a one-item delta chosen.
void BM_ResponsesChainDecision300Messages5MB(benchmark::State& state) {
  api::ModelRequest request = tavik::bench::long_conversation("gpt-5", "call_");
  rs::ResponsesChainState chain;
  // Puts the chain into the state a finished first turn leaves: the choice on an empty chain gives
  // the input and fingerprint, these are staged, the response id is set, and the commit makes them
  // the baseline for the next turn.
  auto first = rs::choose_turn_input(chain, request, "https://api.openai.com/v1", "k", nullptr, false, std::nullopt);
  chain.stage_pending(first.baseline_input, first.fingerprint);
  chain.set_last_response_id("resp_1");
  chain.commit_pending();
  // Added at the end and only after the commit, so the messages behind the baseline stay as they
  // were.
  request.messages.push_back({api::ModelRole::Assistant, {api::block::Text{"Done."}}});
  request.messages.push_back({api::ModelRole::User, {api::block::Text{"and now?"}}});
  for (auto _ : state) {
    // The arguments after the request repeat those of the first call, so the fingerprint can
    // match. Nothing is staged or committed here, which leaves every iteration the same decision
    // to make.
    auto turn = rs::choose_turn_input(chain, request, "https://api.openai.com/v1", "k", nullptr, false, std::nullopt);
    // Without a previous response id the loop would be timing a turn that was not chained, under a
    // name that says it was.
    if (!turn.previous_response_id) state.SkipWithError("the turn was not chained");
    benchmark::DoNotOptimize(turn);
  }
}
BENCHMARK(BM_ResponsesChainDecision300Messages5MB)->Unit(benchmark::kMillisecond);

}  // namespace
