#include "tui/runner/teammate_panes.hpp"

#include <unistd.h>

#include <cstdlib>
#include <future>

#include "platform/process/process.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kBackendType = "tmux";
constexpr std::string_view kSwarmTarget = "verado-swarm:swarm-view";
constexpr std::string_view kHiddenSession = "verado-hidden";

bool applies(std::string_view pane_id, const std::optional<std::string>& backend_type) {
  return backend_type && *backend_type == kBackendType && !pane_id.empty();
}

}  // namespace

std::string swarm_server_name(long pid) { return "verado-swarm-" + std::to_string(pid); }

bool inside_tmux(const std::optional<std::string>& tmux_variable) {
  return tmux_variable && text::is_valid_utf8(*tmux_variable) && !text::is_blank(*tmux_variable);
}

TmuxCommandLine tmux_command_line(const std::vector<std::string>& args, bool through_wsl) {
  TmuxCommandLine line;
  if (!through_wsl) {
    line.program = "tmux";
    line.args = args;
    return line;
  }
  line.program = "wsl";
  line.args = {"-e", "tmux"};
  line.args.insert(line.args.end(), args.begin(), args.end());
  line.env = {{"WSL_UTF8", "1"}};
  return line;
}

TmuxRunner tmux_runner_on(async::LoopHandle loop) {
  return [loop](const std::vector<std::string>& args) -> Result<TmuxRun> {
    using Ran = Result<TmuxRun>;
    auto promise = std::make_shared<std::promise<Ran>>();
    auto done = promise->get_future();
    auto run = [](std::shared_ptr<std::promise<Ran>> out, std::vector<std::string> argv) -> async::Task<void> {
#if defined(_WIN32)
      constexpr bool kThroughWsl = true;
#else
      constexpr bool kThroughWsl = false;
#endif
      TmuxCommandLine line = tmux_command_line(argv, kThroughWsl);
      process::Command command;
      command.program = std::move(line.program);
      command.args = std::move(line.args);
      command.env = std::move(line.env);
      // The interface waits on this call: a tmux that never answers (a wedged server) would
      // freeze the whole interface, so it fails as an error after ten seconds instead.
      command.timeout = std::chrono::seconds(10);
      auto ran = co_await process::run(std::move(command));
      if (!ran) {
        out->set_value(std::move(ran).error().context("failed to run `tmux`"));
        co_return;
      }
      out->set_value(TmuxRun{text::to_valid_utf8(ran->out.bytes), text::to_valid_utf8(ran->err.bytes), ran->success()});
    };
    auto handle = loop.spawn(run(promise, args));
    if (!handle.valid()) return Error("failed to run tmux: the runtime has stopped");
    try {
      return done.get();
    } catch (const std::future_error&) {
      return Error("failed to run tmux: the runtime has stopped");
    }
  };
}

TmuxPaneBackend::TmuxPaneBackend(TmuxRunner run, bool inside, long pid)
    : run_(std::move(run)), inside_(inside), pid_(pid) {}

Result<TmuxRun> TmuxPaneBackend::tmux(std::vector<std::string> args, bool with_prefix) const {
  if (with_prefix && !inside_) args.insert(args.begin(), {"-L", swarm_server_name(pid_)});
  return run_(args);
}

Result<bool> TmuxPaneBackend::focus_pane(std::string_view pane_id, const std::optional<std::string>& backend_type) {
  if (!applies(pane_id, backend_type)) return false;
  auto ran = tmux({"select-pane", "-t", std::string(pane_id)});
  if (!ran) return std::move(ran).error();
  return ran->success;
}

Result<bool> TmuxPaneBackend::kill_pane(std::string_view pane_id, const std::optional<std::string>& backend_type) {
  if (!applies(pane_id, backend_type)) return false;
  auto ran = tmux({"kill-pane", "-t", std::string(pane_id)});
  if (!ran) return std::move(ran).error();
  return ran->success;
}

Result<bool> TmuxPaneBackend::show_or_hide_pane(std::string_view pane_id,
                                                const std::optional<std::string>& backend_type, bool hide) {
  if (!applies(pane_id, backend_type)) return false;
  const std::string pane(pane_id);
  if (hide) {
    // The session already exists after the first hide; that failure is no failure here.
    auto session = tmux({"new-session", "-d", "-s", std::string(kHiddenSession)});
    if (!session) return std::move(session).error();
    auto broken = tmux({"break-pane", "-d", "-s", pane, "-t", std::string(kHiddenSession) + ":"});
    if (!broken) return std::move(broken).error();
    return broken->success;
  }

  std::string target(kSwarmTarget);
  if (inside_) {
    auto current = tmux({"display-message", "-p", "#{session_name}:#{window_index}"}, false);
    if (!current) return std::move(current).error();
    if (!current->success) {
      return Error("failed to resolve current tmux window target: " + std::string(text::trim(current->err)));
    }
    target = std::string(text::trim(current->out));
    if (target.empty()) return Error("tmux did not return a current window target");
  }
  auto joined = tmux({"join-pane", "-h", "-s", pane, "-t", target});
  if (!joined) return std::move(joined).error();
  if (!joined->success) return false;
  auto layout = tmux({"select-layout", "-t", target, "main-vertical"});
  if (!layout) return std::move(layout).error();
  auto panes = tmux({"list-panes", "-t", target, "-F", "#{pane_id}"});
  if (!panes) return std::move(panes).error();
  for (std::string_view line : text::split_lines(panes->out)) {
    const std::string_view first = text::trim(line);
    if (first.empty()) continue;
    // The main pane of the layout, on the left, gets 30% of the width.
    auto resized = tmux({"resize-pane", "-t", std::string(first), "-x", "30%"});
    if (!resized) return std::move(resized).error();
    break;
  }
  return true;
}

SharedPaneBackend process_pane_backend(async::LoopHandle loop) {
  return std::make_shared<TmuxPaneBackend>(tmux_runner_on(std::move(loop)), inside_tmux(env::get("TMUX")),
                                           static_cast<long>(::getpid()));
}

}  // namespace tavik::tui::runner
