// Teams: one delivery into an inbox that already holds 10,000 messages, draining one unread
// message from such an inbox, the work an idle teammate does every half second (its inbox and its
// team's task list, both with nothing for it), and the processor time ten real idle teammates'
// run loops take, each after a first turn answered by the scripted model server. Files are
// written durably, as in use.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "coordinator/teammate_intake.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "platform/fs/change_check.hpp"
#include "tasks/task_store.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_mailbox.hpp"

#ifdef TAVIK_BENCH_TEST_SERVERS
#include "api/riradidud/provider.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/teammate_loop.hpp"
#include "platform/async/runtime.hpp"
#include "process_cpu.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/registry.hpp"
#endif

namespace {

namespace sfs = std::filesystem;

struct TeamConfigDir {
  sfs::path path;
  TeamConfigDir() {
    std::string tmpl = (sfs::temp_directory_path() / "tavik-team-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("TAVIK_CONFIG_DIR", path.c_str(), 1);
  }
  ~TeamConfigDir() {
    ::unsetenv("TAVIK_CONFIG_DIR");
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
};

tavik::tasks::MailboxMessage note(std::size_t i, bool read) {
  return {"worker", "message number " + std::to_string(i) + " about the parser", "1734500000000", read, std::nullopt,
          "summary"};
}

// An inbox of `count` read messages, written at once.
void seed_inbox(std::size_t count) {
  std::vector<tavik::tasks::MailboxMessage> all;
  for (std::size_t i = 0; i < count; ++i) all.push_back(note(i, true));
  const sfs::path file = tavik::tasks::inbox_path("bench", "team-lead").value();
  sfs::create_directories(file.parent_path());
  FILE* out = std::fopen(file.c_str(), "w");
  const std::string text = tavik::tasks::encode_inbox(all);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// The team's list: 20 tasks, every one owned by somebody else, so an idle teammate may take none.
void seed_tasks_of_someone_else() {
  for (int i = 0; i < 20; ++i) {
    tavik::tasks::NewTask task;
    task.subject = "task";
    task.description = "d";
    task.owner = "someone-else";
    (void)tavik::tasks::create_task("bench", task);
  }
}

void BM_InboxAppendAt10k(benchmark::State& state) {
  TeamConfigDir dir;
  seed_inbox(10000);
  std::size_t i = 0;
  for (auto _ : state) {
    if (!tavik::tasks::append_to_inbox("bench", "team-lead", note(i++, false)).ok()) state.SkipWithError("append failed");
  }
}
BENCHMARK(BM_InboxAppendAt10k)->Unit(benchmark::kMillisecond);

// Each iteration delivers one message and drains it again.
void BM_InboxDrainAt10k(benchmark::State& state) {
  TeamConfigDir dir;
  seed_inbox(10000);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)tavik::tasks::append_to_inbox("bench", "team-lead", note(i++, false));
    state.ResumeTiming();
    auto taken = tavik::tasks::mark_inbox_messages_read("bench", "team-lead");
    if (!taken || taken->size() != 1) state.SkipWithError("drain failed");
  }
}
BENCHMARK(BM_InboxDrainAt10k)->Unit(benchmark::kMillisecond);

// One idle cycle of a teammate: nothing in its inbox, a task list of 20 tasks none of which it
// may take. Ten idle teammates run this twenty times a second in all.
void BM_IdleTeammateCycle(benchmark::State& state) {
  TeamConfigDir dir;
  seed_tasks_of_someone_else();
  (void)tavik::tasks::append_to_inbox("bench", "ann", note(0, false));
  (void)tavik::tasks::mark_inbox_messages_read("bench", "ann");
  tavik::coordinator::TaskRegistry registry;
  tavik::coordinator::TeammateTaskDetail detail;
  detail.agent_name = "ann";
  detail.team_name = "bench";
  tavik::coordinator::teammates::register_teammate_task(registry, "t1", detail, {});
  for (auto _ : state) {
    auto snapshot = registry.get_task_snapshot("t1");
    auto intake = tavik::coordinator::teammates::mailbox_intake(registry, "t1", "bench", "ann", *snapshot, "default");
    auto claimed = tavik::coordinator::teammates::claim_task_prompt("bench", "ann");
    if (intake || claimed) state.SkipWithError("an idle cycle found work");
  }
}
BENCHMARK(BM_IdleTeammateCycle)->Unit(benchmark::kMicrosecond);

// The same idle cycle as the teammate's loop runs it: the inbox and the task list are read only
// once their status says they may have changed, long after the last change here.
void BM_IdleTeammateCycleWithChangeCheck(benchmark::State& state) {
  TeamConfigDir dir;
  seed_tasks_of_someone_else();
  (void)tavik::tasks::append_to_inbox("bench", "ann", note(0, false));
  (void)tavik::tasks::mark_inbox_messages_read("bench", "ann");
  const sfs::path inbox = tavik::tasks::inbox_path("bench", "ann").value();
  const sfs::path list = tavik::tasks::task_list_dir("bench");
  for (const sfs::path& p : {inbox, list}) sfs::last_write_time(p, sfs::last_write_time(p) - std::chrono::seconds(10));
  tavik::coordinator::TaskRegistry registry;
  tavik::coordinator::TeammateTaskDetail detail;
  detail.agent_name = "ann";
  detail.team_name = "bench";
  tavik::coordinator::teammates::register_teammate_task(registry, "t1", detail, {});
  tavik::fs::ChangeCheck inbox_check;
  tavik::fs::ChangeCheck list_check;
  for (auto _ : state) {
    auto snapshot = registry.get_task_snapshot("t1");
    std::optional<tavik::coordinator::teammates::Intake> intake;
    if (inbox_check.look(inbox)) {
      intake = tavik::coordinator::teammates::mailbox_intake(registry, "t1", "bench", "ann", *snapshot, "default");
    }
    std::optional<std::string> claimed;
    if (!intake && list_check.look(list)) claimed = tavik::coordinator::teammates::claim_task_prompt("bench", "ann");
    if (intake || claimed) state.SkipWithError("an idle cycle found work");
  }
}
BENCHMARK(BM_IdleTeammateCycleWithChangeCheck)->Unit(benchmark::kMicrosecond);

#ifdef TAVIK_BENCH_TEST_SERVERS

std::shared_ptr<tavik::coordinator::WorkerEngine> scripted_engine(const tavik::testing::ModelServer& server) {
  tavik::api::riradidud::RiradidudProviderOptions options;
  options.base_url = server.base_url();
  options.api_key = "sk-bench";
  auto [provider, http] = tavik::api::riradidud::build_provider(std::move(options));
  auto engine = std::make_shared<tavik::coordinator::WorkerEngine>();
  engine->tools = std::make_shared<tavik::tool::ToolRegistry>();
  engine->client = std::make_shared<tavik::api::ProviderAdapter>(std::move(provider), std::move(http));
  engine->model = "verado-bench";
  return engine;
}

bool all_idle(const tavik::coordinator::TaskRegistry& registry, std::size_t count) {
  std::size_t idle = 0;
  for (const auto& task : registry.list_task_snapshots()) {
    const auto* detail = std::get_if<tavik::coordinator::TeammateTaskDetail>(&task.detail);
    if (detail && detail->idle && task.status == tavik::coordinator::TaskStatus::Running) ++idle;
  }
  return idle == count;
}

// `range(0)` teammates (0: the runtime and the model server alone, what the process costs anyway)
// with nothing to do once their first turn is answered: an inbox with nothing new, a list of 20
// tasks owned by others. Their real run loops run on one runtime; the processor time of the
// whole process over 5 s of that idleness, per second of wall time.
void BM_IdleTeammatesCpu(benchmark::State& state) {
  namespace co = tavik::coordinator;
  const int count = static_cast<int>(state.range(0));
  TeamConfigDir dir;
  seed_tasks_of_someone_else();
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("Waiting for work.");
  tavik::testing::ModelServer server(script);
  auto engine = scripted_engine(server);
  for (auto _ : state) {
    auto registry = co::new_task_registry();
    std::vector<co::TeammateRun> runs;
    for (int i = 0; i < count; ++i) {
      co::TeammateRun run;
      run.engine = engine;
      run.registry = registry;
      run.task_id = "t" + std::to_string(i);
      run.request.name = "mate" + std::to_string(i);
      run.request.team_name = "bench";
      run.request.prompt = "Wait for work.";
      run.agent_id = run.request.name + "@bench";
      co::TeammateTaskDetail detail;
      detail.agent_name = run.request.name;
      detail.agent_id = run.agent_id;
      detail.team_name = "bench";
      co::teammates::register_teammate_task(*registry, run.task_id, detail, run.interrupt);
      runs.push_back(std::move(run));
    }
    tavik::async::Runtime rt;
    const auto wall = std::chrono::seconds(5);
    double cpu = 0;
    bool settled = true;
    rt.block_on([&]() -> tavik::async::Task<void> {
      std::vector<tavik::async::JoinHandle<void>> loops;
      for (auto& run : runs) loops.push_back(tavik::async::spawn(co::run_teammate(run)));
      // The first turns and the first looks at the files are the start, not the idle time.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!all_idle(*registry, static_cast<std::size_t>(count)) && std::chrono::steady_clock::now() < deadline)
        co_await tavik::async::sleep(std::chrono::milliseconds(50));
      settled = all_idle(*registry, static_cast<std::size_t>(count));
      co_await tavik::async::sleep(std::chrono::milliseconds(1500));
      const double before = tavik::bench::process_cpu_seconds();
      co_await tavik::async::sleep(wall);
      cpu = tavik::bench::process_cpu_seconds() - before;
      for (auto& run : runs) run.interrupt.raise();
      for (auto& loop : loops) (void)co_await loop.join();
    }());
    if (!settled) state.SkipWithError("the teammates' first turns did not end");
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / std::chrono::duration<double>(wall).count();
  }
}
BENCHMARK(BM_IdleTeammatesCpu)->Arg(0)->Arg(10)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

#endif

}  // namespace
