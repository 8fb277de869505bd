#include "cli/update_commands.hpp"

#include <cstdio>

#include "config/config_dir.hpp"
#include "config/update_preferences.hpp"
#include "platform/fs/files.hpp"
#include "update/service_apply.hpp"
#include "update/update_check.hpp"
#include "update/update_state.hpp"

namespace tavik::cli {
namespace {

constexpr std::string_view kInactive = "packageInstallation: inactive until a later phase";
constexpr std::string_view kDryRunNote =
    "Phase 3D dry-run: network update checks and package installation are not active in service run-once";

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// The running executable's path, or the bare name when it cannot be resolved.
std::string executable_text() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tavik") : fs::path_display(exe);
}

std::string commands_executed(const update::ServiceRegistrationPlan& plan) {
  std::string out;
  for (const auto& c : plan.commands) out += "commandExecuted: " + c.preview + "\n";
  return out;
}

Status run_update_status() {
  auto preferences = config::read_update_preferences_for_command();
  if (!preferences) return std::move(preferences).error();
  print(update::update_status_text(*preferences, update::detect_install_location()) + "\n");
  return ok_status();
}

Status run_once() {
  const auto dir = config::resolve_config_dir();
  update::UpdateLockResult lock = update::acquire_update_lock(update::update_lock_path(dir));
  if (lock.error) {
    if (lock.error->kind == update::UpdateLockError::Kind::Contended) {
      print("updateServiceRunOnce: skipped\nreason: lock contended at " + fs::path_display(lock.error->path) + "\n");
      return ok_status();
    }
    return Error(lock.error->message());
  }
  auto preferences = config::read_update_preferences(dir);
  if (!preferences) return std::move(preferences).error();
  const update::DetectedInstallation installation = update::detect_install_location();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  update::PersistedUpdateState state;
  state.last_run_unix_ms =
      now.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  state.last_detected_installation_source = installation.installation_source;
  state.check_status = "skipped";
  state.last_error = std::string(kDryRunNote);
  state.auto_install_observed = preferences->auto_install;
  state.installation_attempted = false;
  const auto state_path = update::update_state_path(dir);
  if (auto st = update::write_update_state(state_path, state); !st) return st;
  print("updateServiceRunOnce: dry-run complete\ncheckStatus: skipped\ninstallationAttempted: no\nstatePath: " +
        fs::path_display(state_path) + "\ninstallationSource: " +
        std::string(update::installation_source_name(installation.installation_source)) +
        "\nautoInstallPreference: " + yes_no(preferences->auto_install) + "\n" + std::string(kInactive) + "\n");
  return ok_status();
}

async::Task<Status> service_status() {
  const auto dir = config::resolve_config_dir();
  const auto state_path = update::update_state_path(dir);
  auto preferences = config::read_update_preferences(dir);
  if (!preferences) co_return std::move(preferences).error();
  const update::DetectedInstallation installation = update::detect_install_location();
  print("updateService: dry-run/status-only (package installation inactive)\nstatePath: " +
        fs::path_display(state_path) + "\n");
  auto state = update::read_update_state(state_path);
  if (!state) co_return std::move(state).error();
  std::string out;
  if (!*state) {
    out += "persistedState: (none)\n";
  } else {
    const update::PersistedUpdateState& s = **state;
    out += "lastRunUnixMs: " + std::to_string(s.last_run_unix_ms) + "\n";
    out += "lastDetectedInstallationSource: " +
           std::string(update::installation_source_name(s.last_detected_installation_source)) + "\n";
    out += "checkStatus: " + s.check_status + "\n";
    out += "lastError: " + s.last_error.value_or("(none)") + "\n";
    out += "autoInstallObserved: " + yes_no(s.auto_install_observed) + "\n";
    out += "installationAttempted: " + yes_no(s.installation_attempted) + "\n";
  }
  out += "currentInstallationSource: " + std::string(update::installation_source_name(installation.installation_source)) +
         "\n";
  out += "currentInstallationEvidence: " + installation.evidence + "\n";
  out += "autoInstallPreference: " + yes_no(preferences->auto_install) + "\n";
  const update::ServiceRegistrationStatus reg = co_await update::scheduled_task_status(update::update_runner_names());
  out += "serviceRegistration: " + std::string(update::registration_state_name(reg.state)) + "\n";
  out += "serviceRegistrationDetail: " + reg.detail + "\n";
  out += "serviceInstallCommand: tavik update service install\n" + std::string(kInactive) + "\n";
  print(out);
  co_return ok_status();
}

async::Task<Status> service_install() {
  const auto dir = config::resolve_config_dir();
  auto plan = update::plan_update_service_install(update::build_platform(), executable_text(), dir);
  if (Status st = co_await update::apply_install_plan(plan); !st) co_return st;
  print("updateServiceInstall: registered\n" + plan.summary + "\n" + commands_executed(plan) +
        "scope: per-user only; no admin service or privileged location was used\n" + std::string(kInactive) + "\n");
  co_return ok_status();
}

async::Task<Status> service_uninstall() {
  const auto dir = config::resolve_config_dir();
  auto plan = update::plan_update_service_uninstall(update::build_platform(), dir);
  if (Status st = co_await update::apply_uninstall_plan(plan); !st) co_return st;
  print("updateServiceUninstall: unregistered\n" + plan.summary + "\n" + commands_executed(plan) +
        "scope: removed only Tavik per-user registration/artifacts\n" + std::string(kInactive) + "\n");
  co_return ok_status();
}

}  // namespace

async::Task<Status> run_update_command(UpdateCommand command) {
  if (std::holds_alternative<UpdateStatus>(command)) co_return run_update_status();
  switch (std::get<UpdateService>(command).command) {
    case UpdateServiceCommand::Status:
      co_return co_await service_status();
    case UpdateServiceCommand::RunOnce:
      co_return run_once();
    case UpdateServiceCommand::Install:
      co_return co_await service_install();
    case UpdateServiceCommand::Uninstall:
      co_return co_await service_uninstall();
  }
  co_return ok_status();
}

}  // namespace tavik::cli
