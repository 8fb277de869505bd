// Built-in tools: the input-schema check every call runs, the Read tool's line window over a
// large file, and Edit's replacement on a large text. Then the Read tool as a turn calls it: what
// fifteen windows of one 10 MB file leave in the process's resident memory, and a window of a 100
// MB file against `wc -l` on it, run by turns in one sitting.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "tool/schema.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/edit_tool.hpp"
#include "tools-core/read_tool.hpp"

extern char** environ;

namespace {

namespace tool = tavik::tool;
namespace json = tavik::json;
namespace read = tavik::tools_core::read;

void BM_SchemaCheck(benchmark::State& state) {
  tavik::tools_core::EditTool edit;
  const json::Value schema = edit.input_schema();
  const json::Value input = {{"file_path", "/home/u/project/src/main.cpp"},
                             {"old_string", std::string(400, 'x')},
                             {"new_string", std::string(400, 'y')},
                             {"replace_all", false}};
  for (auto _ : state) benchmark::DoNotOptimize(tool::validate_against_schema("Edit", schema, input));
}
BENCHMARK(BM_SchemaCheck);

// A 250 000-line source file: split into lines, then the default 200-line window rendered.
void BM_ReadWindow(benchmark::State& state) {
  std::string file;
  for (int i = 0; i < 250000; ++i)
    file += "    int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  for (auto _ : state) {
    auto lines = tavik::text::split_lines(file);
    std::vector<std::string_view> window(lines.begin() + 1000, lines.begin() + 1200);
    benchmark::DoNotOptimize(read::render_line_window(window, 1001));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ReadWindow)->Unit(benchmark::kMillisecond);

// Line-ending normalisation of a 10 MB CRLF text, as Edit does to its strings on CRLF files.
void BM_NormalizeLineEndings(benchmark::State& state) {
  std::string text;
  while (text.size() < (10u << 20)) text += "a line of text that ends the Windows way\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavik::tools_core::normalize_line_endings(text, tavik::tools_core::LineEnding::CrLf));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeLineEndings)->Unit(benchmark::kMillisecond);

// ---- Read as a turn calls it ----

// A text file of about `bytes` bytes of source-like lines, in the bench's temp directory.
std::filesystem::path text_file(const std::string& name, std::size_t bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("tavik-bench-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::size_t written = 0, i = 0; written < bytes; written += line.size(), ++i) {
    line = "    int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + "); // caf\xC3\xA9 and more\n";
    out << line;
  }
  return path;
}

double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

tavik::json::Value window_input(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t limit) {
  return {{"file_path", path.string()}, {"offset", offset}, {"limit", limit}};
}

// Fifteen windows of 100 lines at offsets spread over one 10 MB file, the first alone and the other
// fourteen at once, each on a thread of its own as a pool's threads take the calls that come: the
// resident memory they leave above where the first left it (the aim is at most 48 MiB), which the
// allocator's per-thread heaps keep of whatever the reads freed.
void BM_ReadWindowsResidentMemory(benchmark::State& state) {
  const auto path = text_file("ten.txt", 10u << 20);
  tavik::tools_core::ReadTool tool;
  double first_left = 0, all_left = 0, before = 0;
  const auto read_window = [&](const tool::ToolContext& context, std::uint64_t offset) {
    tavik::async::Runtime rt;
    return rt.block_on(tool.call(window_input(path, offset, 100), context)).ok();
  };
  for (auto _ : state) {
    tool::ReadStateTable table;
    const tool::ToolContext context = tool::ToolContext{}.with_read_state(table);
    before = rss_mib();
    if (!read_window(context, 1)) {
      state.SkipWithError("the first Read failed");
      break;
    }
    first_left = rss_mib();
    std::vector<std::thread> threads;
    for (std::uint64_t i = 1; i < 15; ++i) threads.emplace_back([&, i] { (void)read_window(context, i * 7000 + 1); });
    for (auto& t : threads) t.join();
    all_left = rss_mib();
  }
  std::filesystem::remove(path);
  state.counters["before_MiB"] = before;
  state.counters["first_left_MiB"] = first_left;
  state.counters["fifteen_left_MiB"] = all_left;
  state.counters["above_first_MiB"] = all_left - first_left;
}
BENCHMARK(BM_ReadWindowsResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

double spawn_seconds(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  double took = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  posix_spawn_file_actions_destroy(&actions);
  return took;
}

// A 100-line window at the start of a 100 MB file, timed against `wc -l` on the same file in
// turns (the file stays in the page cache for both): the median of each and of their ratios.
void BM_ReadWindowOfLargeFileAgainstWc(benchmark::State& state) {
  const auto path = text_file("hundred.txt", 100u << 20);
  tavik::tools_core::ReadTool tool;
  tavik::async::Runtime rt;
  std::vector<double> ours, wc, ratios;
  for (auto _ : state) {
    tool::ReadStateTable table;
    const tool::ToolContext context = tool::ToolContext{}.with_read_state(table);
    const auto start = std::chrono::steady_clock::now();
    auto out = rt.block_on(tool.call(window_input(path, 1, 100), context));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out.ok()) {
      state.SkipWithError("the Read failed");
      break;
    }
    const double theirs = spawn_seconds({"wc", "-l", path.string()});
    if (theirs <= 0) {
      state.SkipWithError("wc did not run");
      break;
    }
    ours.push_back(took);
    wc.push_back(theirs);
    ratios.push_back(took / theirs);
    state.SetIterationTime(took);
  }
  std::filesystem::remove(path);
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto spread = [](std::vector<double> v, bool low) {
    if (v.empty()) return 0.0;
    return low ? *std::min_element(v.begin(), v.end()) : *std::max_element(v.begin(), v.end());
  };
  state.counters["read_ms"] = median(ours) * 1e3;
  state.counters["wc_ms"] = median(wc) * 1e3;
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = spread(ratios, true);
  state.counters["ratio_max"] = spread(ratios, false);
}
BENCHMARK(BM_ReadWindowOfLargeFileAgainstWc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace
