// Start-up cost: from spawning `tavik --version` to reaping it. Output goes to /dev/null so the
// figure is the program's own start, run and exit, not the terminal's. The baseline spawns
// /bin/true the same way: the difference is what tavik itself costs on this machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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

}  // namespace
