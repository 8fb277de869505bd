#pragma once
// A program run on a pseudo-terminal, for tests that drive an interactive program as a person
// at a terminal would: keys and pastes in, the raw bytes the program writes out, resizes, and
// the exit status. Every wait is bounded by a time-out; the destructor kills and reaps a child
// that is still running.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::testing {

struct PtyOptions {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  // Extra environment entries ("NAME=value"), added to (and overriding) the parent's.
  std::vector<std::string> env;
  // Names removed from the inherited environment.
  std::vector<std::string> unset_env;
  // When set, a cursor position query ("CSI 6n") written by the program is answered with this
  // position (0-based column, row), as a terminal would. Unset: queries go unanswered.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor_position;
};

class PtyProcess {
 public:
  // Starts `argv` (argv[0] a path, or a name looked up in PATH) on a new pty with TERM
  // xterm-256color unless `options.env` says otherwise.
  static Result<PtyProcess> spawn(const std::vector<std::string>& argv, PtyOptions options = {});

  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  PtyProcess(const PtyProcess&) = delete;
  ~PtyProcess();

  pid_t pid() const { return pid_; }

  // Bytes typed at the terminal.
  Status write(std::string_view bytes);
  // Text pasted into a terminal with bracketed paste on.
  Status paste(std::string_view text);

  // Reads what arrives within `timeout` (returns as soon as some bytes came); appends it to
  // `output()` and returns it.
  std::string read_some(std::chrono::milliseconds timeout);
  // Reads until `needle` occurs in the output at or after `from` (default: anywhere), or the
  // time-out passes. True when found.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0);
  // Reads until nothing more arrives for `quiet`, at most `timeout` in all.
  void drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
  // Everything the program wrote so far.
  const std::string& output() const { return output_; }

  // New size: TIOCSWINSZ on the pty, which sends SIGWINCH to the program.
  Status resize(std::uint16_t columns, std::uint16_t rows);

  // The terminal attributes as the program left them.
  Result<struct termios> attributes() const;

  Status signal(int sig);

  // The exit status once the program ended: its exit code, or 128 + the signal that killed it.
  // None when it is still running after `timeout`. Output is read meanwhile.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // True when it ended by a signal (valid after wait_exit returned a status).
  bool killed_by_signal() const { return signaled_; }

 private:
  PtyProcess(pid_t pid, int master, PtyOptions options) : pid_(pid), master_(master), options_(std::move(options)) {}
  void answer_queries(std::size_t from);

  pid_t pid_ = -1;
  int master_ = -1;
  PtyOptions options_;
  std::string output_;
  std::optional<int> status_;
  bool signaled_ = false;
};

}  // namespace tavik::testing
