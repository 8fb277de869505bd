#include "session/transcript_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <utility>

#include "platform/async/condition.hpp"
#include "platform/fs/append.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "session/paths.hpp"
#include "session/transcript_file.hpp"

namespace tavik::session {

namespace {

constexpr std::string_view kTarget = "tavik::session::transcript";

struct QueuedLine {
  std::string line;  // without its line feed
  TranscriptWriteWarning warning;
};

// Appends the lines in one write and asks the device to keep them; the flush is best effort, as
// a single append's is.
Status write_lines(const std::filesystem::path& projects_root, const std::string& working_dir,
                   const std::string& session_id, const std::vector<QueuedLine>& batch) {
  auto path = ensure_transcript_path(projects_root, working_dir, session_id);
  if (!path) return std::move(path).error();
  std::vector<std::string> lines;
  lines.reserve(batch.size());
  for (const auto& queued : batch) lines.push_back(queued.line);
  fs::AppendOptions options;
  options.mode = 0600;  // the conversation is the user's alone
  if (auto st = fs::append_lines(*path, lines, options); !st) return st;
  // Never blocks, whatever stands at the path now.
  fs::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.valid()) (void)::fdatasync(fd.get());
  return ok_status();
}

}  // namespace

struct TranscriptWriter::State {
  std::filesystem::path projects_root;
  std::string working_dir;
  std::string session_id;
  std::vector<QueuedLine> queued;
  // The batch handed to the pool, and whether its write has run: a runtime torn down before a
  // pool thread took the job drops it unrun.
  std::shared_ptr<const std::vector<QueuedLine>> in_flight;
  std::atomic<bool> in_flight_written{false};
  bool writing = false;
  async::Condition idle;

  // Only a runtime torn down before its writes ran (the process is ending) leaves lines unwritten:
  // a batch whose job the pool dropped before it started, and the lines queued behind it. They
  // are written here, in order, after any batch still under way, whose job holds the state.
  ~State() {
    const bool dropped = in_flight && !in_flight_written.load(std::memory_order_acquire);
    if (!dropped && queued.empty()) return;
    try {
      std::vector<QueuedLine> rest;
      if (dropped) rest = *in_flight;
      rest.insert(rest.end(), std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()));
      if (Status written = write_lines(projects_root, working_dir, session_id, rest); !written) {
        log::warn(kTarget, "tavik: failed to write the transcript's last lines",
                  {{"error", written.error().message()}, {"session_id", session_id}});
      }
    } catch (...) {
    }
  }
};

TranscriptWriter::TranscriptWriter(std::filesystem::path projects_root, std::string working_dir,
                                   std::string session_id)
    : state_(std::make_shared<State>()) {
  state_->projects_root = std::move(projects_root);
  state_->working_dir = std::move(working_dir);
  state_->session_id = std::move(session_id);
}

TranscriptEntry TranscriptWriter::append(const TranscriptEntry& entry, std::string warning) {
  TranscriptWriteWarning logged;
  logged.event = std::move(warning);
  return append(entry, std::move(logged));
}

TranscriptEntry TranscriptWriter::append(const TranscriptEntry& entry, TranscriptWriteWarning warning) {
  EncodedTranscriptLine encoded = encode_transcript_line(entry);
  encoded.line.pop_back();  // the append adds the line feed itself
  state_->queued.push_back(QueuedLine{std::move(encoded.line), std::move(warning)});
  if (!state_->writing) {
    state_->writing = true;
    async::spawn(drain(state_)).detach();
  }
  return std::move(encoded.entry);
}

async::Task<void> TranscriptWriter::drain(std::shared_ptr<State> state) {
  while (!state->queued.empty()) {
    auto batch = std::make_shared<const std::vector<QueuedLine>>(std::exchange(state->queued, {}));
    state->in_flight = batch;
    state->in_flight_written.store(false, std::memory_order_relaxed);
    Status written = co_await async::blocking([state, batch]() -> Status {
      Status st = [&]() -> Status {
        try {
          return write_lines(state->projects_root, state->working_dir, state->session_id, *batch);
        } catch (...) {
          return Error("failed to append to the transcript: " + exception_text(std::current_exception()));
        }
      }();
      state->in_flight_written.store(true, std::memory_order_release);
      return st;
    });
    if (!written) {
      for (const auto& queued : *batch) {
        const TranscriptWriteWarning& warning = queued.warning;
        if (warning.label) {
          log::warn(warning.target, warning.event,
                    {{"error", written.error().message()}, {"session_id", state->session_id},
                     {"label", *warning.label}});
        } else if (warning.iteration) {
          log::warn(warning.target, warning.event,
                    {{"error", written.error().message()},
                     {"session_id", state->session_id},
                     {"iteration", std::to_string(*warning.iteration)}});
        } else {
          log::warn(warning.target, warning.event,
                    {{"error", written.error().message()}, {"session_id", state->session_id}});
        }
      }
    }
  }
  state->in_flight.reset();
  state->writing = false;
  state->idle.notify_all();
}

async::Task<void> TranscriptWriter::settle() {
  for (;;) {
    const auto seen = state_->idle.epoch();
    if (!state_->writing) co_return;
    co_await state_->idle.wait(seen);
  }
}

}  // namespace tavik::session
