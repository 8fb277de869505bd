#include "cli/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "acp/host/acp_host.hpp"
#include "background/supervisor.hpp"
#include "cli/background_commands.hpp"
#include "cli/command_line.hpp"
#include "cli/supervisor_hint.hpp"
#include "cli/update_commands.hpp"
#include "config/agent_view.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/preferences.hpp"
#include "permissions/rule_variables.hpp"
#include "platform/async/runtime.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "session/active_lock.hpp"
#include "session/paths.hpp"
#include "session/session_load.hpp"
#include "tui/entry/tui_run.hpp"
#include "platform/base/environment.hpp"
#include "platform/base/overloaded.hpp"

namespace tavik::cli {
namespace {

constexpr std::string_view kLogTarget = "tavik::cli";

void write_stream(std::FILE* stream, const std::string& text) {
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
}

async::Task<Status> run_headless_command(const CliCommand& command) {
  if (const auto* update = std::get_if<command::Update>(&command)) co_return co_await run_update_command(update->command);
  if (auto done = co_await run_background_command(command)) co_return std::move(*done);
  co_return ok_status();
}

struct ParsedChannels {
  std::vector<ChannelEntry> channels;
  std::vector<ChannelEntry> development_channels;
};

Result<ParsedChannels> parse_both_channel_lists(const Cli& cli) {
  ParsedChannels out;
  auto a = parse_channel_entries(cli.channels);
  if (auto* e = std::get_if<ChannelEntryError>(&a)) return Error(e->message());
  out.channels = std::get<0>(std::move(a));
  auto b = parse_channel_entries(cli.development_channels);
  if (auto* e = std::get_if<ChannelEntryError>(&b)) return Error(e->message());
  out.development_channels = std::get<0>(std::move(b));
  return out;
}

// `tavik agents`: the interface opens on the Agent View, and closing the view ends it.
async::Task<Result<int>> run_agent_view(const Cli& cli, const std::optional<std::filesystem::path>& cwd) {
  if (auto st = log::init_logging(true); !st) co_return st.error();
  log::debug(kLogTarget, "tavik-cli: starting", {{"mode", "agent-view"}});
  if (auto st = config::agent_view_disabled(); !st) co_return st.error();
  if (cli.permission_mode) {
    if (auto st = config::ensure_background_mode_accepted(*cli.permission_mode); !st) co_return st.error();
  }
  auto channels = parse_both_channel_lists(cli);
  if (!channels) co_return std::move(channels).error();
  auto options = build_launch_options(cli, std::move(channels->channels), std::move(channels->development_channels));
  if (!options) co_return std::move(options).error();
  options->open_agent_view = true;
  if (cwd) options->working_dir_text = fs::path_display(*cwd);
  // Once per user, while the supervisor is not registered with the per-user scheduler.
  if (auto hint = co_await supervisor_service_hint()) options->startup_notices.push_back(std::move(*hint));
  co_return co_await tui::run(std::move(options).value());
}

async::Task<Result<int>> run_main_route(Cli cli, bool* acp_serving) {
  if (auto st = log::init_logging(log_to_file(cli, Route::Main)); !st) co_return st.error();
  log::debug(kLogTarget, "tavik-cli: starting", {{"mode", cli.bg ? "background" : cli.acp ? "acp" : "interactive"}});
  auto channels = parse_both_channel_lists(cli);
  if (!channels) co_return std::move(channels).error();
  auto options = build_launch_options(cli, std::move(channels->channels), std::move(channels->development_channels));
  if (!options) co_return std::move(options).error();
  if (cli.bg) {
    // A job that cannot read config.json would only fail in its worker, after it was queued and
    // the submission had reported it backgrounded: refuse it here, where the user is looking, and
    // before anything of the configuration directory is written.
    if (auto st = config::require_readable_config(config::resolve_config_dir()); !st) co_return st.error();
    if (auto st = config::agent_view_disabled(); !st) co_return st.error();
    if (cli.permission_mode) {
      if (auto st = config::ensure_background_mode_accepted(*cli.permission_mode); !st) co_return st.error();
    }
    if (auto st = co_await run_bg_submit(cli, *options); !st) co_return st.error();
    co_return 0;
  }
  if (cli.acp) {
    if (!options->development_channels.empty()) {
      co_return Error(
          "--dangerously-load-development-channels requires the interactive TUI warning dialog "
          "and cannot be used with --acp");
    }
    Status served =
        co_await acp::run_acp_server(std::move(options).value(), acp::listen_endpoint(cli.acp_port, cli.acp_host),
                                     acp_serving);
    if (!served) co_return std::move(served).error();
    co_return 0;
  }
  persist_background_permission_acceptance(options->permission_mode);
  co_return co_await tui::run(std::move(options).value());
}

}  // namespace

Status check_conflicts(const Cli& cli) {
  bool has_sub = cli.subcommand.has_value();
  if (cli.bg && has_sub) return Error("--bg cannot be combined with a subcommand");
  if (cli.bg && cli.continue_session) return Error("--continue cannot be combined with --bg");
  if (!cli.bg && cli.continue_session && cli.acp) return Error("--continue cannot be combined with --acp");
  if (!cli.bg && cli.continue_session && has_sub) return Error("--continue cannot be combined with a subcommand");
  // A prompt only ever reaches the interactive interface; no other mode may drop it silently.
  if (cli.prompt) {
    if (has_sub) {
      return Error(
          "a prompt cannot be combined with a subcommand; to send a word that names a subcommand as the prompt, "
          "write it after `--` (tavik -- logs)");
    }
    if (cli.bg) {
      return Error("a prompt cannot be combined with --bg; give the background job's prompt as the value of --bg");
    }
    if (cli.acp) {
      return Error(
          "a prompt cannot be combined with --acp; in ACP mode the editor sends the prompts, so leave out the prompt "
          "or --acp");
    }
  }
  return ok_status();
}

Route choose_route(const Cli& cli) {
  if (!cli.subcommand) return Route::Main;
  if (const auto* agents = std::get_if<command::Agents>(&*cli.subcommand); agents && !agents->command)
    return Route::AgentView;
  return Route::Headless;
}

bool log_to_file(const Cli& cli, Route route) {
  switch (route) {
    case Route::Headless:
      // A worker's standard output is its job's output log: its diagnostics go to the log file.
      return std::holds_alternative<command::Attach>(*cli.subcommand) ||
             std::holds_alternative<command::BackgroundWorker>(*cli.subcommand);
    case Route::AgentView:
      return true;
    case Route::Main:
      return !cli.acp;  // --acp owns standard output, also with --bg
  }
  return false;
}

Result<std::filesystem::path> enter_cwd(const std::filesystem::path& cwd) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(cwd, ec);
  if (ec) {
    return Error(fs::os_error_text(ec.value())).context("failed to resolve --cwd " + fs::path_display(cwd));
  }
  if (::chdir(absolute.c_str()) != 0) {
    return Error(fs::os_error_text(errno)).context("failed to enter --cwd " + fs::path_display(absolute));
  }
  return absolute;
}

