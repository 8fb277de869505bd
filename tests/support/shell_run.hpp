#pragma once
// Runs a shell command line and hands back what it printed, for tests that set up or inspect real
// repositories, real tmux servers and child processes. One reader, so every test reads a child's
// output whole whatever its length.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tavik::testing {

struct ShellRun {
  std::string out;
  int status = -1;  // as waitpid reports it; -1 when the shell could not be started
  bool succeeded() const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline ShellRun run_shell(const std::string& line) {
  ShellRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
  run.status = ::pclose(pipe);
  return run;
}

inline std::string shell_output(const std::string& line) { return run_shell(line).out; }

// The output without its trailing line ends: what `$(...)` would give.
inline std::string shell_value(const std::string& line) {
  std::string out = run_shell(line).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace tavik::testing
