#include "workflow/script_driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <variant>

#include "platform/async/abort_on_exit.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/condition.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/process/child.hpp"
#include "workflow-script/protocol.hpp"
#include "workflow/agent_calls.hpp"
#include "workflow/progress.hpp"
#include "platform/base/environment.hpp"

namespace tavik::workflow {

namespace proto = workflow_script::protocol;

namespace {

constexpr std::string_view kTarget = "workflow";
constexpr auto kAbortGrace = std::chrono::seconds(3);

// What the driver waits for: a line of the host, the host's end, a finished agent call, the stop.
struct HostLine {
  json::Value message;
};
struct HostEnded {
  std::string reason;
};
struct CallDone {
  std::uint64_t level = 0;  // the serial of the script level that made the call
  std::uint64_t id = 0;
  Settlement settlement;
};
struct StopRequested {};
struct AbortGraceOver {};
struct LogPaceOver {};
using Event = std::variant<HostLine, HostEnded, CallDone, StopRequested, AbortGraceOver, LogPaceOver>;

// Log lines go out to the run's watchers at most this many per step; past that only the newest
// line of each step goes out, when the step ends. What the run keeps of its log (KeptLog) is
// recorded in the task and returned with the result all the same: the pace only keeps a script
// that logs in a tight loop from flooding the front ends (and the queues before them, where a
// cancel would wait its turn).
constexpr auto kLogStep = std::chrono::milliseconds(100);
constexpr int kLogLinesPerStep = 200;

// One script evaluation: the run's script, or a nested workflow while it runs.
struct Level {
  std::uint64_t serial = 0;
  std::deque<PendingAgentCall> ready;
  std::deque<std::pair<std::uint64_t, Settlement>> done;
  std::uint64_t in_flight = 0;
  async::InterruptSignal stop;  // stops the workers this level started
  std::optional<std::string> nested_label;
  std::optional<std::string> nested_title;
  std::optional<std::string> previous_phase;
};

// Lines already buffered are handed on without a pause of their own, so a host that writes
// without end would keep the loop thread to itself: every few lines the reader lets the rest
// of the session (a cancel among it) run.
constexpr int kLinesBetweenYields = 64;

// The host's lines read but not yet handled. The reader stops at the limit, so a script that
// writes faster than its lines are handled waits on the full pipe instead of piling its lines up
// in tavik (and a stop is never queued behind them).
struct LineBacklog {
  static constexpr std::size_t kLimit = 256;
  std::size_t queued = 0;
  async::Condition drained;

