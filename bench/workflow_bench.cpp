// Workflow figures: a fresh JavaScript context with the prelude per run, the job loop's cost per
// agent call (settled at once by an in-process run), and resuming a run from a 1,000-call
// journal (reading it and replaying every call).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "coordinator/task_registry.hpp"
#include "workflow-script/script_engine.hpp"
#include "workflow/agent_calls.hpp"
#include "workflow/call_key.hpp"
#include "workflow/run_files.hpp"

namespace {

using namespace tavik;

// The run's side, answering at once: keys, and every queued call settled with its prompt.
class InstantRun final : public workflow_script::RunLink {
 public:
  // Answers synchronously by the request's "t" field: "agent" gets a key and a number, "wait" gets
  // its calls settled, and other requests get an empty object.
  json::Value call(json::Value request) override {
    const std::string& t = request["t"].get_ref<const std::string&>();
    if (t == "agent") {
      // Counting starts at 1 and carries on across runs that share this object, while the key is
      // the same for every call.
      ++calls_;
      return {{"key", "k"}, {"call_number", calls_}};
    }
    if (t == "wait") {
      json::Value settle = json::Value::array();
      // Each call's own prompt becomes its result, so a call with id 7 and prompt "step 6" settles
      // as id 7 with value "step 6".
      for (const auto& c : request["calls"]) settle.push_back({{"id", c["id"]}, {"value", c["prompt"]}});
      // With no calls listed there is nothing to settle, so the wait is answered with a failure
      // rather than an empty list.
      if (settle.empty()) return {{"fail", "Workflow promise did not settle"}};
      return {{"settle", std::move(settle)}};
    }
    return json::Value::object();
  }
  void notify(json::Value) override {}

 private:
  std::uint64_t calls_ = 0;
};

void BM_WorkflowContextAndPrelude(benchmark::State& state) {
  // Engine initialization runs once, ahead of the loop, and stays out of the measured time.
  workflow_script::init_engine();
  for (auto _ : state) {
    // Declared before the engine that uses it, so it is destroyed after it; building and tearing
    // down both are part of each iteration.
    InstantRun run;
    workflow_script::ScriptEngine engine(run);
    auto result = engine.run("return 1", nullptr);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_WorkflowContextAndPrelude)->Unit(benchmark::kMillisecond);

void BM_WorkflowAgentCallOverhead(benchmark::State& state) {
  workflow_script::init_engine();
  const auto calls = state.range(0);
  // The script awaits each call before starting the next, so the calls go through one at a time;
  // for 200 it runs i from 0 to 199 and returns 200.
  const std::string body = "let n = 0;\nfor (let i = 0; i < " + std::to_string(calls) +
                           "; i++) { await agent('step ' + i, { label: 'l' }); n++; }\nreturn n;";
  InstantRun run;
  workflow_script::ScriptEngine engine(run);
  for (auto _ : state) {
    auto result = engine.run(body, nullptr);
    benchmark::DoNotOptimize(result);
  }
  // Counts agent calls rather than runs, so the reported rate is calls per second.
  state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_WorkflowAgentCallOverhead)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_WorkflowResumeJournal1000(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "tavik-bench-workflow-journal";
  std::filesystem::create_directories(dir);
  const auto journal = dir / "journal.jsonl";
  // Records are appended, so a journal left by an interrupted run would add to the 1000 written
  // here; removing a file that doesn't exist does nothing.
  std::filesystem::remove(journal);
  std::vector<workflow::PendingAgentCall> calls;
  for (int i = 0; i < 1000; ++i) {
    workflow::PendingAgentCall call;
    call.id = static_cast<std::uint64_t>(i);
    // The key is made from the same prompt and null options that the call carries, and the record
    // below stores that same key, which ties each call to its journaled result.
    call.key = workflow::agent_call_key("step " + std::to_string(i), nullptr);
    call.prompt = "step " + std::to_string(i);
    call.options = nullptr;
    // Call numbers start at 1 while ids start at 0, so the call with id 0 has number 1.
    call.call_number = static_cast<std::uint64_t>(i + 1);
    json::Value record = {{"type", "result"}, {"key", call.key}, {"prompt", call.prompt},
                          {"opts", nullptr},  {"data", "answer " + std::to_string(i)},
                          {"tokens", 1500},  {"outputTokens", 300}, {"toolCalls", 4},
                          {"toolCallDetails", json::Value::array()}, {"durationMs", 2000}};
    (void)workflow::append_journal_record(journal, record);
    calls.push_back(std::move(call));
  }
  for (auto _ : state) {
    // A new registry and RunState per iteration keep one replay's state out of the next, and
    // loading the journal is timed along with replaying it.
    auto registry = coordinator::new_task_registry();
    workflow::RunState run;
    run.registry = registry;
    run.task_id = "wbench";
    run.resume_results = workflow::load_journal_results(journal);
    for (const auto& call : calls) benchmark::DoNotOptimize(workflow::replay_agent_call(run, call));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WorkflowResumeJournal1000)->Unit(benchmark::kMillisecond);

}  // namespace
