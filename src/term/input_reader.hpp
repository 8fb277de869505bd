#pragma once
// Reads terminal input from a file descriptor and hands out decoded events, polled with a
// time-out from one thread. Never blocks longer than the time-out asked for: the event loop
// polls with 0 before each frame and with a few milliseconds between frames.
//
// Resizes arrive as events too: a SIGWINCH handler (installed once per process) writes one byte
// to a self-pipe that the poll watches, and the reader then reads the new size with TIOCGWINSZ.
//
// A lone ESC is the Esc key when nothing follows it within `escape_timeout`. A sequence cut
// further in (an arrow key's bytes split by a slow link) waits `sequence_timeout` for its rest
// before it is dropped. A bracketed paste whose end marker does not come within `paste_timeout`
// of its last byte is delivered as it stands (a terminal that lost the marker must not swallow
// every later key into the paste).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/base/error.hpp"
#include "term/input_decoder.hpp"
#include "term/input_event.hpp"

namespace tavik::term {

struct InputReaderOptions {
  std::chrono::milliseconds escape_timeout{50};
  std::chrono::milliseconds sequence_timeout{500};
  std::chrono::milliseconds paste_timeout{1000};
  // Deliver ResizeEvent on SIGWINCH (installs the process-wide handler).
  bool watch_resize = true;
};

class InputReader {
 public:
  using Clock = std::chrono::steady_clock;

  // `fd` is the terminal's input (standard input or a pty); the reader does not own it and
  // never changes its flags (it is shared with the shell). `size_fd` is asked for the size on
  // SIGWINCH (usually the output descriptor; -1: `fd`).
  explicit InputReader(int fd, int size_fd = -1, InputReaderOptions options = {});
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Waits up to `timeout` for an event; true when one is ready for `read`. An end of input or a
  // read error is an error ("the terminal closed its input").
  Result<bool> poll(std::chrono::milliseconds timeout);

  // The next event, waiting for it as long as it takes.
  Result<Event> read();

  // `poll` then `read` in one call: the event, or none when the time-out passed first.
  Result<std::optional<Event>> poll_event(std::chrono::milliseconds timeout);

  // Waits up to `timeout` for a reply to a query written by the caller (cursor position,
  // keyboard flags, device attributes). Input events read meanwhile are kept, in order, for
  // `poll`/`read`. `accept` picks the wanted reply; other replies are dropped.
  template <class Accept>
  Result<std::optional<TerminalReply>> wait_reply(std::chrono::milliseconds timeout, Accept accept) {
    auto deadline = Clock::now() + timeout;
    while (true) {
      while (auto r = decoder_.next_reply()) {
        if (accept(*r)) return std::optional<TerminalReply>(*r);
      }
      auto now = Clock::now();
      if (now >= deadline) return std::optional<TerminalReply>();
      auto st =
          pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
      if (!st) return st.error();
    }
  }

  InputDecoder& decoder() { return decoder_; }

 private:
  // Reads whatever arrives within `timeout` (at least one poll) into the decoder and the ready
  // queue; resolves a held escape when its time-out passed.
  Status pump(std::chrono::milliseconds timeout);
  void drain_decoder();
  void queue_resize();

  int fd_;
  int size_fd_;
  InputReaderOptions options_;
  InputDecoder decoder_;
  std::deque<Event> ready_;
  Clock::time_point last_byte_at_{};
  bool closed_ = false;
};

// The process-wide SIGWINCH self-pipe: its read end, created and the handler installed on the
// first call (-1 when that failed).
int resize_signal_fd();

}  // namespace tavik::term
