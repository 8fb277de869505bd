// Session updates on the streaming path: every text delta of a turn is one agent message chunk
// written as `session/update` params and printed; a job's replay reads the same params back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/session_update.hpp"

namespace {

using namespace tavik::protocol;

// The text is only 47 characters, so the cost measured is largely that of the structure around it,
// which is paid again for every delta.
SessionUpdateParams chunk_params() {
  return {"0f3c6a2e-5b1d-4c1e-9a51-3a2f9d1e7b44",
          AgentMessageChunk{acp::ContentBlock::text("Here is the next piece of the streamed answer, ")}};
}

// A finished edit with its diff, location and raw input all filled in. The old and new text make
// 4,100 characters, none of which needs escaping in JSON.
SessionUpdateParams tool_call_params() {
  ToolCall call;
  call.tool_call_id = "toolu_01ABCDEF";
  call.title = "Edit src/main.cpp";
  call.kind = ToolKind::Edit;
  call.status = ToolCallStatus::Completed;
  call.content =
      std::vector<ToolCallContent>{DiffContent{"src/main.cpp", std::string(2000, 'a'), std::string(2100, 'b')}};
  call.locations = std::vector<ToolCallLocation>{{"src/main.cpp", 42}};
  call.raw_input = tavik::json::Value{{"file_path", "src/main.cpp"}, {"old_string", "a"}, {"new_string", "b"}};
  return {"0f3c6a2e-5b1d-4c1e-9a51-3a2f9d1e7b44", call};
}

void BM_WriteAndPrintMessageChunk(benchmark::State& state) {
  const SessionUpdateParams params = chunk_params();
  for (auto _ : state) {
    // Both steps are timed together: the params become a JSON value, and the value becomes text.
    // The params themselves are built once, outside the loop.
    auto value = serialize_session_update_params(params);
    std::string text = tavik::json::dump(*value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteAndPrintMessageChunk);

// The same two steps as for the message chunk, so the gap between the two figures shows what the
// larger, more nested update adds.
void BM_WriteAndPrintToolCallWithDiff(benchmark::State& state) {
  const SessionUpdateParams params = tool_call_params();
  for (auto _ : state) {
    auto value = serialize_session_update_params(params);
    std::string text = tavik::json::dump(*value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteAndPrintToolCallWithDiff);

void BM_ReadToolCallParams(benchmark::State& state) {
  // The JSON value is made once, before timing, and each pass reads it unchanged. The figure
  // therefore covers turning a value into params, not parsing JSON text.
  const tavik::json::Value value = *serialize_session_update_params(tool_call_params());
  for (auto _ : state) {
    auto params = deserialize_session_update_params(value);
    benchmark::DoNotOptimize(params);
  }
}
BENCHMARK(BM_ReadToolCallParams);

}  // namespace
