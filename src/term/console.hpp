#pragma once
// The console back end on Linux: output to a terminal file descriptor through a buffer, the
// screen size from TIOCGWINSZ, the cursor position by asking the terminal, and the decoded input
// of the same terminal. The terminal object of the kit draws through it (`Backend`); the event
// loop polls it for input.
//
// Nothing here changes terminal modes: raw mode, the alternate screen and the rest are switched
// by terminal_restore.hpp and terminal_setup.hpp.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "term/backend.hpp"
#include "term/input_event.hpp"
#include "term/input_reader.hpp"

namespace tavik::term {

class Console final : public Backend {
 public:
  // `in_fd` is read for input, `out_fd` written for output (standard input and output for the
  // interface; a pty in tests). Neither is owned or closed. When `in_fd` is not a terminal (input
  // piped in), the controlling terminal (/dev/tty) is read instead. Fails when `out_fd` is not a
  // terminal: "standard output is not a terminal; run tavik in a terminal or use a headless mode"
  // names the fix.
  static Result<std::unique_ptr<Console>> open(int in_fd = 0, int out_fd = 1, InputReaderOptions options = {});
  // The same judgement without keeping anything open: for a command that must know before it
  // acts whether the interface it leads to can start at all.
  static Status output_usable(int out_fd = 1);
  static Status usable(int in_fd = 0, int out_fd = 1);

  // Output. `write` only buffers; `flush` writes the buffer whole, retrying on interruption and
  // on a full non-blocking descriptor.
  Status write(std::string_view bytes) override;
  Status flush() override;
  Result<Size> size() override;
  // Asks the terminal ("CSI 6n") and waits up to two seconds for the answer; input that arrives
  // meanwhile is kept for `poll_event`.
  Result<Position> cursor_position() override;

  // Input, from one thread.
  Result<bool> poll(std::chrono::milliseconds timeout) { return input_.poll(timeout); }
  Result<Event> read() { return input_.read(); }
  Result<std::optional<Event>> poll_event(std::chrono::milliseconds timeout) { return input_.poll_event(timeout); }

  // Asks whether the terminal speaks the kitty keyboard protocol: "CSI ? u" answered before the
  // device attributes ("CSI c", which every terminal answers) means yes.
  Result<bool> supports_keyboard_enhancement(std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The descriptor input is read from (and raw mode applies to).
  int input_fd() const { return in_fd_; }
  int output_fd() const { return out_fd_; }
  InputReader& input() { return input_; }

 private:
  Console(int in_fd, int out_fd, InputReaderOptions options);

  int in_fd_;
  int out_fd_;
  int owned_fd_ = -1;  // /dev/tty when opened here
  std::string out_;
  InputReader input_;
};

// Writes all of `bytes` to `fd`, waiting while a non-blocking descriptor is full.
Status write_all(int fd, std::string_view bytes);

}  // namespace tavik::term
