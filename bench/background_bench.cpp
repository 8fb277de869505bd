// Background job store figures: listing jobs as the job list reloads them, one supervisor pass
// over many finished jobs, and the rate at which a worker can record session updates.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/progress_line.hpp"
#include "background/supervisor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavik::background;

struct JobsDir {
  fs::path path;
  explicit JobsDir(int jobs) {
    path = fs::temp_directory_path() / ("tavik-bench-jobs-" + std::to_string(::getpid()) + "-" + std::to_string(jobs));
    fs::remove_all(path);
    for (int i = 0; i < jobs; ++i) {
      auto job = create_job(path, "benchmark job number " + std::to_string(i), "/repo", {}, std::nullopt).value();
      (void)mutate_job_state(path, job.job_id, [](JobState s) -> tavik::Result<JobState> {
        s.status = JobStatus::Succeeded;
        s.summary = "completed: benchmark";
        return s;
      });
    }
  }
  ~JobsDir() { fs::remove_all(path); }
};

// A reload of the job list with nothing changed on disk (what a view does every frame).
void BM_ListJobsUnchanged(benchmark::State& state) {
  JobsDir dir(static_cast<int>(state.range(0)));
  (void)list_jobs(dir.path);
  for (auto _ : state) benchmark::DoNotOptimize(list_jobs(dir.path));
}
BENCHMARK(BM_ListJobsUnchanged)->Arg(200)->Unit(benchmark::kMillisecond);

// One supervisor pass over finished jobs without workers (leases, listing, roster).
void BM_SupervisorTick(benchmark::State& state) {
  JobsDir dir(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(supervisor_tick(dir.path, now_unix_ms()));
}
BENCHMARK(BM_SupervisorTick)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Recorded session updates of a running job, as its worker records them: the event lines, their
// count in the job's record, and the look at whether the progress line is due. Arg: updates per
// batch (1: one at a time; a streaming worker writes what piled up during its last write).
void BM_RecordSessionUpdate(benchmark::State& state) {
  JobsDir dir(1);
  const auto id = list_jobs(dir.path).value().at(0).job_id;
  (void)mutate_job_state(dir.path, id, [](JobState s) -> tavik::Result<JobState> {
    s.status = JobStatus::Running;
    return s;
  });
  const std::vector<tavik::protocol::SessionUpdateParams> batch(
      static_cast<std::size_t>(state.range(0)),
      tavik::protocol::SessionUpdateParams{
          "sess-1", tavik::protocol::AgentMessageChunk{tavik::protocol::acp::ContentBlock::text("a chunk of text")}});
  for (auto _ : state) benchmark::DoNotOptimize(record_session_updates(dir.path, id, batch));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordSessionUpdate)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
