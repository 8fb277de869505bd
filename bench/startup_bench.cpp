// Start-up cost: from spawning `tavik --version` to reaping it. Output goes to /dev/null so the
// figure is the program's own start, run and exit, not the terminal's. The baseline spawns
// /bin/true the same way: the difference is what tavik itself costs on this machine. Then
// `tavik --version` against an empty C program linked only to the C library (built here by the
// system's C compiler), run by turns, the ratio taken pair by pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

void spawn_and_reap_loop(benchmark::State& state, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError(("cannot start " + args[0]).c_str());
      break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((args[0] + " did not exit with status 0").c_str());
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_StartupVersion(benchmark::State& state) { spawn_and_reap_loop(state, {TAVIK_BINARY_PATH, "--version"}); }
BENCHMARK(BM_StartupVersion)->Unit(benchmark::kMillisecond);

void BM_StartupBaselineTrue(benchmark::State& state) { spawn_and_reap_loop(state, {"/bin/true"}); }
BENCHMARK(BM_StartupBaselineTrue)->Unit(benchmark::kMillisecond);

// The same question put to a program that needs only the C library: what `tavik --version` is held to.
void BM_StartupBaselineTrueVersion(benchmark::State& state) { spawn_and_reap_loop(state, {"/bin/true", "--version"}); }
BENCHMARK(BM_StartupBaselineTrueVersion)->Unit(benchmark::kMillisecond);

// One run of `args` with its output thrown away: the wall time from the spawn to the reap, and the
// processor time the child used (user and system); none when it did not start or failed.
struct Run {
  double wall_s = 0;
  double cpu_s = 0;
};
std::optional<Run> run_once(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::optional<Run> out;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
      out = Run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                seconds(usage.ru_utime) + seconds(usage.ru_stime)};
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return out;
}

// `int main(void) { return 0; }` built by the system's C compiler into a temporary directory.
std::optional<std::filesystem::path> empty_c_program() {
  std::string dir = (std::filesystem::temp_directory_path() / "tavik-empty-c-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return std::nullopt;
  const std::filesystem::path source = std::filesystem::path(dir) / "empty.c";
  const std::filesystem::path program = std::filesystem::path(dir) / "empty";
  std::ofstream(source) << "int main(void) { return 0; }\n";
  if (!run_once({"/usr/bin/cc", "-O2", "-o", program.string(), source.string()})) return std::nullopt;
  return program;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `tavik --version` and the empty C program in turns, each iteration one pair: the medians of both
// and of their ratios, processor time and wall time, with the ratios' spread. The aim is a processor
// time ratio within 4.
void BM_StartupVersionAgainstEmptyC(benchmark::State& state) {
  const auto empty = empty_c_program();
  if (!empty) {
    state.SkipWithError("the empty C program could not be built with /usr/bin/cc");
    return;
  }
  // Another build of tavik may be set against the same program (TAVIK_BENCH_BINARY, as the
  // interface benches take it).
  const char* other = std::getenv("TAVIK_BENCH_BINARY");
  const std::string binary = other && *other ? other : TAVIK_BINARY_PATH;
  std::vector<double> ours_cpu, theirs_cpu, cpu_ratio, ours_wall, theirs_wall, wall_ratio;
  for (auto _ : state) {
    const auto ours = run_once({binary, "--version"});
    const auto theirs = run_once({empty->string()});
    if (!ours || !theirs) {
      state.SkipWithError("a run failed");
      break;
    }
    ours_cpu.push_back(ours->cpu_s);
    theirs_cpu.push_back(theirs->cpu_s);
    if (theirs->cpu_s > 0) cpu_ratio.push_back(ours->cpu_s / theirs->cpu_s);
    ours_wall.push_back(ours->wall_s);
    theirs_wall.push_back(theirs->wall_s);
    wall_ratio.push_back(ours->wall_s / theirs->wall_s);
    state.SetIterationTime(ours->wall_s);
  }
  std::error_code ec;
  std::filesystem::remove_all(empty->parent_path(), ec);
  const auto low = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
  const auto high = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  state.counters["tavik_cpu_ms"] = median(ours_cpu) * 1e3;
  state.counters["empty_c_cpu_ms"] = median(theirs_cpu) * 1e3;
  state.counters["cpu_ratio"] = median(cpu_ratio);
  state.counters["cpu_ratio_min"] = low(cpu_ratio);
  state.counters["cpu_ratio_max"] = high(cpu_ratio);
  state.counters["tavik_wall_ms"] = median(ours_wall) * 1e3;
  state.counters["empty_c_wall_ms"] = median(theirs_wall) * 1e3;
  state.counters["wall_ratio"] = median(wall_ratio);
  state.counters["wall_ratio_min"] = low(wall_ratio);
  state.counters["wall_ratio_max"] = high(wall_ratio);
}
BENCHMARK(BM_StartupVersionAgainstEmptyC)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
