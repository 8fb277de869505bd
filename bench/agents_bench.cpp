// Sub-agents against the scripted model server: the time from an Agent call to the worker's
// first model request, the memory and processor cost of 20 background workers streaming at once,
// and a 100 KB worker answer streamed in 10-byte pieces (the worker's cost must grow with the
// answer's length, not with its square: compare the 100 KB and 200 KB rows).
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "agents/catalogue.hpp"
#include "api/riradidud/provider.hpp"
#include "coordinator/spawner.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"
#include "tool/registry.hpp"
#include "tool/tool_context.hpp"
#include "tools-agent/agent_tool.hpp"
#include "tools-core/bash_tool.hpp"
#include "tools-core/read_tool.hpp"
#include "process_cpu.hpp"

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

// The provider and its HTTP part come back as a pair and both move into the adapter, so the
// returned pointer is the sole handle a caller keeps. The server must outlive the client's
// requests, since the base URL points at it.
std::shared_ptr<api::ModelClient> client_for(const testing::ModelServer& server) {
  api::riradidud::RiradidudProviderOptions options;
  options.base_url = server.base_url();
  options.api_key = "sk-bench";
  auto [provider, http] = api::riradidud::build_provider(std::move(options));
  return std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
}

// Each call builds a fresh engine around the given client, so several spawners can share one
// client. The registry comes from the caller, which lets a benchmark keep its own handle and watch
// the workers' states through it.
std::shared_ptr<coordinator::CoordinatorSubAgentSpawner> spawner_for(std::shared_ptr<api::ModelClient> client,
                                                                     coordinator::SharedTaskRegistry registry) {
  auto engine = std::make_shared<coordinator::WorkerEngine>();
  // A worker is offered tools (never called here); their definitions go out with every request.
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<tools_core::ReadTool>());
  tools->add(std::make_shared<tools_core::BashTool>());
  engine->tools = tools;
  engine->client = std::move(client);
  engine->model = "verado-bench";
  return std::make_shared<coordinator::CoordinatorSubAgentSpawner>(engine, std::move(registry), true);
}

tool::SubAgentRequest request(std::string prompt) {
  tool::SubAgentRequest r;
  r.prompt = std::move(prompt);
  r.system = "You are a bench worker.";
  r.max_iterations = 5;
  return r;
}

// The second number in statm is the resident size in pages, so 2560 pages of 4096 bytes give 10240
// KiB. Multiplying before dividing keeps the integer result exact. If the file can't be read,
// resident stays 0 and so does the result.
std::uint64_t rss_kib() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

using tavik::bench::process_cpu_seconds;

