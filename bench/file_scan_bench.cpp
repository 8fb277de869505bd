// The workspace scan behind @-mentions and quick open, on a generated tree of 200 000 files:
// the time to the first batch and to the complete listing (git's listing, with `rg --files` timed
// on the same tree for comparison), the index's memory, the ranking of one keystroke at 100 000
// paths (p50 and p99 as counters), and the global search's time to its first answer. The same
// tree once more through the real interface on a pseudo-terminal: from the process start to the
// @-mention list's first match, and to the list showing the file the listing names last.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "tui/scan/file_index.hpp"
#include "tui/scan/global_search.hpp"
#include "tui/scan/scan_tasks.hpp"
#include "tui/scan/scanner_command.hpp"
#include "tui_pty.hpp"

#ifdef TAVIK_BENCH_TEST_SERVERS
#include "support/term/vt_screen.hpp"
#endif

namespace {

namespace fs = std::filesystem;
namespace scan = tavik::tui::scan;
namespace async = tavik::async;
using Clock = std::chrono::steady_clock;

std::vector<std::string> generated_paths(std::size_t count) {
  static const char* kDirs[] = {"src", "lib", "tests", "docs", "tools", "vendor"};
  static const char* kNames[] = {"main", "view", "model", "index", "parser", "render", "widget", "client"};
  static const char* kExts[] = {".rs", ".ts", ".cpp", ".md", ".py"};
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::string(kDirs[i % 6]) + "/pkg" + std::to_string(i / 500) + "/mod" + std::to_string(i % 37) + "/" +
                  kNames[i % 8] + "_" + std::to_string(i) + kExts[i % 5]);
  }
  return out;
}

// A git work tree of 200 000 small committed files, made once per run.
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path dir = fs::temp_directory_path() / ("tavik-scan-bench-" + std::to_string(::getpid()));
    for (const auto& p : generated_paths(200000)) {
      fs::create_directories((dir / p).parent_path());
      std::ofstream(dir / p) << "fn needle_" << p.size() << "() {}\n";
    }
    const std::string q = "'" + dir.string() + "'";
    if (std::system(("cd " + q + " && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm t")
                        .c_str()) != 0)
      std::abort();
    std::atexit([] {
      std::error_code ec;  // a git the interface started may still be tidying its objects
      fs::remove_all(fs::temp_directory_path() / ("tavik-scan-bench-" + std::to_string(::getpid())), ec);
    });
    return dir;
  }();
  return root;
}

void BM_ScanFirstBatchAndComplete(benchmark::State& state) {
  const fs::path& root = tree();
  for (auto _ : state) {
    async::Runtime rt;
    auto [tx, rx] = async::channel<scan::FileScanUpdate>();
    const auto start = Clock::now();
    double first_ms = 0;
    std::size_t files = 0;
    // The scan holds the only sender: the channel closes when the listing ends.
    rt.handle().spawn(scan::list_tracked(root, std::move(tx), scan::ScanEnvironment::from_process()));
    rt.block_on([](scan::ScanReceiver& r, Clock::time_point t0, double& first, std::size_t& n) -> async::Task<void> {
      while (auto u = co_await r.recv()) {
        if (auto* batch = std::get_if<scan::TrackedFiles>(&*u)) {
          if (n == 0) first = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          n += batch->paths.size();
        }
      }
    }(rx, start, first_ms, files));
    state.counters["first_batch_ms"] = first_ms;
    state.counters["complete_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["files"] = static_cast<double>(files);
  }
}
BENCHMARK(BM_ScanFirstBatchAndComplete)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RipgrepFilesSameTree(benchmark::State& state) {
  const std::string cmd = "cd '" + tree().string() + "' && rg --files > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("rg --files failed");
}
BENCHMARK(BM_RipgrepFilesSameTree)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IndexMemoryAt200k(benchmark::State& state) {
  const auto paths = generated_paths(200000);
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    scan::FileIndex index;
    index.apply_batch(paths);
    state.counters["index_bytes"] = static_cast<double>(mallinfo2().uordblks - before);
    state.counters["entries"] = static_cast<double>(index.size());
  }
}
BENCHMARK(BM_IndexMemoryAt200k)->Iterations(1)->Unit(benchmark::kMillisecond);

