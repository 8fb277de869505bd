#pragma once
// The live view of a running command's output, coalesced.
//
// A command can print millions of lines a second; one progress event per line flooded an editor
// with hundreds of thousands of notifications and held gigabytes in the queues on the way. Here
// each stream's output gathers until a step of time has passed since the last event, and then goes
// out as one event of the lines that came since. A watcher shows the newest output, so of a burst
// only the last `keep_bytes` are kept, headed by a line saying how many lines were left out; the
// whole output still reaches the capture and the tool's result.
//
// A line that never ends is cut at `keep_bytes`. Lines are decoded as the shell runner's lines are:
// "\r\n" ends a line like "\n", invalid UTF-8 becomes U+FFFD.
//
// Not thread-safe: everything runs on the loop thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/async/channel.hpp"
#include "tool/services.hpp"

namespace tavik::tools_core {

class OutputProgress {
 public:
  using Clock = std::chrono::steady_clock;

  OutputProgress(async::Sender<tool::ToolProgressEvent> progress, Clock::duration step, std::size_t keep_bytes);

  // Takes a chunk of one stream ("stdout" or "stderr"); sends what is pending when the step has
  // passed since the last event.
  void add(bool is_stdout, std::string_view chunk, Clock::time_point now = Clock::now());

  // Sends the complete lines pending, if any; `finished` sends an unfinished last line too.
  void flush(bool finished = false, Clock::time_point now = Clock::now());

  Clock::duration step() const { return step_; }

 private:
  struct Pending {
    std::string bytes;              // the newest output not yet sent
    std::uint64_t skipped_lines = 0;  // lines dropped from the front since the last event
  };
  void trim(Pending& pending);
  void send(Pending& pending, const char* kind, bool finished);

  async::Sender<tool::ToolProgressEvent> progress_;
  Clock::duration step_;
  std::size_t keep_bytes_;
  Pending out_;
  Pending err_;
  Clock::time_point last_sent_{};
};

}  // namespace tavik::tools_core
