// Scheduled prompts: the next fire time of expressions from the common to one that never
// matches, what an idle owner's once-a-second look at the task file costs, and the processor
// time the running scheduler takes while nothing is due.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "cron/expr.hpp"
#include "cron/scheduler.hpp"
#include "cron/tasks.hpp"
#include "platform/async/runtime.hpp"
#include "process_cpu.hpp"

namespace {

namespace cron = tavik::cron;
namespace async = tavik::async;
namespace fs = std::filesystem;

constexpr const char* kExpressions[] = {"0 0 30 2 *", "0 0 29 2 *", "59 23 31 12 *", "*/5 * * * *", "0 9 * * 1-5"};

// Thu 2026-12-17 10:17:03 UTC: the searches start mid-month, mid-week and mid-hour.
constexpr std::int64_t kAfter = 1'797'502'623'000;

void BM_NextFireTime(benchmark::State& state) {
  const char* text = kExpressions[state.range(0)];
  state.SetLabel(text);
  const auto expr = cron::expr::parse(text);
  if (!expr) {
    state.SkipWithError("the expression does not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cron::expr::next_fire_time(*expr, kAfter));
}
BENCHMARK(BM_NextFireTime)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// A project folder with `count` durable recurring tasks, none due within the hour.
struct ProjectWithTasks {
  fs::path dir;
  explicit ProjectWithTasks(int count) {
    dir = fs::temp_directory_path() / ("tavik-cron-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::int64_t now = cron::now_ms();
    for (int i = 0; i < count; ++i) {
      (void)cron::add_durable_task(dir, "0 3 * * *", "nightly check " + std::to_string(i), true, now);
    }
  }
  ~ProjectWithTasks() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// One second of an owner's life with nothing due: the look at the task file and the tick.
void BM_SchedulerIdleTick(benchmark::State& state) {
  ProjectWithTasks project(static_cast<int>(state.range(0)));
  cron::CronSchedulerConfig config;
  config.project_dir = project.dir;
  cron::CronScheduler scheduler(config, [](std::string) {}, std::make_shared<cron::SessionCronStore>());
  if (!scheduler.start()) {
    state.SkipWithError("the scheduler did not start");
    return;
  }
  scheduler.probe();
  if (!scheduler.owner()) {
    state.SkipWithError("the scheduler did not take the folder");
    return;
  }
  for (auto _ : state) {
    scheduler.reload_if_changed();
    scheduler.tick();
  }
  scheduler.stop();
}
BENCHMARK(BM_SchedulerIdleTick)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

using tavik::bench::process_cpu_seconds;

// The running scheduler (its own task on the runtime, the 1 s tick, the 5 s owner probe) over
// five seconds with 50 tasks none of which is due: the processor time it takes per second. The
// argument 0 runs the same five seconds without a scheduler (what the runtime and the process
// cost anyway); 1 with it.
void BM_SchedulerIdleCpu(benchmark::State& state) {
  const bool with_scheduler = state.range(0) != 0;
  ProjectWithTasks project(50);
  for (auto _ : state) {
    async::Runtime rt;
    double cpu = 0;
    const auto wall = std::chrono::seconds(5);
    rt.block_on([&]() -> async::Task<void> {
      cron::CronSchedulerConfig config;
      config.project_dir = project.dir;
      cron::CronSchedulerHandle handle;
      if (with_scheduler) {
        handle = cron::start_scheduler(config, [](std::string) {}, std::make_shared<cron::SessionCronStore>());
      }
      // The first probe and the first look at the file are the start, not the idle time.
      co_await async::sleep(std::chrono::milliseconds(1500));
      const double before = process_cpu_seconds();
      co_await async::sleep(wall);
      cpu = process_cpu_seconds() - before;
    }());
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / std::chrono::duration<double>(wall).count();
  }
}
BENCHMARK(BM_SchedulerIdleCpu)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