// One keystroke's ranking at 100 000 paths over a typed word, letter by letter.
void BM_RankCandidatesPerKeystroke(benchmark::State& state) {
  scan::FileIndex index;
  index.apply_batch(generated_paths(100000));
  const std::vector<std::string> queries = {"w", "wi", "wid", "widg", "widge", "widget", "widget_9", "src/pkg1",
                                            "mdl", "prsr", "ren", "clientts"};
  std::vector<double> samples;
  for (auto _ : state) {
    for (const auto& q : queries) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(index.rank_candidates(q, 15));
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_RankCandidatesPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_GlobalSearchToFirstResults(benchmark::State& state) {
  const fs::path& root = tree();
  for (auto _ : state) {
    async::Runtime rt;
    const auto t0 = Clock::now();
    auto result = rt.block_on(scan::run_global_search("needle_", root, 1, scan::RipgrepEnvironment::from_process()));
    state.counters["ms"] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.counters["hits"] = static_cast<double>(result.hits.size());
  }
}
BENCHMARK(BM_GlobalSearchToFirstResults)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef TAVIK_BENCH_TEST_SERVERS
// The file name of `path` without its extension.
std::string stem_of(const std::string& path) { return fs::path(path).stem().string(); }

// What a user meets: tavik started in the 200 000-file tree, a mention pasted as soon as the first
// frame shows, the median of the runs. `first_match_ms`: from the process start until the list
// shows a match for the name of the first file git lists; `complete_ms` (another start): until it
// shows the last file the listing passes on (git's listing is cut at 100 000 paths), which the
// interface merges into its index last (a bounded share per frame, so the screen never freezes).
void BM_MentionListThroughTheInterface(benchmark::State& state) {
  auto sorted = generated_paths(200000);
  std::sort(sorted.begin(), sorted.end());
  const std::string first_stem = stem_of(sorted.front());
  const std::string last = sorted[std::min<std::size_t>(sorted.size(), scan::kTrackedGitLimit) - 1];
  // The sandbox's work folder becomes the tree, trusted under its real path.
  tavik::bench::Sandbox box;
  fs::remove_all(box.root() / "work");
  fs::create_directory_symlink(tree(), box.root() / "work");
  {
    std::ifstream in(box.root() / "config" / "config.json");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string old_key = "\"" + (box.root() / "work").string() + "\"";
    config.replace(config.find(old_key), old_key.size(), "\"" + fs::canonical(tree()).string() + "\"");
    std::ofstream(box.root() / "config" / "config.json") << config;
  }
  // Starts tavik, pastes `mention` once the first frame shows (pasted, so that no typing pace is
  // timed) and returns the milliseconds from the process start until `shown` holds, or -1.
  auto time_to = [&](const std::string& mention, auto shown) {
    tavik::testing::VtScreen screen(100, 30);
    tavik::bench::PtyTavik tavik(box);
    tavik.on_output([&](std::string_view bytes) { screen.feed(bytes); });
    auto rows_have = [&screen](const std::string& a, const std::string& b) {
      for (const auto& row : screen.rows())
        if (row.find(a) != std::string::npos && row.find(b) != std::string::npos) return true;
      return false;
    };
    if (!tavik.read_until([&] { return rows_have(" Tavik", ""); }, std::chrono::seconds(30))) return -1.0;
    tavik.write("\x1b[200~@" + mention + "\x1b[201~");
    if (!tavik.read_until([&] { return shown(rows_have); }, std::chrono::seconds(120))) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - tavik.started()).count();
  };
  std::vector<double> first_ms, complete_ms;
  for (auto _ : state) {
    first_ms.push_back(time_to(first_stem, [&](auto rows_have) { return rows_have("\u25b8 ", first_stem); }));
    complete_ms.push_back(time_to(fs::path(last).filename().string(), [&](auto rows_have) { return rows_have(last, ""); }));
    if (first_ms.back() < 0 || complete_ms.back() < 0) {
      state.SkipWithError("the mention list did not show the file within 120 s");
      return;
    }
  }
  std::sort(first_ms.begin(), first_ms.end());
  std::sort(complete_ms.begin(), complete_ms.end());
  state.counters["first_match_ms"] = first_ms[first_ms.size() / 2];
  state.counters["complete_ms"] = complete_ms[complete_ms.size() / 2];
}
BENCHMARK(BM_MentionListThroughTheInterface)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
