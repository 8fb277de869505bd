// The Agent View's reload with many jobs: listing the jobs, building their rows (peek lines
// included) and drawing a frame, as the interface does on every pass while the view is open.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "term/buffer.hpp"
#include "tui/agent_view/job_rows.hpp"
#include "tui/agent_view/view_render.hpp"

namespace {

namespace fs = std::filesystem;
namespace bg = tavik::background;
namespace av = tavik::tui::agent_view;

// Jobs in every state, each with a few events and log lines.
struct ViewJobs {
  fs::path path;
  explicit ViewJobs(int jobs) {
    path = fs::temp_directory_path() / ("tavik-bench-view-" + std::to_string(::getpid()) + "-" + std::to_string(jobs));
    fs::remove_all(path);
    const bg::JobStatus statuses[] = {bg::JobStatus::Running, bg::JobStatus::Succeeded, bg::JobStatus::Failed,
                                      bg::JobStatus::NeedsInput, bg::JobStatus::Idle, bg::JobStatus::Stopped};
    for (int i = 0; i < jobs; ++i) {
      auto job = bg::create_job(path, "benchmark job number " + std::to_string(i), "/repo/" + std::to_string(i % 7),
                                {}, std::nullopt)
                     .value();
      (void)bg::mutate_job_state(path, job.job_id, [&](bg::JobState s) -> tavik::Result<bg::JobState> {
        s.status = statuses[i % 6];
        s.summary = "completed: benchmark #" + std::to_string(i);
        return s;
      });
      for (int e = 0; e < 3; ++e) (void)bg::append_job_event(path, job.job_id, "turn_completed", tavik::json::Value::object());
    }
  }
  ~ViewJobs() { fs::remove_all(path); }
};

// One pass with nothing changed on disk: list, rebuild the rows, draw a 160 x 50 frame.
void BM_AgentViewReload(benchmark::State& state) {
  ViewJobs dir(static_cast<int>(state.range(0)));
  av::AgentView view = av::open_view(dir.path, bg::list_jobs(dir.path).value(), {}, std::nullopt, false);
  tavik::term::Buffer buf(tavik::term::Rect{0, 0, 160, 50});
  std::optional<tavik::term::Position> cursor;
  for (auto _ : state) {
    av::reload_rows(view, dir.path, bg::list_jobs(dir.path).value(), {});
    av::render(view, buf, buf.area(), {}, cursor);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_AgentViewReload)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