  void handled() {
    if (queued > 0 && --queued == kLimit / 2) drained.notify_all();
  }
};

async::Task<void> read_host(process::ChildOutput out, async::Sender<Event> events,
                            std::shared_ptr<LineBacklog> backlog) {
  for (int lines = 1;; ++lines) {
    if (lines % kLinesBetweenYields == 0) co_await async::yield_now();
    for (;;) {
      const auto seen = backlog->drained.epoch();
      if (backlog->queued < LineBacklog::kLimit) break;
      co_await backlog->drained.wait(seen);
    }
    auto line = co_await out.read_line();
    if (!line) {
      events.send(HostEnded{line.error().message()});
      co_return;
    }
    if (!*line) {
      events.send(HostEnded{"the script host ended"});
      co_return;
    }
    auto parsed = json::parse(**line);
    if (!parsed || !parsed->is_object()) {
      events.send(HostEnded{"the script host sent a malformed line"});
      co_return;
    }
    ++backlog->queued;
    events.send(HostLine{std::move(*parsed)});
  }
}

async::Task<void> drain_stderr(process::ChildOutput err) {
  while (auto chunk = co_await err.read_some()) {
    log::debug(kTarget, "script host stderr", {{"text", *chunk}});
  }
}

async::Task<void> watch_stop(async::InterruptSignal interrupt, async::Sender<Event> events) {
  co_await interrupt.wait();
  events.send(StopRequested{});
}

async::Task<void> grace_timer(async::Sender<Event> events) {
  co_await async::sleep(kAbortGrace);
  events.send(AbortGraceOver{});
}

async::Task<void> log_pace_timer(async::Sender<Event> events) {
  co_await async::sleep(kLogStep);
  events.send(LogPaceOver{});
}

std::string text_member(const json::Value& v, const char* key) {
  if (auto it = v.find(key); it != v.end() && it->is_string()) return it->get<std::string>();
  return {};
}

json::Value error_reply(const std::string& message) { return json::Value{{"error", message}}; }

class Driver {
 public:
  Driver(SharedRunState state, process::ChildStdin in, async::Sender<Event> events)
      : state_(std::move(state)), in_(std::move(in)), events_(std::move(events)) {
    push_level();
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  // However the run ends (also when its caller stops waiting), no worker outlives it.
  ~Driver() { stop_all_workers(); }

  // Handles one event; the script's end once there is one.
  async::Task<std::optional<Result<json::Value>>> handle(Event event) {
    // A stop goes first: it must not wait behind the lines a busy script has already written.
    if (!stopping_ && state_->interrupt.is_raised()) co_await on_stop();
    if (auto* line = std::get_if<HostLine>(&event)) co_return co_await on_line(std::move(line->message));
    if (auto* ended = std::get_if<HostEnded>(&event)) {
      if (stopping_) co_return Result<json::Value>(Error(std::string(proto::kAborted)));
      // The host is where the run body runs: its end without an answer is the body's abnormal end.
      co_return Result<json::Value>(Error("Workflow runtime task failed: " + ended->reason));
    }
    if (auto* done = std::get_if<CallDone>(&event)) {
      co_await on_call_done(std::move(*done));
      co_return std::nullopt;
    }
    if (std::holds_alternative<StopRequested>(event)) {
      co_await on_stop();
      co_return std::nullopt;
    }
    if (std::holds_alternative<LogPaceOver>(event)) {
      pace_armed_ = false;
      flush_held_log();
      co_return std::nullopt;
    }
    // The host did not end after the abort: the caller kills it.
    co_return Result<json::Value>(Error(std::string(proto::kAborted)));
  }

  async::Task<void> start(const json::Value& message) { co_await send(message); }

  // Every worker of every level stops: the script has ended. A worker left to run on would go on
  // spending tokens and changing files for a value nothing can read any more, with no task of
  // the run left to show it or to stop it.
  void stop_all_workers() {
    for (auto& level : levels_) level.stop.raise();
  }

 private:
  void push_level() {
    Level level;
    level.serial = next_serial_++;
    levels_.push_back(std::move(level));
  }

  async::Task<void> send(const json::Value& message) {
    auto written = co_await in_.write_all(proto::encode_line(message));
    if (!written) log::debug(kTarget, "script host write failed", {{"error", written.error().message()}});
  }

  async::Task<std::optional<Result<json::Value>>> on_line(json::Value message) {
    const std::string t = text_member(message, "t");
    // A held log line goes out before anything that came after it.
    if (t != proto::kLog) flush_held_log();
    if (t == proto::kDone) {
      co_return Result<json::Value>(message.contains("value") ? message["value"] : json::Value(nullptr));
    }
    if (t == proto::kFailed) co_return Result<json::Value>(Error(text_member(message, "error")));
    if (stopping_) {
      // Whatever it asks now, the answer is the stop.
      if (t != proto::kLog && t != proto::kPhaseExit) {
        const std::string stopped(proto::kAborted);
        co_await send({{"error", stopped}, {"fail", stopped}});
      }
      co_return std::nullopt;
    }
    if (t == proto::kAgent) {
      co_await send(on_agent(message));
    } else if (t == proto::kBudget) {
      RunState& s = *state_;
      co_await send({{"total", s.token_budget ? json::Value(*s.token_budget) : json::Value(nullptr)},
                     {"spent", s.tokens_spent}});
    } else if (t == proto::kPhaseEnter) {
      auto previous = enter_phase(text_member(message, "title"));
      co_await send({{"previous", previous ? json::Value(*previous) : json::Value(nullptr)}});
    } else if (t == proto::kPhaseExit) {
      std::optional<std::string> previous;
      if (auto it = message.find("previous"); it != message.end() && it->is_string()) previous = it->get<std::string>();
      exit_phase(text_member(message, "title"), previous, message.value("ok", false));
    } else if (t == proto::kLog) {
      std::string text = text_member(message, "message");
      // A line past the kept head is shown live but not held in the task's progress. The task
      // is copied whole by every snapshot, and the interface takes snapshots of every task
      // several times a frame: a script may log up to the host's log limit (100,000 lines), and
      // copying that many entries several times a frame takes far longer than a frame, so the
      // interface would stop keeping up for the rest of the session. The same list is the run's progress record,
      // stored with the conversation in one row per run; held whole it would put the whole log
      // there too.
      const bool kept = state_->logs.add(text);
      on_log(LogProgress{std::move(text)}, kept);
    } else if (t == proto::kNested) {
      co_await send(on_nested(message));
    } else if (t == proto::kNestedEnd) {
      co_await send(on_nested_end(message));
    } else if (t == proto::kWait) {
      for (const auto& c : message.value("calls", json::Value::array())) {
        PendingAgentCall call;
        call.id = c.value("id", std::uint64_t{0});
        call.key = text_member(c, "key");
        call.prompt = text_member(c, "prompt");
        call.options = c.contains("options") ? c["options"] : json::Value(nullptr);
        call.call_number = c.value("call_number", std::uint64_t{0});
        levels_.back().ready.push_back(std::move(call));
      }
      waiting_ = true;
      co_await progress();
    } else {
      co_await send(error_reply("unknown request `" + t + "`"));
    }
    co_return std::nullopt;
  }

  json::Value on_agent(const json::Value& message) {
    const json::Value options = message.contains("options") ? message["options"] : json::Value(nullptr);
    auto counted = count_agent_call(*state_, text_member(message, "prompt"), options);
    if (!counted) return error_reply(counted.error().message());
    return {{"key", counted->key}, {"call_number", counted->call_number}};
  }

  std::optional<std::string> enter_phase(std::string title) {
    std::optional<std::string> previous = state_->current_phase;
    state_->current_phase = title;
    send_workflow_progress(state_->registry.get(), state_->task_id, state_->context,
                           PhaseProgress{std::move(title), "start"});
    return previous;
  }

  void exit_phase(std::string title, std::optional<std::string> previous, bool ok) {
    state_->current_phase = std::move(previous);
    send_workflow_progress(state_->registry.get(), state_->task_id, state_->context,
                           PhaseProgress{std::move(title), ok ? "completed" : "error"});
  }

  json::Value on_nested(const json::Value& message) {
    RunState& s = *state_;
    if (s.nesting_depth != 0) return error_reply("Nested workflow depth exceeded");
    std::string label;
    std::string script;
    if (message.contains("path")) {
      std::filesystem::path path(text_member(message, "path"));
      if (!path.is_absolute()) path = s.paths.working_dir / path;
      label = fs::path_display(path);
      // A run under a restricting tool policy reads nested scripts only where it may read its own.
      if (s.context.tool_policy && !within_workflow_dirs(path, s.paths)) {
        return error_reply(std::string(kRestrictedScriptPath));
      }
      if (s.read_check) {
        if (auto refused = s.read_check(path)) return error_reply("Failed to read nested workflow at " + label + ": " + *refused);
      }
      auto text = fs::read_file(path);
      if (!text) return error_reply("Failed to read nested workflow at " + label + ": " + read_error_reason(text.error(), path));
      script = std::move(*text);
    } else {
      label = text_member(message, "name");
      const WorkflowScript* entry = find_in_library(s.library, label);
      if (!entry) return error_reply("Workflow \"" + label + "\" not found");
      script = entry->script;
    }
    auto parsed = parse_meta(script);
    if (!parsed) return error_reply(parsed.error().message());
    const std::string title = "\u25B8 " + parsed->meta.name;
    auto previous = enter_phase(title);
    ++s.nesting_depth;
    push_level();
    Level& level = levels_.back();
    level.nested_label = label;
    level.nested_title = title;
    level.previous_phase = std::move(previous);
    return {{"body", std::move(parsed->body)}, {"args", message.contains("args") ? message["args"] : json::Value(nullptr)}};
  }

  json::Value on_nested_end(const json::Value& message) {
    if (levels_.size() < 2) return error_reply("no nested workflow is running");
    Level level = std::move(levels_.back());
    levels_.pop_back();
    // Calls the nested script left behind are not waited for, and stopped for the same reason as
    // a finished run's (stop_all_workers).
    level.stop.raise();
    RunState& s = *state_;
    if (s.nesting_depth > 0) --s.nesting_depth;
    std::optional<std::string> error;
    if (auto it = message.find("error"); it != message.end() && it->is_string()) error = it->get<std::string>();
    exit_phase(level.nested_title.value_or(""), level.previous_phase, !error);
    if (error) return error_reply("Nested workflow " + level.nested_label.value_or("") + " failed: " + *error);
    return json::Value::object();
  }

  // The answer to a waiting script, when there is one to give: replays and completions settle
  // calls, a start failure or an agent error ends the script, nothing in flight means it cannot
  // settle.
  async::Task<void> progress() {
    if (!waiting_) co_return;
    Level& level = levels_.back();
    json::Value settle = json::Value::array();
    std::optional<std::string> failure;
    while (!level.ready.empty()) {
      PendingAgentCall& call = level.ready.front();
      if (state_->resume_results.contains(call.key)) {
        settle.push_back({{"id", call.id}, {"value", replay_agent_call(*state_, call)}});
        level.ready.pop_front();
        continue;
      }
      if (level.in_flight >= limit_) break;
      const std::uint64_t serial = level.serial;
      const std::uint64_t id = call.id;
      auto started = start_agent_call(state_, std::move(call), level.stop,
                                      [events = events_, serial, id](Settlement settlement) {
                                        events.send(CallDone{serial, id, std::move(settlement)});
                                      });
      level.ready.pop_front();
      if (!started) {
        failure = started.error().message();
        break;
      }
      ++level.in_flight;
    }
    if (failure) {
      waiting_ = false;
      co_await send({{"fail", *failure}});
      co_return;
    }
    if (!settle.empty()) {
      waiting_ = false;
      co_await send({{"settle", std::move(settle)}});
      co_return;
    }
    if (!level.done.empty()) {
      auto [id, settlement] = std::move(level.done.front());
      level.done.pop_front();
      waiting_ = false;
      if (!settlement) {
        co_await send({{"fail", settlement.error().message()}});
      } else {
        json::Value list = json::Value::array();
        list.push_back(json::Value{{"id", id}, {"value", std::move(*settlement)}});
        co_await send({{"settle", std::move(list)}});
      }
      co_return;
    }
    if (level.in_flight == 0) {
      waiting_ = false;
      co_await send({{"fail", "Workflow promise did not settle"}});
    }
  }

  async::Task<void> on_call_done(CallDone done) {
    for (auto& level : levels_) {
      if (level.serial != done.level) continue;
      if (level.in_flight > 0) --level.in_flight;
      level.done.emplace_back(done.id, std::move(done.settlement));
      if (&level == &levels_.back()) co_await progress();
      co_return;
    }
    // The level that made the call has ended: its value is not wanted.
  }

  void on_log(LogProgress update, bool kept) {
    RecordedProgress recorded = record_workflow_progress_of_run(state_->registry.get(), state_->task_id, update, kept);
    const auto now = std::chrono::steady_clock::now();
    if (now - step_started_ >= kLogStep) {
      step_started_ = now;
      sent_in_step_ = 0;
      flush_held_log();
    }
    if (sent_in_step_ < kLogLinesPerStep) {
      ++sent_in_step_;
      emit_workflow_progress(state_->context, update, recorded);
      return;
    }
    held_log_.emplace(std::move(update), std::move(recorded));
    if (!pace_armed_) {
      pace_armed_ = true;
      async::spawn(log_pace_timer(events_));
    }
  }

 public:
  // The newest log line held back by the pace, if any, goes out now.
  void flush_held_log() {
    if (!held_log_) return;
    auto [update, recorded] = std::move(*held_log_);
    held_log_.reset();
    ++sent_in_step_;
    emit_workflow_progress(state_->context, update, recorded);
  }

 private:
  async::Task<void> on_stop() {
    if (stopping_) co_return;
    stopping_ = true;
    stop_all_workers();
    co_await send({{"t", proto::kAbort}});
    if (waiting_) {
      waiting_ = false;
      const std::string stopped(proto::kAborted);
      co_await send({{"error", stopped}, {"fail", stopped}});
    }
    async::spawn(grace_timer(events_));
  }

  SharedRunState state_;
  process::ChildStdin in_;
  async::Sender<Event> events_;
  std::vector<Level> levels_;
  std::uint64_t next_serial_ = 0;
  std::size_t limit_ = agent_concurrency_limit();
  bool waiting_ = false;  // the host waits for the answer to its `wait`
  bool stopping_ = false;
  std::chrono::steady_clock::time_point step_started_{};
  int sent_in_step_ = 0;
  std::optional<std::pair<LogProgress, RecordedProgress>> held_log_;
  bool pace_armed_ = false;
};

}  // namespace

std::size_t agent_concurrency_limit() {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  const long usable = static_cast<long>(cores) - 2;
  return static_cast<std::size_t>(std::clamp(usable, 1L, 16L));
}

namespace {

constexpr const char* kHostName = "tavik-workflow";

bool executable_file(const std::filesystem::path& candidate) {
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
}

// An empty or relative PATH entry names the current directory, which the project being worked on
// controls: a `tavik-workflow` there must never become the script host.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list) {
  while (true) {
    const std::size_t colon = path_list.find(':');
    const std::string_view dir = path_list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

}  // namespace

Result<std::filesystem::path> find_script_host(const std::optional<std::string>& configured,
                                               const std::optional<std::filesystem::path>& self,
                                               const std::optional<std::string>& path_list) {
  if (configured && !configured->empty()) {
    if (configured->find('/') == std::string::npos) {
      if (auto found = find_on_path(*configured, path_list.value_or(""))) return *found;
      return Error("TAVIK_WORKFLOW_HOST names `" + *configured +
                   "`, which is not an executable file on the PATH; give its full path or unset it");
    }
    if (executable_file(*configured)) return std::filesystem::path(*configured);
    return Error("TAVIK_WORKFLOW_HOST names `" + *configured +
                 "`, which is not an executable file; point it at the `tavik-workflow` program or unset it");
  }
  if (self) {
    std::filesystem::path beside = self->parent_path() / kHostName;
    if (executable_file(beside)) return beside;
  }
  if (auto found = find_on_path(kHostName, path_list.value_or(""))) return *found;
  std::string where = self ? "beside " + self->string() + " nor " : std::string();
  return Error("the workflow script host `tavik-workflow` was found neither " + where +
               "on the PATH; install it beside tavik or set TAVIK_WORKFLOW_HOST to its path");
}

Result<std::filesystem::path> script_host_program() {
  std::optional<std::filesystem::path> self;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) self = std::move(exe);
  return find_script_host(env::get("TAVIK_WORKFLOW_HOST"), self, env::get("PATH"));
}

std::uint64_t default_script_memory_bytes() {
  constexpr std::uint64_t kDefault = std::uint64_t{1} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kDefault;
  return std::min(kDefault, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4);
}

namespace {

constexpr std::uint64_t kMinMemoryMb = 64;
constexpr std::uint64_t kMaxMemoryMb = 1 << 20;
constexpr std::uint64_t kMinRunTimeMs = 100;
constexpr std::uint64_t kMaxRunTimeMs = 24ull * 60 * 60 * 1000;

Result<std::uint64_t> whole_number(std::string_view variable, const char* value, std::uint64_t low,
                                   std::uint64_t high, std::string_view unit) {
  const std::string_view text(value);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) {
    return Error(std::string(variable) + " must be a whole number of " + std::string(unit) + " from " +
                 std::to_string(low) + " to " + std::to_string(high) + "; got \"" + std::string(text) +
                 "\". Change or unset it and run the workflow again.");
  }
  return n;
}

}  // namespace

Result<ScriptLimits> script_limits(const char* memory_mb, const char* run_time_ms) {
  ScriptLimits limits{default_script_memory_bytes(), kDefaultScriptRunTimeMs};
  if (memory_mb && *memory_mb) {
    auto mb = whole_number(proto::kMemoryLimitVariable, memory_mb, kMinMemoryMb, kMaxMemoryMb, "megabytes");
    if (!mb) return std::move(mb).error();
    limits.memory_bytes = *mb << 20;
  }
  if (run_time_ms && *run_time_ms) {
    auto ms = whole_number(proto::kTimeLimitVariable, run_time_ms, kMinRunTimeMs, kMaxRunTimeMs, "milliseconds");
    if (!ms) return std::move(ms).error();
    limits.run_time_ms = *ms;
  }
  return limits;
}

Result<ScriptLimits> script_limits_from_environment() {
  const std::optional<std::string> memory_mb = env::get(proto::kMemoryLimitVariable);
  const std::optional<std::string> run_time_ms = env::get(proto::kTimeLimitVariable);
  return script_limits(memory_mb ? memory_mb->c_str() : nullptr, run_time_ms ? run_time_ms->c_str() : nullptr);
}

async::Task<Result<json::Value>> run_workflow_script(SharedRunState state, std::string body, json::Value args) {
  auto limits = script_limits_from_environment();
  if (!limits) co_return std::move(limits).error();
  process::Command command;
  if (state->host_program.empty()) {
    auto host = script_host_program();
    if (!host) co_return Error("Workflow script host could not start: " + host.error().message());
    command.program = host->string();
  } else {
    command.program = state->host_program.string();
  }
  if (state->paths.working_dir.empty() == false) command.cwd = state->paths.working_dir;
  auto spawned = co_await process::Child::spawn(std::move(command));
  if (!spawned) co_return Error("Workflow script host could not start: " + spawned.error().message());
  process::Child child = std::move(*spawned);
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  if (!in || !out) co_return Error("Workflow script host could not start: no pipes");

  auto [events, inbox] = async::channel<Event>();
  async::AbortOnExit helpers;
  auto backlog = std::make_shared<LineBacklog>();
  helpers.handles.push_back(async::spawn(read_host(std::move(*out), events, backlog)).abort_handle());
  if (err) helpers.handles.push_back(async::spawn(drain_stderr(std::move(*err))).abort_handle());
  helpers.handles.push_back(async::spawn(watch_stop(state->interrupt, events)).abort_handle());

  Driver driver(state, std::move(*in), events);
  co_await driver.start({{"t", proto::kStart},
                         {"body", std::move(body)},
                         {"args", std::move(args)},
                         {"limits", {{"memory_bytes", limits->memory_bytes}, {"run_time_ms", limits->run_time_ms}}}});
  std::optional<Result<json::Value>> outcome;
  while (!outcome) {
    auto event = co_await inbox.recv();
    if (!event) {
      outcome = Result<json::Value>(Error("workflow script host event channel closed"));
      break;
    }
    if (std::holds_alternative<HostLine>(*event)) backlog->handled();
    outcome = co_await driver.handle(std::move(*event));
  }
  // Calls still queued are dropped; workers still running stop with the script.
  driver.stop_all_workers();
  driver.flush_held_log();
  if (child.try_wait() == std::nullopt) co_await child.terminate(std::chrono::milliseconds(500));
  co_return std::move(*outcome);
}

}  // namespace tavik::workflow
