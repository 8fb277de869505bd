// MCP client figures against the reference server from npm (skipped when it is not installed):
// a stdio server from spawn to its tool list in hand, and one tools/call round trip through our
// client next to the same call made by the SDK's own client (@modelcontextprotocol/sdk), both
// against the same kind of server process in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mcp/stdio.hpp"
#include "platform/async/runtime.hpp"

namespace {

using namespace tavik;

std::string peers() {
  const char* env = std::getenv("TAVIK_NPM_PEERS");
  return env && *env ? env : std::string(TAVIK_SOURCE_DIR) + "/.cache/npm-peers";
}
std::string everything() { return peers() + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js"; }

mcp::StdioServerConfig config() {
  mcp::StdioServerConfig c;
  c.name = "everything";
  c.command = "node";
  c.args = {everything(), "stdio"};
  return c;
}

bool available(benchmark::State& state) {
  if (std::filesystem::exists(everything())) return true;
  state.SkipWithError("@modelcontextprotocol/server-everything is missing: run scripts/install-test-peers.sh");
  return false;
}

void BM_McpStdioStartToToolsReady(benchmark::State& state) {
  if (!available(state)) return;
  for (auto _ : state) {
    async::Runtime rt;
    rt.block_on([]() -> async::Task<void> {
      mcp::StdioMcpClient client;
      auto started = co_await client.spawn_server(config());
      if (!started) std::abort();
      auto tools = co_await client.list_tools("everything");
      benchmark::DoNotOptimize(tools);
    }());
  }
}
BENCHMARK(BM_McpStdioStartToToolsReady)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_McpStdioToolsCallRoundTrip(benchmark::State& state) {
  if (!available(state)) return;
  async::Runtime rt;
  mcp::StdioMcpClient client;
  rt.block_on([&]() -> async::Task<void> {
    if (!(co_await client.spawn_server(config()))) std::abort();
  }());
  json::Value args = json::Value::object();
  args["message"] = "ping";
  // All calls inside one run of the loop, as a turn makes them.
  rt.block_on([&]() -> async::Task<void> {
    for (auto _ : state) {
      auto result = co_await client.call_tool({"everything", "echo", args});
      if (!result) std::abort();
    }
  }());
}
BENCHMARK(BM_McpStdioToolsCallRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The SDK's client makes the same calls from a Node process; it reports its mean per call.
void BM_McpSdkToolsCallRoundTrip(benchmark::State& state) {
  if (!available(state)) return;
  const std::string command =
      "node " + std::string(TAVIK_SOURCE_DIR) + "/bench/mcp_sdk_calls.mjs '" + peers() + "' " + std::to_string(2000);
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double micros = -1;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &micros) != 1) micros = -1;
    if (pipe) ::pclose(pipe);
    if (micros < 0) {
      state.SkipWithError("the SDK client run failed (is @modelcontextprotocol/sdk installed?)");
      return;
    }
    state.SetIterationTime(micros / 1e6);
  }
}
BENCHMARK(BM_McpSdkToolsCallRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace
