#include "tui/runner/shell_mode.hpp"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"
#include "session/session_registry.hpp"
#include "session/transcript_file.hpp"
#include "tools-core/bash_tool.hpp"
#include "tui/runner/transcript_replay.hpp"

namespace tavik::tui::runner {

// What the command wrote so far and how it ended, shared between the runtime's loop thread (which
// runs it) and the interface's thread (which shows it).
struct ShellCommandProgress {
  std::mutex mutex;
  std::string out;
  std::string err;
  bool changed = false;
  bool ended = false;
  std::optional<process::Outcome> outcome;
  std::optional<std::string> failure;  // it could not be started
};

namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::shell_mode";

// What the model is given of a stream: its first and last halves of this many bytes. The shown
// output follows the same cap, so the row is what the model reads.
constexpr std::size_t kStreamCap = 32u << 10;

// Of output still streaming, the row shows the newest this many bytes.
constexpr std::size_t kLiveKeep = 16u << 10;

// A stream cut to the cap, cut at line breaks where they lie near the cut, and valid UTF-8.
std::string capped(std::string_view bytes, std::uint64_t dropped_before = 0) {
  std::string out;
  if (bytes.size() <= kStreamCap && dropped_before == 0) {
    out = text::to_valid_utf8(bytes);
  } else {
    const std::size_t half = kStreamCap / 2;
    std::string_view head = bytes.substr(0, std::min(half, bytes.size()));
    std::string_view tail = bytes.size() > half ? bytes.substr(std::max(half, bytes.size() - half)) : std::string_view();
    const std::uint64_t dropped = dropped_before + (bytes.size() - head.size() - tail.size());
    out = text::to_valid_utf8(head);
    if (!out.ends_with('\n')) out += '\n';
    out += "[... " + std::to_string(dropped) + " bytes of output omitted ...]\n";
    out += text::to_valid_utf8(tail);
  }
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

std::string captured_text(const process::Captured& c) {
  if (!c.truncated) return capped(c.bytes);
  return capped(std::string(c.head()) + std::string(c.tail()), c.dropped);
}

json::Value user_content(std::string text) {
  json::Value block = json::Value::object();
  block["text"] = std::move(text);
  block["type"] = "text";
  json::Value content = json::Value::array();
  content.push_back(std::move(block));
  json::Value message = json::Value::object();
  message["content"] = std::move(content);
  message["role"] = "user";
  json::Value entry = json::Value::object();
  entry["message"] = std::move(message);
  return entry;
}

std::string new_row_id(std::string_view text) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return session::generate_entry_uuid("user", json::Value(std::string(text)),
                                      static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos));
}

session::TranscriptEntry user_row(const std::string& id, std::string text) {
  session::TranscriptEntry e = session::TranscriptEntry::make("user", user_content(std::move(text)));
  e.uuid = id;
  return e;
}

// The row as the interface draws it: read back through the same road a stored session takes,
// so that the live row is the one `--continue` shows.
void show_row(App& app, session::TranscriptEntry entry) {
  TranscriptState scratch;
  replay_transcript(scratch, std::vector<session::TranscriptEntry>{session::stamp_transcript_entry(entry)});
  for (Message& m : scratch.entries) state::push_entry(app.transcript, std::move(m));
  app.transcript_follow = true;
}

// The newest part of a stream still coming, from a line start.
std::string live_tail(const std::string& bytes) {
  if (bytes.size() <= kLiveKeep) return text::to_valid_utf8(bytes);
  std::string_view tail = std::string_view(bytes).substr(bytes.size() - kLiveKeep);
  if (const auto nl = tail.find('\n'); nl != std::string_view::npos) tail.remove_prefix(nl + 1);
  return "[... earlier output not shown ...]\n" + text::to_valid_utf8(tail);
}

void trim_front(std::string& bytes) {
  // Far more than is shown is kept only until the next chunk: the front is of no use any more.
  if (bytes.size() > 4 * kLiveKeep) bytes.erase(0, bytes.size() - 2 * kLiveKeep);
}

async::Task<void> run_command(std::shared_ptr<ShellCommandProgress> progress, std::string command,
                              std::filesystem::path cwd, async::InterruptSignal stop) {
  process::Command c;
  c.program = tools_core::shell_program();
  c.args = {"-c", std::move(command)};
  if (!cwd.empty()) c.cwd = std::move(cwd);
  c.interrupt = stop;
  c.output_cap = kStreamCap;
  c.on_output = [progress](process::Stream stream, std::string_view chunk) {
    std::lock_guard lock(progress->mutex);
    std::string& to = stream == process::Stream::out ? progress->out : progress->err;
    to.append(chunk);
    trim_front(to);
    progress->changed = true;
  };
  auto ran = co_await process::run(std::move(c));
  std::lock_guard lock(progress->mutex);
  if (ran.ok()) {
    progress->outcome = std::move(ran).value();
  } else {
    progress->failure = ran.error().message();
  }
  progress->ended = true;
  progress->changed = true;
}

