// Provider layer: reading a streamed answer (SSE lines -> events -> accumulated response) and
// building the request body of a long conversation.
#include <benchmark/benchmark.h>

#include <string>

#include "api/accumulator.hpp"
#include "api/riradidud/event_parser.hpp"
#include "api/riradidud/request_body.hpp"
#include "api/sse.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;

// Measures the two directions of provider traffic: a synthetic SSE stream is cut into chunks,
// split into events, parsed and folded into one response, and a long message history is turned
// into JSON text. The stream is built before timing starts, so only decoding counts.
std::string streamed_answer(int deltas) {
  std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"model\":\"m\","
      "\"usage\":{\"input_tokens\":1200,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
      "{\"type\":\"text\",\"text\":\"\"}}\n\n";
  for (int i = 0; i < deltas; ++i) {
    body +=
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
        "{\"type\":\"text_delta\",\"text\":\"a few words of the answer, \\\"quoted\\\" \"}}\n\n";
  }
  body +=
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
      "\"usage\":{\"output_tokens\":900}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

void BM_StreamedAnswerToResponse(benchmark::State& state) {
  const std::string body = streamed_answer(static_cast<int>(state.range(0)));
  constexpr std::size_t kChunk = 4096;
  for (auto _ : state) {
    // Both objects carry state across chunks and finish() consumes the accumulator, so each
    // iteration needs a fresh pair.
    api::SseReader reader;
    api::StreamAccumulator acc;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      // Chunk edges ignore event boundaries, so the reader must keep an unfinished tail until the
      // next feed. substr shortens the last chunk.
      reader.feed(std::string_view(body).substr(at, kChunk));
      // Drained until empty because one chunk completes many events: a delta event is 153 bytes,
      // so 4096 bytes span about 26.
      while (auto sse = reader.take()) {
        auto parsed = api::riradidud::parse_sse_event(sse->data);
        if (auto* ev = std::get_if<api::ModelStreamEvent>(&parsed)) benchmark::DoNotOptimize(acc.push(*ev));
      }
    }
    auto response = std::move(acc).finish();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_StreamedAnswerToResponse)->Arg(100)->Arg(5000);

void BM_RequestBodyOfLongConversation(benchmark::State& state) {
  api::ModelRequest r = api::user_text_request("m", "start");
  r.system = std::string(20000, 's');
  const std::string output(2000, 'o');
  for (int i = 0; i < state.range(0); ++i) {
    // Each round adds a tool call and a result with the same id, so the argument 500 gives 1,000
    // more messages and 1,000,000 bytes of tool output.
    r.messages.push_back(
        {api::ModelRole::Assistant,
         {api::block::Text{"running it"},
          api::block::ToolUse{"toolu_" + std::to_string(i), "Bash", tavik::json::Value{{"command", "ls -la /tmp"}}}}});
    r.messages.push_back({api::ModelRole::User, {api::block::ToolResult{"toolu_" + std::to_string(i), output, false}}});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Times both building the JSON value and serializing it; r is not changed, so the size is the
    // same each time.
    std::string text =
        tavik::json::dump(api::riradidud::build_riradidud_request_body(r, api::riradidud::PromptCacheMode::None));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RequestBodyOfLongConversation)->Arg(100)->Arg(500);

}  // namespace