Result<std::vector<std::filesystem::path>> absolute_added_dirs(const std::vector<std::filesystem::path>& dirs,
                                                               const std::optional<std::filesystem::path>& base) {
  std::vector<std::filesystem::path> out;
  out.reserve(dirs.size());
  for (const auto& dir : dirs) {
    if (text::trim(text::to_valid_utf8(dir.native())).empty()) {
      // An empty path would stand for the working directory: granted by accident, not by choice.
      return Error("--add-dir was given an empty path; name the directory to grant, or leave out the option");
    }
    std::filesystem::path full = dir;
    if (!full.is_absolute()) {
      if (!base) {
        return Error("cannot resolve --add-dir " + fs::path_display(dir) +
                     ": the current directory cannot be read; give the directory as an absolute path");
      }
      full = *base / full;
    }
    full = fs::normal_directory(full);
    const std::string named = dir.is_absolute()
                                  ? fs::path_display(full)
                                  : fs::path_display(dir) + " names " + fs::path_display(full) + ", which";
    std::error_code ec;
    const auto status = std::filesystem::status(full, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return Error(fs::os_error_text(ec.value()))
          .context("--add-dir " + named + " cannot be checked; make it readable or correct the path");
    }
    if (!std::filesystem::exists(status))
      return Error("--add-dir " + named + " does not exist; create the directory or correct the path");
    if (!std::filesystem::is_directory(status))
      return Error("--add-dir " + named + " is not a directory; name the directory to grant");
    out.push_back(std::move(full));
  }
  return out;
}

Result<LaunchOptions> build_launch_options(const Cli& cli, std::vector<ChannelEntry> channels,
                                           std::vector<ChannelEntry> development_channels) {
  LaunchOptions o;
  o.channels = std::move(channels);
  o.development_channels = std::move(development_channels);
  o.settings = cli.settings;
  o.add_dirs = config::paths_to_strings(cli.add_dirs);
  o.plugin_dirs = config::paths_to_strings(cli.plugin_dirs);
  o.mcp_configs = cli.mcp_configs;
  o.provider = cli.provider;
  o.model = cli.model;
  if (cli.resume) {
    o.resume_session_id = cli.resume;
  } else if (cli.continue_session) {
    auto latest = latest_stopped_session();
    if (!latest) return Error("No stopped session found to continue");
    // The session comes back with the jobs it left running: a supervisor serves them from here on.
    background::ensure_supervisor_for_client();
    o.resume_session_id = std::move(*latest);
  }
  o.strict_mcp_config = cli.strict_mcp_config;
  o.ui_mode = cli.ui_mode;
  o.effort = cli.effort;
  o.permission_mode = cli.permission_mode;
  // Read here, once: work handed to another process (a background job) keeps the rules the user
  // gave with it, whatever that process's own environment holds. A value that is not UTF-8 adds
  // no rule anywhere, so it is not carried either.
  {
    namespace rules = permissions::project_rules;
    auto carried = [](std::string_view name) -> std::optional<std::string> {
      auto value = env::get(name);
      if (value && !text::is_valid_utf8(*value)) return std::nullopt;
      return value;
    };
    o.rule_variables = rules::RuleVariables{carried(rules::kAllowRulesVariable), carried(rules::kDenyRulesVariable)};
  }
  // Enter on a blank composer sends nothing; a blank prompt on the command line does the same.
  if (cli.prompt && !text::trim(*cli.prompt).empty()) o.initial_prompt = cli.prompt;
  return o;
}

