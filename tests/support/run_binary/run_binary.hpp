#pragma once
// Runs a program with arguments, environment changes, a working directory and standard input,
// and captures standard output, standard error and how it ended. The child gets a process group
// of its own; on time-out the whole group is killed (SIGKILL) and the result says so.
//
//   auto r = tavik::test::run_binary(TAVIK_BINARY_PATH, {.args = {"--version"}});
//   EXPECT_EQ(r.exit_code, 0);

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavik::test {

struct RunOptions {
  std::vector<std::string> args;           // without the program name
  std::map<std::string, std::string> env;  // set (override) these
  std::vector<std::string> unset_env;      // remove these
  bool clear_env = false;                  // start from an empty environment
  std::optional<std::string> cwd;          // working directory of the child
  std::string stdin_data;                  // written, then stdin is closed
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct RunResult {
  int exit_code = -1;  // exit status when it exited normally, else -1
  int signal = 0;      // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
  std::string error;  // non-empty when the child could not be started
};

RunResult run_binary(const std::string& program, const RunOptions& options = {});

}  // namespace tavik::test
