// Teams: one delivery into an inbox that already holds 10,000 messages, draining one unread
// message from such an inbox, and the work an idle teammate does every half second (its inbox
// and its team's task list, both with nothing for it). Files are written durably, as in use.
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
      intake = tavik::coordinator::teammates::mailbox_intake(registry, "t1", "bench", "ann", *snapshot);
    }
    std::optional<std::string> claimed;
    if (!intake && list_check.look(list)) claimed = tavik::coordinator::teammates::claim_task_prompt("bench", "ann");
    if (intake || claimed) state.SkipWithError("an idle cycle found work");
  }
}
BENCHMARK(BM_IdleTeammateCycleWithChangeCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
