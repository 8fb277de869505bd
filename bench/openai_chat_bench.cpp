// Chat Completions provider: reading a streamed answer (bytes -> SSE -> chunks -> events) for a
// 10 MB body delivered in 1-byte and 16 KB pieces, and building the request body of a long
// conversation with large tool output.
#include <benchmark/benchmark.h>

#include <string>

#include "long_conversation.hpp"
#include "api/openai/chunk_parser.hpp"
#include "api/openai/request_body.hpp"
#include "api/sse.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace oa = tavik::api::openai;

// About `bytes` of text and tool-call deltas, closed by a finish chunk, usage and [DONE].
std::string streamed_answer(std::size_t bytes) {
  std::string body =
      "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"choices\":[{\"index\":0,"
      "\"delta\":{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n";
  const std::string text =
      "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"choices\":[{\"index\":0,"
      "\"delta\":{\"content\":\"a few words of the answer, \\\"quoted\\\" \"},\"finish_reason\":null}]}\n\n";
  const std::string tool =
      "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"choices\":[{\"index\":0,"
      "\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"command\\\": \\\"ls\"}}]},"
      "\"finish_reason\":null}]}\n\n";
  body +=
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"function\":{\"name\":"
      "\"Bash\",\"arguments\":\"\"}}]}}]}\n\n";
  for (std::size_t i = 0; body.size() < bytes; ++i) body += (i % 4 == 3) ? tool : text;
  body +=
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1200,\"completion_tokens\":900}}\n\n"
      "data: [DONE]\n\n";
  return body;
}

void BM_ChatStreamParse(benchmark::State& state) {
  static const std::string body = streamed_answer(10u << 20);
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    api::SseReader reader;
    oa::ChatStreamState chat;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      reader.feed(std::string_view(body).substr(at, piece));
      while (auto sse = reader.take()) {
        if (sse->data == "[DONE]") {
          oa::finish_chat_stream(chat);
          continue;
        }
        auto r = oa::parse_chat_chunk(chat, sse->data);
        benchmark::DoNotOptimize(r);
      }
      events += chat.events.size();
      chat.events.clear();
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ChatStreamParse)->Arg(1)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

void BM_ChatRequestBody300Messages5MB(benchmark::State& state) {
  const api::ModelRequest request = tavik::bench::long_conversation("gpt-test", "call_");
  const oa::ChatProviderOptions options = oa::default_config();
  for (auto _ : state) {
    std::string wire = tavik::json::dump(oa::build_chat_completions_request_body(request, options));
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_ChatRequestBody300Messages5MB)->Unit(benchmark::kMillisecond);

}  // namespace
