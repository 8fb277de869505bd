// The durable task list: one create on its own, creates from 8 processes contending for one
// list, and a whole-list read (what TaskList and the interface's task panel do) at 1,000 and
// 10,000 tasks. Files are written durably (fsync), as in use.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tasks/task_list_ops.hpp"

namespace {

namespace sfs = std::filesystem;

struct ConfigDir {
  sfs::path path;
  ConfigDir() {
    std::string tmpl = (sfs::temp_directory_path() / "tavik-task-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("TAVIK_CONFIG_DIR", path.c_str(), 1);
  }
  ~ConfigDir() {
    ::unsetenv("TAVIK_CONFIG_DIR");
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
};

tavik::tasks::NewTask sample() {
  tavik::tasks::NewTask task;
  task.subject = "Write the parser";
  task.description = "Parse the configuration file and report errors";
  return task;
}

void BM_TaskCreate(benchmark::State& state) {
  ConfigDir dir;
  for (auto _ : state) {
    auto id = tavik::tasks::create_task("bench", sample());
    if (!id) state.SkipWithError(id.error().message().c_str());
  }
}
BENCHMARK(BM_TaskCreate)->Unit(benchmark::kMillisecond);

// Wall time for 8 processes to create 25 tasks each in one list; per-create time is reported.
void BM_TaskCreate8Processes(benchmark::State& state) {
  constexpr int kProcesses = 8;
  constexpr int kEach = 25;
  for (auto _ : state) {
    ConfigDir dir;
    pid_t children[kProcesses];
    for (pid_t& child : children) {
      child = ::fork();
      if (child == 0) {
        int failed = 0;
        for (int i = 0; i < kEach; ++i) failed += tavik::tasks::create_task("bench", sample()).ok() ? 0 : 1;
        ::_exit(failed);
      }
    }
    int failures = 0;
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      failures += WIFEXITED(status) ? WEXITSTATUS(status) : kEach;
    }
    if (failures) state.SkipWithError("some creates failed");
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kEach);
}
BENCHMARK(BM_TaskCreate8Processes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TaskListRead(benchmark::State& state) {
  ConfigDir dir;
  const auto count = static_cast<std::size_t>(state.range(0));
  // Written directly: the read is what is measured, and durable creates would take minutes.
  for (std::size_t i = 1; i <= count; ++i) {
    tavik::tasks::Task task{std::to_string(i),
                            "Task " + std::to_string(i),
                            "Description",
                            std::nullopt,
                            std::nullopt,
                            tavik::tasks::TaskListStatus::Pending,
                            {},
                            {},
                            std::nullopt};
    const sfs::path file = dir.path / "tasks" / "bench" / (task.id + ".json");
    sfs::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "w");
    const std::string text = tavik::tasks::task_json_text(task);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  for (auto _ : state) {
    auto listed = tavik::tasks::list_tasks("bench");
    if (!listed || listed->size() != count) state.SkipWithError("list read failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_TaskListRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