void BM_AgentCallToFirstWorkerRequest(benchmark::State& state) {
  testing::Script script;
  script.fallback = testing::text_response("ok");
  testing::ModelServer server(script);
  std::mutex mutex;
  std::optional<Clock::time_point> arrived;
  server.on_request([&](const testing::RecordedRequest& r) {
    std::lock_guard lock(mutex);
    // Just the first request since the last reset counts; a further model request in the same call
    // leaves the time alone.
    if (!arrived) arrived = r.received;
  });
  // The model's Agent call as the query loop makes it: the tool with the built-in catalogue, in a
  // context that carries the session's spawner and its working directory.
  testing::TempDir dir("tavik-agents-bench");
  const auto catalogue = std::make_shared<const agents::AgentRegistry>(agents::load_agent_definitions(dir.path(), dir.path()));
  const tools_agent::AgentTool agent(catalogue, false);
  auto spawner = spawner_for(client_for(server), coordinator::new_task_registry());
  const tool::ToolContext context = tool::ToolContext{}.with_agent_spawner(spawner).with_cwd(dir.path());
  const json::Value input{{"description", "say ok"}, {"prompt", "say ok"}, {"subagent_type", "general-purpose"}};
  async::Runtime rt;
  for (auto _ : state) {
    {
      // Without this reset before the clock starts, the callback would keep the previous
      // iteration's arrival, and the difference below would come out negative.
      std::lock_guard lock(mutex);
      arrived.reset();
    }
    const auto start = Clock::now();
    auto result = rt.block_on(agent.call(input, context));
    // This check has to come before arrived is dereferenced, because a call that failed early may
    // have left it empty.
    if (!result || result.value().value("status", "") != "completed") {
      const std::string why = result ? result.value().dump() : result.error().message();
      state.SkipWithError(("the worker did not complete: " + why).c_str());
      break;
    }
    std::lock_guard lock(mutex);
    // The call has run to its end by now, but the time reported stops at the request's arrival, so
    // the answer and its handling are left out.
    state.SetIterationTime(std::chrono::duration<double>(*arrived - start).count());
  }
}
BENCHMARK(BM_AgentCallToFirstWorkerRequest)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 20 background workers, each streaming a 2000-piece answer at one piece per millisecond.
void BM_TwentyBackgroundWorkers(benchmark::State& state) {
  // The full text and its pieces both amount to 16,000 bytes. At one piece per millisecond an
  // answer lasts about 2 s, so twenty in turn would need about 40 s; wall_s shows how far they
  // overlap.
  testing::ScriptedResponse slow =
      testing::text_response(std::string(2000 * 8, 'w'), std::vector<std::string>(2000, std::string(8, 'w')));
  slow.event_period = std::chrono::microseconds(1000);
  testing::Script script;
  script.fallback = slow;
  testing::ModelServer server(script);
  auto client = client_for(server);
  async::Runtime rt;
  for (auto _ : state) {
    // A new registry per iteration means the polling below sees this round's tasks alone.
    auto registry = coordinator::new_task_registry();
    auto spawner = spawner_for(client, registry);
    const std::uint64_t rss_before = rss_kib();
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    std::uint64_t peak = rss_before;
    // The coroutine holds its own shared pointers, while peak is a plain pointer to the local
    // above, valid because block_on returns only once the coroutine has finished.
    rt.block_on([](std::shared_ptr<coordinator::CoordinatorSubAgentSpawner> spawner,
                   coordinator::SharedTaskRegistry registry, std::uint64_t* peak) -> async::Task<void> {
      for (int i = 0; i < 20; ++i) {
        auto r = request("work " + std::to_string(i));
        r.run_in_background = true;
        (void)co_await spawner->launch_background(std::move(r));
      }
      // Memory is sampled about every 20 ms, so a shorter spike can be missed. The loop ends at
      // the first pass that finds no task outside a terminal state.
      for (;;) {
        co_await async::sleep(std::chrono::milliseconds(20));
        *peak = std::max(*peak, rss_kib());
        bool running = false;
        for (const auto& t : registry->list_task_snapshots()) running |= !coordinator::is_terminal(t.status);
        if (!running) break;
      }
    }(spawner, registry, &peak));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["wall_s"] = wall;
    // The model server runs in this same process, so the processor and memory figures include its
    // share as well as the workers'.
    state.counters["cpu_s"] = process_cpu_seconds() - cpu_before;
    state.counters["cpu_share"] = (process_cpu_seconds() - cpu_before) / wall;
    // Peak starts at rss_before and only rises, so this unsigned subtraction can't wrap.
    state.counters["rss_growth_kib"] = static_cast<double>(peak - rss_before);
    state.counters["rss_peak_kib"] = static_cast<double>(peak);
  }
}
BENCHMARK(BM_TwentyBackgroundWorkers)->Iterations(1)->Unit(benchmark::kMillisecond);

// One worker answer of `range(0)` KB in 10-byte pieces, as fast as the server sends.
void BM_WorkerLongAnswer(benchmark::State& state) {
  // A KB here is 1000 bytes: an argument of 100 gives 10,000 pieces of 10 bytes, or 100,000 bytes.
  const std::size_t pieces = static_cast<std::size_t>(state.range(0)) * 100;
  testing::ScriptedResponse answer =
      testing::text_response(std::string(pieces * 10, 'a'), std::vector<std::string>(pieces, std::string(10, 'a')));
  testing::Script script;
  script.fallback = answer;
  testing::ModelServer server(script);
  auto spawner = spawner_for(client_for(server), coordinator::new_task_registry());
  async::Runtime rt;
  for (auto _ : state) {
    auto result = rt.block_on(spawner->run(request("write a lot")));
    // Comparing lengths catches lost or repeated pieces; the content itself isn't compared.
    if (!result || result->final_text.size() != pieces * 10) {
      state.SkipWithError("the answer did not arrive whole");
      break;
    }
  }
  // With cost linear in length both rows show about the same bytes per second; with quadratic cost
  // the 200 row would drop to about half.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pieces * 10));
}
BENCHMARK(BM_WorkerLongAnswer)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
