#include "cli/background_commands.hpp"

#include <cstdio>

#include "background/job_attach.hpp"
#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_log_status.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"
#include "background/worker/job_agent_prompt.hpp"
#include "background/worker/worker.hpp"
#include "cli/supervisor_hint.hpp"
#include "config/agent_view.hpp"
#include "config/config_dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "plugins/local_plugins.hpp"
#include "term/console.hpp"
#include "term/sanitize.hpp"
#include "tui/entry/tui_run.hpp"
#include "update/service_apply.hpp"
#include "update/service_plan.hpp"

namespace tavik::cli {
namespace {

// How far back the events are read for a piece of output a stopped worker never wrote: a reply
// streamed in more chunks than this shows its newest ones.
constexpr std::size_t kUnfinishedEventsRead = 20000;

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string follow_lines(const std::string& id) {
  return "  tavik attach " + id + "       open in this terminal\n" + "  tavik logs " + id + "         show recent output\n";
}

std::string commands_executed(const update::ServiceRegistrationPlan& plan) {
  std::string out;
  for (const auto& c : plan.commands) out += "commandExecuted: " + c.preview + "\n";
  return out;
}

async::Task<Status> supervisor_service(SupervisorServiceCommand command) {
  const auto dir = config::resolve_config_dir();
  switch (command) {
    case SupervisorServiceCommand::Status: {
      std::string out = "supervisorService: per-user scheduler\n";
      out += "daemonPath: " + fs::path_display(background::daemon_dir(dir)) + "\n";
      out += "rosterPath: " + fs::path_display(background::daemon_dir(dir) / "roster.json") + "\n";
      // The log the supervisor's standard streams are sent to lies beside its folder, not in
      // it: the path shown is where the log really is, so a user who opens it finds it.
      out += "daemonLogPath: " + fs::path_display(background::supervisor_log_path(dir)) + "\n";
      auto roster = background::read_roster(dir);
      if (roster) {
        out += "supervisorPid: " + std::to_string(roster->supervisor_pid) + "\n";
        out += "rosterUpdatedAtMs: " + std::to_string(roster->updated_at_ms) + "\n";
        out += "trackedJobs: " + std::to_string(roster->jobs.size()) + "\n";
      } else {
        out += "rosterState: (none)\n";
      }
      const auto reg = co_await update::scheduled_task_status(update::supervisor_names());
      out += "serviceRegistration: " + std::string(update::registration_state_name(reg.state)) + "\n";
      out += "serviceRegistrationDetail: " + reg.detail + "\n";
      out += "serviceInstallCommand: tavik agents service install\n";
      print(out);
      co_return ok_status();
    }
    case SupervisorServiceCommand::Install: {
      auto plan =
          update::plan_supervisor_service_install(update::build_platform(), background::current_executable(), dir);
      if (Status st = co_await update::apply_install_plan(plan); !st) co_return st;
      print("supervisorServiceInstall: registered\n" + plan.summary + "\n" + commands_executed(plan) +
            "scope: per-user only; no admin service or privileged location was used\n");
      co_return ok_status();
    }
    case SupervisorServiceCommand::Uninstall: {
      auto plan = update::plan_supervisor_service_uninstall(update::build_platform(), dir);
      if (Status st = co_await update::apply_uninstall_plan(plan); !st) co_return st;
      print("supervisorServiceUninstall: unregistered\n" + plan.summary + "\n" + commands_executed(plan) +
            "scope: removed only Tavik per-user supervisor registration/artifacts\n");
      co_return ok_status();
    }
  }
  co_return ok_status();
}

async::Task<Status> attach(const std::string& job_id) {
  if (auto st = config::agent_view_disabled(); !st) co_return st;
  const auto dir = config::resolve_config_dir();
  // The session opens where its transcript lies (a job that worked in a worktree of its own
  // continues there); the interface marks the job idle once it has the session open.
  // Attaching stops a running job and clears a lingering worker: where the interface could not
  // start, nothing may be done to the job first.
  auto target = co_await async::blocking([dir, job_id] {
    return background::prepare_attach(dir, job_id,
                                      [](const launch::LaunchOptions& options) { return tui::check_start(options); });
  });
  if (!target) co_return std::move(target).error();
  auto ran = co_await tui::run(std::move(target->options));
  if (!ran) co_return std::move(ran).error();
  co_return ok_status();
}

}  // namespace

async::Task<Status> run_bg_submit(const Cli& cli, const LaunchOptions& options) {
  const auto dir = config::resolve_config_dir();
  background::StartRequest request;
  request.prompt = *cli.bg;
  std::error_code ec;
  request.cwd = std::filesystem::current_path(ec);
  // A job needs somewhere to run: where the folder cannot be read it runs where the worker starts.
  if (ec) request.cwd = ".";
  request.runtime = background::runtime_fields_from_options(options);
  // The job still starts without a plugin directory that cannot be used; say so now, while the
  // person who typed the path is looking.
  for (const std::string& warning : plugins::resolve_local_plugins(options.plugin_dirs).warnings) {
    const std::string line = "warning: " + warning + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  request.name = cli.name;
  request.agent = cli.agent;
  if (request.agent && !text::is_blank(*request.agent)) {
    const std::string agent(text::trim(*request.agent));
    auto problem = co_await async::blocking([agent, cwd = request.cwd, dir, plugin_dirs = options.plugin_dirs] {
      return background::job_agent_problem(agent, cwd, dir, plugin_dirs);
    });
    if (problem) co_return Error(*problem);
  }
  auto job = co_await async::blocking([dir, request] { return background::start_background_job(dir, request); });
  if (!job) co_return std::move(job).error();
  if (auto hint = co_await supervisor_service_hint()) {
    const std::string line = *hint + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  print("backgrounded \u00b7 " + job->job_id + "\n  tavik agents          list sessions\n" + follow_lines(job->job_id) +
        "  tavik stop " + job->job_id + "         stop this session\n");
  co_return ok_status();
}

namespace {

// The job a job subcommand names, if it names one.
std::optional<std::string> named_job(const CliCommand& command) {
  if (const auto* c = std::get_if<command::Logs>(&command)) return c->job_id;
  if (const auto* c = std::get_if<command::Stop>(&command)) return c->job_id;
  if (const auto* c = std::get_if<command::Kill>(&command)) return c->job_id;
  if (const auto* c = std::get_if<command::Rm>(&command)) return c->job_id;
  if (const auto* c = std::get_if<command::Respawn>(&command); c && !c->all && c->job_id) return *c->job_id;
  if (const auto* c = std::get_if<command::Reply>(&command)) return c->job_id;
  if (const auto* c = std::get_if<command::Permit>(&command)) return c->job_id;
  if (const auto* c = std::get_if<command::Attach>(&command)) return c->job_id;
  return std::nullopt;
}

}  // namespace

async::Task<std::optional<Status>> run_background_command(const CliCommand& command) {
  const auto dir = config::resolve_config_dir();
  // A malformed request is refused as typed, before anything is looked up.
  if (const auto* c = std::get_if<command::Permit>(&command); c && c->option == 0) {
    co_return Status(Error("permission option numbers start at 1"));
  }
  // An id that names no job is an error for every job subcommand, before anything is done: a
  // mistyped id answered with empty output and success would read as a job that printed nothing.
  // `attach` first asks whether the Agent View may be used at all.
  if (std::holds_alternative<command::Attach>(command)) {
    if (auto st = config::agent_view_disabled(); !st) co_return st;
  }
  // `respawn` reads the job's state first thing and names that read's failure itself.
  if (auto job_id = named_job(command); job_id && !std::holds_alternative<command::Respawn>(command)) {
    if (auto st = background::require_job(dir, *job_id); !st) co_return st;
  }
  if (const auto* c = std::get_if<command::Logs>(&command)) {
    auto lines = background::read_job_log(dir, c->job_id, static_cast<std::size_t>(c->lines));
    if (!lines) co_return Status(std::move(lines).error());
    // A job's output holds whatever its tools and model printed: no escape sequence of it may
    // reach the terminal (move the cursor, set the title, write the clipboard).
    std::string out;
    for (const auto& line : *lines) out += term::sanitize(line) + "\n";
    // The output stops where the job did; why it stopped, or what it waits for, is its state's:
    // a job that failed or waits on a question says so rather than looking merely quiet. The
    // worker writes no line of its own when it fails, so without this the failure of a job run
    // from the command line would be shown nowhere there. Asked for no lines, it prints none.
    auto state = background::read_job_state(dir, c->job_id);
    if (c->lines > 0 && state) {
      // A worker ended in the middle of a reply or a call never wrote it: the events still hold it,
      // and the reply streamed so far would otherwise be lost to `logs`.
      if (state->status == background::JobStatus::Stopped || state->status == background::JobStatus::Failed) {
        if (auto events = background::read_job_events(dir, c->job_id, kUnfinishedEventsRead)) {
          for (const auto& line : background::unfinished_output_lines(*events))
            if (lines->empty() || lines->back() != line) out += term::sanitize(line) + "\n";
        }
      }
      for (const auto& line : background::job_log_status_lines(*state)) out += term::sanitize(line) + "\n";
    }
    print(out);
    // The output is shown whatever the record holds; a record that cannot be read is then named,
    // or a damaged job would read as one that merely printed nothing.
    if (!state) co_return Status(std::move(state).error());
    co_return ok_status();
  }
  std::optional<std::string> stop_id;
  if (const auto* c = std::get_if<command::Stop>(&command)) stop_id = c->job_id;
  if (const auto* c = std::get_if<command::Kill>(&command)) stop_id = c->job_id;
  if (stop_id) {
    auto st = co_await async::blocking([dir, id = *stop_id] { return background::stop_job_by_id(dir, id); });
    if (!st) co_return st;
    print("stopped \u00b7 " + *stop_id + "\n");
    co_return ok_status();
  }
  if (const auto* c = std::get_if<command::Rm>(&command)) {
    auto kept = co_await async::blocking([dir, id = c->job_id] { return background::remove_job(dir, id); });
    if (!kept) co_return std::move(kept).error();
    std::string out = "removed \u00b7 " + c->job_id + "\n";
    for (const auto& line : *kept) out += "  " + line + "\n";
    print(out);
    co_return ok_status();
  }
  if (const auto* c = std::get_if<command::Respawn>(&command)) {
    if (c->all) {
      auto jobs = co_await async::blocking([dir] { return background::respawn_all_jobs(dir); });
      if (!jobs) co_return Status(std::move(jobs).error());
      std::string out = "respawned \u00b7 " + std::to_string(jobs->size()) + " job(s)\n";
      for (const auto& j : *jobs) out += "  " + j.job_id + "  " + j.name + "\n";
      print(out);
      co_return ok_status();
    }
    auto job = co_await async::blocking([dir, id = *c->job_id] { return background::respawn_job(dir, id); });
    if (!job) co_return Status(std::move(job).error());
    print("respawned \u00b7 " + job->job_id + "\n  source: " + *c->job_id + "\n" + follow_lines(job->job_id));
    co_return ok_status();
  }
  if (const auto* c = std::get_if<command::Reply>(&command)) {
    const std::string message = text::join(c->message, " ");
    auto st = co_await async::blocking(
        [dir, id = c->job_id, message] { return background::deliver_reply(dir, id, message); });
    if (!st) co_return st;
    print("replied \u00b7 " + c->job_id + "\n");
    co_return ok_status();
  }
  if (const auto* c = std::get_if<command::Permit>(&command)) {
    auto st = co_await async::blocking([dir, id = c->job_id, index = c->option - 1] {
      return background::deliver_permission_answer(dir, id, static_cast<std::size_t>(index));
    });
    if (!st) co_return st;
    print("permission answered \u00b7 " + c->job_id + " option " + std::to_string(c->option) + "\n");
    co_return ok_status();
  }
  if (const auto* c = std::get_if<command::Attach>(&command)) co_return co_await attach(c->job_id);
  if (std::holds_alternative<command::BackgroundSupervisor>(command)) {
    co_return co_await async::blocking([] { return background::run_background_supervisor(); });
  }
  if (const auto* c = std::get_if<command::BackgroundWorker>(&command)) {
    co_return co_await background::run_background_worker(c->job_id);
  }
  if (const auto* c = std::get_if<command::Bg>(&command)) co_return co_await supervisor_service(c->command);
  if (const auto* c = std::get_if<command::Agents>(&command); c && c->command) {
    co_return co_await supervisor_service(c->command->service);
  }
  co_return std::nullopt;
}

}  // namespace tavik::cli
