// Teams: one delivery into an inbox that already holds 10,000 messages, draining one unread
// message from such an inbox, the work an idle teammate does every half second (its inbox and its
// team's task list, both with nothing for it), and the processor time ten real idle teammates'
// run loops take over a few seconds. Files are written durably, as in use.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "coordinator/teammate_intake.hpp"
#include "coordinator/teammate_loop.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_mailbox.hpp"
#include "platform/async/runtime.hpp"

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
    auto intake = tavik::coordinator::teammates::mailbox_intake(registry, "t1", "bench", "ann", *snapshot);
    auto claimed = tavik::coordinator::teammates::claim_task_prompt("bench", "ann");
    if (intake || claimed) state.SkipWithError("an idle cycle found work");
  }
}
BENCHMARK(BM_IdleTeammateCycle)->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

tavik::async::Task<void> idle_for(std::vector<tavik::coordinator::TeammateRun> runs, std::chrono::milliseconds span) {
  std::vector<tavik::async::JoinHandle<void>> loops;
  for (auto& run : runs) loops.push_back(tavik::async::spawn(tavik::coordinator::run_teammate(run)));
  co_await tavik::async::sleep(span);
  for (auto& run : runs) run.interrupt.raise();
  for (auto& loop : loops) (void)co_await loop.join();
}

// Ten teammates with nothing to do (an empty inbox each, a list of 20 tasks owned by others),
// their real run loops on one runtime for 4 s: the process's processor time per second of wall
// time, in milliseconds.
void BM_TenIdleTeammatesCpu(benchmark::State& state) {
  TeamConfigDir dir;
  seed_tasks_of_someone_else();
  for (auto _ : state) {
    auto registry = tavik::coordinator::new_task_registry();
    std::vector<tavik::coordinator::TeammateRun> runs;
    for (int i = 0; i < 10; ++i) {
      tavik::coordinator::TeammateRun run;
      run.registry = registry;
      run.task_id = "t" + std::to_string(i);
      run.request.name = "mate" + std::to_string(i);
      run.request.team_name = "bench";
      run.agent_id = run.request.name + "@bench";
      tavik::coordinator::TeammateTaskDetail detail;
      detail.agent_name = run.request.name;
      detail.agent_id = run.agent_id;
      detail.team_name = "bench";
      tavik::coordinator::teammates::register_teammate_task(*registry, run.task_id, detail, run.interrupt);
      runs.push_back(std::move(run));
    }
    tavik::async::Runtime rt;
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    rt.block_on(idle_for(std::move(runs), std::chrono::milliseconds(4000)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["cpu_ms_per_s"] = (cpu_seconds() - cpu_before) * 1000.0 / wall;
  }
}
BENCHMARK(BM_TenIdleTeammatesCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