// What the output row says of how the command ended, after its own error output.
std::string ending_note(const ShellCommandProgress& p) {
  if (p.failure) return *p.failure;
  if (!p.outcome) return {};
  if (p.outcome->cancelled) return "[Command stopped by the user]";
  if (p.outcome->timed_out) return "[Command timed out]";
  // Its -1 would pass for the command's own exit code, and its output may stop short.
  if (p.outcome->wait_error) return "[Could not read the command's result: " + *p.outcome->wait_error + "]";
  if (p.outcome->status != 0) return "[Exit code " + std::to_string(p.outcome->status) + "]";
  return {};
}

std::string joined_note(std::string err, const std::string& note) {
  if (note.empty()) return err;
  if (!err.empty()) err += '\n';
  return err + note;
}

// Appends both rows to the stored session (the file and the session's own copy, which the next
// turn reads), after the last row it holds.
Status store_rows(const local_session::LocalEngineSession& session, std::vector<session::TranscriptEntry> rows) {
  if (!session.registry) return Error("the session is not open");
  std::optional<std::string> parent;
  if (auto held = session.registry->transcript(session.session_id); held && !held->empty()) {
    if (auto last = held->back().uuid()) parent = std::string(*last);
  }
  std::vector<session::TranscriptEntry> written;
  for (auto& row : rows) {
    row.parent_uuid = parent;
    auto appended = session::append_transcript_entry(session.projects_dir, session.cwd, session.session_id, row);
    if (!appended) return appended.error();
    parent = appended->uuid;
    written.push_back(std::move(appended).value());
  }
  session.registry->append_transcript_entries(session.session_id, std::move(written));
  return {};
}

}  // namespace

std::optional<std::string> shell_command_of(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.starts_with('!')) t.remove_prefix(1);
  t = text::trim(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string queued_shell_text(std::string_view command) { return "!" + std::string(command); }

bool is_queued_shell_command(std::string_view text) { return text.starts_with('!'); }

std::string shell_input_text(std::string_view command) {
  return "<bash-input>" + text::to_valid_utf8(command) + "</bash-input>";
}

std::string shell_output_text(std::string_view stdout_text, std::string_view stderr_text) {
  return "<bash-stdout>" + std::string(stdout_text) + "</bash-stdout><bash-stderr>" + std::string(stderr_text) +
         "</bash-stderr>";
}

std::optional<ShellCommandRun> start_shell_command(App& app, const local_session::LocalEngineSession& session,
                                                   const async::LoopHandle& runtime, std::string command) {
  ShellCommandRun run;
  run.command = std::move(command);
  const std::string input = shell_input_text(run.command);
  run.input_id = new_row_id(input);
  run.output_id = new_row_id(input + "output");
  run.progress = std::make_shared<ShellCommandProgress>();
  const std::size_t before = app.transcript.entries.size();
  const std::filesystem::path cwd = session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir;
  auto started = runtime.spawn(run_command(run.progress, run.command, cwd, run.stop));
  if (!started.valid()) {
    app::push_shown_error(app, "Could not run the command: the runtime has stopped; restart tavik.");
    return std::nullopt;
  }
  show_row(app, user_row(run.input_id, input));
  run.marks = TurnCommitMarks::around_prompt(before, app.transcript.entries.size());
  log::info(kTarget, "tavik-cli: shell command started", {{"command", run.command}});
  return run;
}

bool poll_shell_command(App& app, const local_session::LocalEngineSession& session, ShellCommandRun& run) {
  ShellCommandProgress& p = *run.progress;
  std::unique_lock lock(p.mutex);
  if (!p.changed) return false;
  p.changed = false;
  if (!p.ended) {
    std::string out = live_tail(p.out), err = live_tail(p.err);
    lock.unlock();
    show_row(app, user_row(run.output_id, shell_output_text(out, err)));
    return false;
  }
  std::string out, err;
  if (p.outcome) {
    out = captured_text(p.outcome->out);
    err = captured_text(p.outcome->err);
  }
  err = joined_note(std::move(err), ending_note(p));
  lock.unlock();
  session::TranscriptEntry input = user_row(run.input_id, shell_input_text(run.command));
  session::TranscriptEntry output = user_row(run.output_id, shell_output_text(out, err));
  show_row(app, output);
  if (Status st = store_rows(session, {std::move(input), std::move(output)}); !st) {
    log::warn(kTarget, "tavik-cli: shell command not stored", {{"error", st.error().message()}});
    app::push_shown_error(app, "The command's output could not be saved in the session, so the model will not see it: " +
                                   st.error().message());
  }
  log::info(kTarget, "tavik-cli: shell command ended", {{"command", run.command}});
  return true;
}

void stop_shell_command(ShellCommandRun& run) { run.stop.raise(); }

}  // namespace tavik::tui::runner