std::optional<std::string> latest_stopped_session() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  const std::string cwd_text = ec ? std::string(".") : fs::path_display(cwd);
  session::SessionRegistry registry;
  auto listed = session::list_sessions(registry, session::projects_dir(), cwd_text);
  if (!listed) return std::nullopt;
  const session::SessionState* best = nullptr;
  for (const auto& s : *listed) {
    // A session another front end has open is not stopped.
    if (session::is_session_active(session::projects_dir(), cwd_text, s.session_id)) continue;
    if (best == nullptr || s.updated_at >= best->updated_at) best = &s;
  }
  if (best == nullptr) return std::nullopt;
  return best->session_id;
}

void persist_background_permission_acceptance(std::optional<PermissionMode> mode) {
  if (!mode || !permissions::needs_background_acceptance(*mode)) return;
  if (auto st = config::write_accepted_background_permission_modes(*mode); !st) {
    log::debug(kLogTarget, "failed to persist interactive background permission-mode acceptance",
               {{"mode", permissions::permission_mode_name(*mode)}, {"error", st.error().debug_string()}});
  }
}

async::Task<Result<int>> run_cli(Cli cli, bool* acp_serving) {
  if (auto st = check_conflicts(cli); !st) co_return st.error();
  Route route = choose_route(cli);
  // Added directories are named from where the command was typed, before --cwd is entered: a job
  // may run elsewhere (another --cwd, its worktree), and the permission check honours only
  // absolute directories, so each is stored absolute and known to exist.
  if (route != Route::Headless && !cli.add_dirs.empty()) {
    std::error_code ec;
    std::optional<std::filesystem::path> here = std::filesystem::current_path(ec);
    if (ec) here.reset();
    auto dirs = absolute_added_dirs(cli.add_dirs, here);
    if (!dirs) co_return std::move(dirs).error();
    cli.add_dirs = std::move(dirs).value();
  }
  std::optional<std::filesystem::path> cwd;
  if (cli.cwd) {
    auto entered = enter_cwd(*cli.cwd);
    if (!entered) co_return std::move(entered).error();
    cwd = std::move(entered).value();
  }
  switch (route) {
    case Route::Headless: {
      if (auto st = log::init_logging(log_to_file(cli, route)); !st) co_return st.error();
      log::debug(kLogTarget, "tavik-cli: running subcommand");
      if (auto st = co_await run_headless_command(*cli.subcommand); !st) co_return st.error();
      co_return 0;
    }
    case Route::AgentView:
      co_return co_await run_agent_view(cli, cwd);
    case Route::Main:
      co_return co_await run_main_route(cli, acp_serving);
  }
  co_return 0;
}

namespace {

async::Task<int> main_task(Cli cli) {
  // The protocol host on standard input and output: its client is an editor that reads standard
  // output only, and a start that fails there is answered on the protocol too.
  const bool acp_stdio = cli.acp && !cli.bg && !cli.acp_port && !cli.subcommand;
  bool acp_serving = false;
  Result<int> status = co_await run_cli(std::move(cli), &acp_serving);
  if (!status) {
    // Ids and paths in the message come from the command line and the disk: an ESC or BEL in
    // them must show, not act on the terminal.
    write_stream(stderr, "Error: " + text::escape_controls(status.error().debug_string(), true) + "\n");
    if (acp_stdio && !acp_serving) co_await acp::answer_start_failure(status.error());
    co_return 1;
  }
  co_return *status;
}

}  // namespace

int run_main_runtime(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Help, version and command-line errors need no runtime: answering them before the runtime
  // (and its thread pool) exists keeps `tavik --version` and typos instant.
  ParseOutcome parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_stream(stdout, exit->out);
    write_stream(stderr, exit->err);
    return exit->status;
  }
  std::optional<async::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    // The fixed words alone name nothing to fix; the cause (no threads left, too many open files)
    // tells the user which of the process's limits to raise.
    write_stream(stderr, std::string("Failed building the Runtime: ") + e.what() + "\n");
    return 1;
  }
  return runtime->block_on(main_task(std::get<Cli>(std::move(parsed))));
}

}  // namespace tavik::cli
