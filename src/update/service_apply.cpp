#include "update/service_apply.hpp"

#include <cerrno>
#include <system_error>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::update {
namespace {

// A scheduler that never answers must not hold the command forever.
constexpr std::chrono::seconds kCommandTimeout{120};

std::string failure_text(const ServiceCommandSpec& spec, const CommandOutput& out) {
  return "service command failed (status " + std::to_string(out.exit_code) + "): " + spec.preview +
         " stdout=" + std::string(text::trim(out.stdout_text)) + " stderr=" + std::string(text::trim(out.stderr_text));
}

// Removes each file in order; a missing one is skipped; the first other failure stops it.
Status remove_artifacts(const std::vector<std::filesystem::path>& artifacts) {
  for (const auto& path : artifacts) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fs::io_error("remove", path, ec.value());
  }
  return ok_status();
}

Status write_unit(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    if (auto st = fs::create_dir_all(path.parent_path(), 0755); !st) return st;
  }
  fs::WriteOptions options;
  options.mode = 0644;
  return fs::write_file_atomic(path, text, options);
}

}  // namespace

async::Task<Result<CommandOutput>> run_service_command(ServiceCommandSpec spec) {
  process::Command cmd;
  cmd.program = spec.program;
  cmd.args = spec.args;
  cmd.timeout = kCommandTimeout;
  auto outcome = co_await process::run(std::move(cmd));
  if (!outcome) co_return std::move(outcome).error();
  // A command whose exit could not be read has no status to report: its -1 is not the command's.
  if (outcome->wait_error && !outcome->timed_out) {
    co_return Error("service command failed: " + spec.preview + ": " + *outcome->wait_error);
  }
  CommandOutput out;
  out.stdout_text = text::to_valid_utf8(outcome->out.bytes);
  out.stderr_text = text::to_valid_utf8(outcome->err.bytes);
  out.exit_code = outcome->status;
  if (outcome->timed_out && out.exit_code == 0) out.exit_code = -1;
  co_return out;
}

async::Task<Status> run_service_commands(std::vector<ServiceCommandSpec> commands) {
  for (const auto& spec : commands) {
    auto out = co_await run_service_command(spec);
    if (!out) co_return std::move(out).error();
    if (out->exit_code != 0) co_return Error(failure_text(spec, *out));
  }
  co_return ok_status();
}

async::Task<Status> run_commands_with_rollback(std::vector<ServiceCommandSpec> commands,
                                               std::vector<std::filesystem::path> artifacts) {
  Status st = co_await run_service_commands(std::move(commands));
  if (st) co_return st;
  if (Status removed = remove_artifacts(artifacts); !removed) co_return removed;
  co_return st;
}

SystemdPlanPaths systemd_paths_from_artifacts(const ServiceRegistrationPlan& plan) {
  SystemdPlanPaths out;
  bool service = false;
  bool timer = false;
  for (const auto& a : plan.artifacts) {
    const std::string name = a.filename().string();
    if (!service && name == plan.systemd_service) {
      out.service = a;
      service = true;
    } else if (!timer && name == plan.systemd_timer) {
      out.timer = a;
      timer = true;
    }
  }
  return out;
}

async::Task<Status> apply_install_plan(ServiceRegistrationPlan plan) {
  switch (plan.platform) {
    case ServicePlatform::Windows:
      co_return co_await run_service_commands(plan.commands);
    case ServicePlatform::Macos: {
      const auto file = plan.registration_file.value_or(launch_agent_plist_path({}, plan.launchd_label));
      if (auto st = write_unit(file, render_launch_agent_plist(plan)); !st) co_return st;
      co_return co_await run_commands_with_rollback(plan.commands, plan.artifacts);
    }
    case ServicePlatform::Linux: {
      const SystemdPlanPaths paths = systemd_paths_from_artifacts(plan);
      if (auto st = write_unit(paths.service, render_systemd_service_unit(plan)); !st) co_return st;
      if (auto st = write_unit(paths.timer, render_systemd_timer_unit(plan)); !st) co_return st;
      co_return co_await run_commands_with_rollback(plan.commands, plan.artifacts);
    }
  }
  co_return ok_status();
}

async::Task<Status> apply_uninstall_plan(ServiceRegistrationPlan plan) {
  Status st = co_await run_service_commands(plan.commands);
  if (plan.platform != ServicePlatform::Windows) {
    if (Status removed = remove_artifacts(plan.artifacts); !removed) co_return removed;
  }
  co_return st;
}

std::string_view registration_state_name(RegistrationState state) {
  switch (state) {
    case RegistrationState::Registered:
      return "registered";
    case RegistrationState::NotRegistered:
      return "not registered";
    case RegistrationState::Unknown:
      return "unknown";
  }
  return "unknown";
}

async::Task<ServiceRegistrationStatus> systemd_user_unit_status(std::string unit, std::string program) {
  process::Command cmd;
  cmd.program = std::move(program);
  cmd.args = {"--user", "is-enabled", unit};
  cmd.timeout = std::chrono::seconds(5);
  auto outcome = co_await process::run(std::move(cmd));
  if (!outcome) {
    co_return ServiceRegistrationStatus{RegistrationState::Unknown,
                                        "systemd user unit status query unavailable: " + outcome.error().message()};
  }
  if (outcome->wait_error && !outcome->timed_out) {
    co_return ServiceRegistrationStatus{RegistrationState::Unknown,
                                        "systemd user unit status query unavailable: " + *outcome->wait_error};
  }
  std::string err(text::trim(outcome->err.bytes));
  if (outcome->success()) {
    co_return ServiceRegistrationStatus{RegistrationState::Registered, "systemd user unit `" + unit + "` is enabled"};
  }
  // No user manager (containers, sessions without a user bus): nobody can tell.
  if (outcome->timed_out || err.find("Failed to connect to bus") != std::string::npos ||
      err.find("Failed to connect to user scope bus") != std::string::npos) {
    co_return ServiceRegistrationStatus{RegistrationState::Unknown, "systemd user unit status query unavailable: " +
                                                                        (err.empty() ? std::string("timed out") : err)};
  }
  std::string out(text::trim(outcome->out.bytes));
  co_return ServiceRegistrationStatus{RegistrationState::NotRegistered,
                                      "systemd user unit `" + unit + "` query exited with status " +
                                          std::to_string(outcome->status) + ": " + (err.empty() ? out : err)};
}

async::Task<ServiceRegistrationStatus> scheduled_task_status(ServiceNames names, ServicePlatform platform) {
  if (platform == ServicePlatform::Linux) co_return co_await systemd_user_unit_status(names.systemd_timer);
  const std::string& task = names.task_name;
  auto out = co_await run_service_command(service_command("schtasks.exe", {"/Query", "/TN", task}));
  if (!out) {
    co_return ServiceRegistrationStatus{RegistrationState::Unknown,
                                        "Scheduled Task status query unavailable: " + out.error().message()};
  }
  if (out->exit_code == 0) {
    co_return ServiceRegistrationStatus{RegistrationState::Registered, "Scheduled Task `" + task + "` is queryable"};
  }
  co_return ServiceRegistrationStatus{RegistrationState::NotRegistered,
                                      "Scheduled Task `" + task + "` query exited with status " +
                                          std::to_string(out->exit_code) + ": " +
                                          std::string(text::trim(out->stderr_text))};
}

}  // namespace tavik::update
