#include "tui/entry/tui_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "engine/wiring/session_engine.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/env_api_keys.hpp"
#include "config/provider_resolution.hpp"
#include "config/preferences.hpp"
#include "config/project_settings.hpp"
#include "config/project_trust.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/fs/move_aside.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "engine-core/client_chain/client_chain.hpp"
#include "term/console.hpp"
#include "tui/entry/startup_dialog.hpp"
#include "tui/onboarding/onboarding_drive.hpp"
#include "tui/render/theme.hpp"
#include "tui/runner/run_blocking_entry.hpp"
#include "local-session/local_session.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui {
namespace {

constexpr std::string_view kNoCredentials =
    "tavik: no model credentials configured. Re-run `tavik` to open the setup wizard, or set RIRADIDUD_API_KEY / "
    "OPENAI_API_KEY (with optional OPENAI_BASE_URL) and try again.\n";

// Step results: go on, end `run` with a status, or end it with an error.
struct Stop {
  std::optional<int> status;
  std::optional<Error> error;
};

std::optional<Stop> development_channels(launch::LaunchOptions& options) {
  if (options.development_channels.empty()) return std::nullopt;
  const std::vector<startup_dialog::DialogChoice> choices = startup_dialog::dev_channel_choices();
  startup_dialog::Request request;
  request.title = "WARNING: Loading development channels";
  request.tone = startup_dialog::Tone::Alarm;
  request.lines = {
      "--dangerously-load-development-channels is for local channel development only. Do not use this option to run "
      "channels you have downloaded off the internet.",
      "Please use --channels to run a list of approved channels.",
      "\nChannels: " + startup_dialog::channel_list_text(options.development_channels)};
  request.options = startup_dialog::labels(choices);
  request.escape_choice = 1;
  auto answer = startup_dialog::render(request);
  if (!answer) return Stop{std::nullopt, answer.error()};
  if (choices.at(*answer).id != 0) return Stop{1, std::nullopt};
  for (auto& e : options.development_channels) {
    e.development = true;
    options.channels.push_back(std::move(e));
  }
  options.development_channels.clear();
  return std::nullopt;
}

std::optional<Stop> configuration_file(const std::filesystem::path& config_dir) {
  auto check = config::check_config_file(config_dir);
  if (check.kind != config::ConfigFileCheck::Kind::Invalid) return std::nullopt;
  startup_dialog::Request request;
  request.title = "Configuration Error";
  request.tone = startup_dialog::Tone::Alarm;
  // Said before the choice: a reset must not look like it throws the user's providers and keys away.
  const std::string folder = fs::path_display(check.path.has_parent_path() ? check.path.parent_path() : config_dir);
  request.lines = {"The configuration file at " + fs::path_display(check.path) + " contains invalid JSON.", check.error,
                   "Reset keeps the damaged file in " + folder + " as " + fs::path_display(check.path.filename()) +
                       ".unreadable-<time> and writes the default in its place.",
                   "Choose an option:"};
  request.hint = "Reset writes a safe default config and exits.";
  const std::vector<startup_dialog::DialogChoice> choices = startup_dialog::config_error_choices();
  request.options = startup_dialog::labels(choices);
  request.escape_choice = 0;
  auto answer = startup_dialog::render(request);
  if (!answer) return Stop{std::nullopt, answer.error()};
  if (choices.at(*answer).id == 0) return Stop{1, std::nullopt};
  const auto parent = check.path.has_parent_path() ? check.path.parent_path() : config_dir;
  if (auto made = fs::create_private_dirs(parent); !made) return Stop{std::nullopt, made.error()};
  // The damaged file holds the user's providers, keys and settings: it is kept beside the new one.
  auto kept = fs::move_aside_unreadable(check.path);
  if (!kept) return Stop{std::nullopt, kept.error()};
  if (auto st = fs::write_private_file(check.path, check.default_document.dump(2) + "\n"); !st)
    return Stop{std::nullopt, st.error()};
  if (!*kept) return Stop{0, std::nullopt};
  const std::string kept_text = fs::path_display(**kept);
  startup_dialog::Request done;
  done.title = "Configuration Reset";
  done.lines = {"A safe default config was written to " + fs::path_display(check.path) + ".",
                "The damaged file was kept as " + kept_text + ".",
                "Copy what you need from it (providers, keys, settings) into the new file."};
  done.options = {"Exit"};
  if (auto answer = startup_dialog::render(done); !answer) return Stop{std::nullopt, answer.error()};
  std::fprintf(stderr, "tavik: wrote a default config to %s; the damaged file was kept as %s\n",
               fs::path_display(check.path).c_str(), kept_text.c_str());
  return Stop{0, std::nullopt};
}

std::optional<Stop> settings_problems(const std::vector<config::project_settings::SettingsIssue>& issues) {
  if (issues.empty()) return std::nullopt;
  startup_dialog::Request request;
  request.title = "Settings Error";
  // The heading counts files: one file with three problems is one invalid file, not three.
  std::vector<std::string_view> files;
  for (const auto& issue : issues)
    if (std::find(files.begin(), files.end(), issue.source) == files.end()) files.push_back(issue.source);
  request.lines.push_back(std::to_string(files.size()) + " invalid settings file(s) detected:");
  for (const auto& issue : issues) request.lines.push_back(issue.source + " \u2014 " + issue.message);
  request.hint = std::string(config::project_settings::kSkippedFilesNote);
  const std::vector<startup_dialog::DialogChoice> choices = startup_dialog::settings_error_choices();
  request.options = startup_dialog::labels(choices);
  request.escape_choice = 0;
  auto answer = startup_dialog::render(request);
  if (!answer) return Stop{std::nullopt, answer.error()};
  if (choices.at(*answer).id == 0) return Stop{1, std::nullopt};
  return std::nullopt;
}

std::optional<Stop> project_mcp_servers(const std::filesystem::path& cwd,
                                        const config::project_settings::LocalMcpSettings& approvals) {
  namespace ps = config::project_settings;
  // A file that cannot be read (a FIFO, a device, one over the limit) is not asked about here: the
  // start of the servers refuses it and says why.
  auto text = fs::read_stored_file(cwd / ".mcp.json", fs::kStoredFileLimit, "an MCP server configuration");
  if (!text || !text->has_value()) return std::nullopt;
  auto names = new_project_mcp_servers(**text, approvals.enabled_mcpjson_servers, approvals.disabled_mcpjson_servers,
                                       approvals.enable_all_project_mcp_servers);
  if (names.empty()) return std::nullopt;
  if (names.size() > 1) {
    auto selection = startup_dialog::mcp_servers_select(names);
    if (!selection) return Stop{std::nullopt, selection.error()};
    if (auto st = ps::record_mcp_approvals(cwd, ps::McpApprovalBatch{selection->enabled, selection->disabled}); !st)
      return Stop{std::nullopt, st.error()};
    return std::nullopt;
  }
  auto decision = startup_dialog::mcp_server_prompt(names.front());
  if (!decision) return Stop{std::nullopt, decision.error()};
  if (auto st = ps::record_mcp_approval(cwd, *decision); !st) return Stop{std::nullopt, st.error()};
  return std::nullopt;
}

std::optional<Stop> workspace_trust(const std::filesystem::path& cwd) {
  if (config::is_project_trusted(cwd)) return std::nullopt;
  auto declined = startup_dialog::trust_prompt(fs::path_display(cwd));
  if (!declined) return Stop{std::nullopt, declined.error()};
  if (*declined) return Stop{1, std::nullopt};
  config::persist_trust_acceptance(cwd);
  return std::nullopt;
}

Result<int> stop_result(Stop stop) {
  if (stop.error) return std::move(*stop.error);
  return stop.status.value_or(0);
}

// What App starts from before it takes the session in; fast mode is known from the provider only.
runner::StartView start_view(const launch::LaunchOptions& options) {
  runner::StartView view;
  view.cwd = fs::path_display(local_session::resolve_working_dir(options));
  auto preview = engine::wiring::preview_provider(config::resolve_config_dir(),
                                                  engine::wiring::LaunchOptions{options.provider, options.model, {}});
  if (preview) {
    view.model = preview->model;
    view.fast = preview->fast;
    if (options.provider) {
      view.provider = *options.provider;
    } else if (preview->source_label != "env") {
      view.provider = preview->source_label;
    }
  }
  view.effort = options.effort;
  view.permission_mode = options.permission_mode;
  view.initial_prompt = options.initial_prompt;
  view.open_agent_view = options.open_agent_view;
  if (options.open_agent_view) view.agent_view_directory = options.working_dir_text;
  view.resume_session_id = options.resume_session_id.value_or("");
  view.attached_job = options.attached_job_id;
  view.startup_notices = options.startup_notices;
  return view;
}

// The terminal is still the shell's while the MCP servers start: a server that is slow to answer
// is named there, plainly, with how long it is given, or the user would look at nothing for as
// long as its time-out. On a terminal the line is taken away again once the server has answered;
// when it fails, the error follows on the next line.
mcp::StartWatch mcp_start_line() {
  mcp::StartWatch watch;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  watch.waiting = [terminal](const mcp::McpServerDefinition& def, std::chrono::milliseconds timeout) {
    const std::string line = "tavik: waiting for MCP server `" + text::escape_controls(def.name()) + "` (from " +
                             text::escape_controls(def.source) + ") to answer\u2026 giving up after " +
                             mcp::timeout_text(timeout) + "; Ctrl+C quits";
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (!terminal) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
  watch.settled = [terminal](const mcp::McpServerDefinition&, bool attached) {
    if (!terminal) return;
    std::fputs(attached ? "\r\x1b[2K" : "\n", stderr);
    std::fflush(stderr);
  };
  return watch;
}

// The engine session is wired, and its SessionStart hooks have run, before the terminal is taken:
// an error of the wiring (a provider that cannot be built, an MCP server that fails to start, a
// resumed session another process holds) is printed on the plain terminal as it is, never after a
// drawn frame. The session lives here, on the loop thread, until the runner has given the
// terminal back.
async::Task<Result<int>> launch(launch::LaunchOptions options, ResolvedUiSettings ui, bool first_run) {
  auto loop = async::LoopHandle::current();
  runner::RunnerOptions runner_options{ui.inline_settings.viewport_height, ui.inline_mode};
  runner::StartView start = start_view(options);
  start.first_run = first_run;
  local_session::LocalSessionUse use;
  use.mcp_watch = mcp_start_line();
  auto wired = co_await local_session::wire_interface_session(std::move(options), std::move(use));
  if (!wired) co_return std::move(wired).error();
  auto session = std::make_shared<local_session::LocalEngineSession>(std::move(wired).value());
  Status result =
      co_await async::blocking([session, loop = *loop, runner_options, start = std::move(start)]() mutable -> Status {
        try {
          return runner::run_blocking_entry(*session, loop, runner_options, std::move(start));
        } catch (const std::exception& e) {
          return Error(std::string("the terminal interface failed: ") + e.what());
        }
      });
  session.reset();
  if (!result) co_return std::move(result).error();
  co_return 0;
}

}  // namespace

std::string_view user_settings_file_name(const std::optional<std::string>& cowork_plugins) {
  if (cowork_plugins) {
    const std::string value = text::ascii_lower(*cowork_plugins);
    if (value == "1" || value == "true") return "cowork_settings.json";
  }
  return config::kSettingsFileName;
}

Result<ResolvedUiSettings> resolve_ui_settings(const std::optional<launch::UiMode>& option,
                                               const std::optional<std::string>& env_value, bool settings_inline,
                                               const config::InlineUiSettings& inline_settings) {
  ResolvedUiSettings out;
  out.inline_settings = inline_settings;
  std::optional<bool> env_inline;
  if (env_value) {
    const std::string value = text::ascii_lower(text::trim(*env_value));
    if (!value.empty()) {
      if (value == "inline") {
        env_inline = true;
      } else if (value == "screen") {
        env_inline = false;
      } else {
        return Error("invalid uiMode `" + value + "`; expected `screen` or `inline`")
            .context("invalid UI mode configuration");
      }
    }
  }
  if (option) {
    out.inline_mode = *option == launch::UiMode::Inline;
  } else if (env_inline) {
    out.inline_mode = *env_inline;
  } else {
    out.inline_mode = settings_inline;
  }
  if (auto st = config::project_settings::check_inline_viewport(out.inline_settings); !st)
    return st.error().context("invalid UI mode configuration");
  return out;
}

std::vector<std::string> new_project_mcp_servers(const std::string& mcp_json_text,
                                                 const std::vector<std::string>& enabled,
                                                 const std::vector<std::string>& disabled, bool enable_all) {
  if (enable_all) return {};
  auto parsed = json::parse(mcp_json_text);
  if (!parsed || !parsed->is_object()) return {};
  auto servers = parsed->find("mcpServers");
  if (servers == parsed->end() || !servers->is_object()) return {};
  std::vector<std::string> names;
  for (auto it = servers->begin(); it != servers->end(); ++it) {
    const std::string& name = it.key();
    if (std::find(enabled.begin(), enabled.end(), name) != enabled.end()) continue;
    if (std::find(disabled.begin(), disabled.end(), name) != disabled.end()) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

Result<ResolvedUiSettings> start_ui_settings(const std::filesystem::path& config_dir, const std::filesystem::path& cwd,
                                             const launch::LaunchOptions& options,
                                             config::project_settings::InterfaceSettings* loaded) {
  namespace ps = config::project_settings;
  // The loader's mode stands for the settings files whenever the environment's value does not
  // parse; when it does, the environment wins over the files here as well.
  auto settings = ps::load_interface_settings(config_dir, cwd, options.settings, std::nullopt,
                                              user_settings_file_name(tavik::env::utf8("TAVIK_USE_COWORK_PLUGINS")));
  auto ui = resolve_ui_settings(options.ui_mode, tavik::env::utf8("TAVIK_UI_MODE"), settings.ui_mode == ps::UiMode::Inline,
                                settings.inline_settings);
  if (loaded) *loaded = std::move(settings);
  return ui;
}

std::filesystem::path start_cwd() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd = ".";
  return cwd;
}

}  // namespace

Status check_start(const launch::LaunchOptions& options) {
  if (Status st = term::Console::usable(); !st) return st;
  auto ui = start_ui_settings(config::resolve_config_dir(), start_cwd(), options, nullptr);
  if (!ui) return std::move(ui).error();
  return ok_status();
}

async::Task<Result<int>> run(launch::LaunchOptions options) {
  const auto config_dir = config::resolve_config_dir();
  // The start-up dialogs are drawn in the configured theme, as everything after them is.
  const std::optional<std::string> theme_name = config::read_theme(config_dir);
  theme::set_current_theme(theme_name ? theme::theme_from_name(*theme_name).value_or(ThemeName::Dark)
                                      : ThemeName::Dark);
  if (auto stop = development_channels(options)) co_return stop_result(std::move(*stop));
  if (auto stop = configuration_file(config_dir)) co_return stop_result(std::move(*stop));

  const std::filesystem::path cwd = start_cwd();

  namespace ps = config::project_settings;
  ps::InterfaceSettings settings;
  auto ui = start_ui_settings(config_dir, cwd, options, &settings);
  if (!ui) co_return std::move(ui).error();
  options.ui_mode = ui->inline_mode ? launch::UiMode::Inline : launch::UiMode::Screen;

  if (auto stop = settings_problems(settings.issues)) co_return stop_result(std::move(*stop));
  if (settings.issues.empty()) {
    if (auto stop = project_mcp_servers(cwd, settings.mcp_approvals)) co_return stop_result(std::move(*stop));
  }
  if (auto stop = workspace_trust(cwd)) co_return stop_result(std::move(*stop));

  bool first_run = !config::read_onboarding_completed(config_dir);
  // A provider that config.json names but cannot resolve (no entry of that name, an unknown
  // format) counts as usable here, so that its own error, which names the fix, ends the start
  // below instead of the wizard and the no-credentials text. The one exception is a provider on
  // the stored OpenAI sign-in whose token is gone: the wizard's sign-in mends that, so it opens
  // with its provider step (unless --provider chose the provider: that is reported as it is).
  const bool sign_in_missing = !options.provider && config::stored_sign_in_missing(config_dir, std::nullopt);
  if (sign_in_missing || !config::startup::detect_env_api_keys(config_dir, options.provider)) {
    // The wizard shown here is this start's first run; it does not open again inside.
    first_run = false;
    // A newcomer sets a provider up here instead of editing config.json by hand.
    onboarding::DriveOptions drive;
    drive.config_dir = config_dir;
    drive.home = config::home_directory();
    drive.provider_usable = [&config_dir] {
      return config::credentials::detect_env_api_keys() && !config::stored_sign_in_missing(config_dir, std::nullopt);
    };
    auto still_no_provider = onboarding::drive_onboarding_blocking(drive);
    if (!still_no_provider) co_return std::move(still_no_provider).error();
    if (const auto chosen = config::read_theme(config_dir))
      theme::set_current_theme(theme::theme_from_name(*chosen).value_or(ThemeName::Dark));
    if (*still_no_provider) {
      std::fwrite(kNoCredentials.data(), 1, kNoCredentials.size(), stderr);
      std::fflush(stderr);
      co_return 1;
    }
  }
  if (auto st = engine::wiring::check_model_credentials(options); !st) co_return std::move(st).error();
  co_return co_await launch(std::move(options), std::move(*ui), first_run);
}

}  // namespace tavik::tui
