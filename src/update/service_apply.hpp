#pragma once
// Carrying out the registration plans of service_plan.hpp: installing writes the plan's files and
// runs its commands, deleting the files again when a command fails, so a failed install leaves
// nothing half-registered; uninstalling runs the removal commands and deletes the files whatever
// they answered. Commands run directly (no shell), with empty standard input and captured output.
// Also answers whether a registration is in place.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "update/service_plan.hpp"

namespace tavik::update {

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
};

// Errors are "service command failed (status N): <preview> stdout=<trimmed> stderr=<trimmed>"
// for a command that exited with another status than 0, or the input/output error's own text
// (a program that cannot be started, a file that cannot be written or removed).
async::Task<Result<CommandOutput>> run_service_command(ServiceCommandSpec spec);
async::Task<Status> run_service_commands(std::vector<ServiceCommandSpec> commands);
async::Task<Status> run_commands_with_rollback(std::vector<ServiceCommandSpec> commands,
                                               std::vector<std::filesystem::path> artifacts);
async::Task<Status> apply_install_plan(ServiceRegistrationPlan plan);
async::Task<Status> apply_uninstall_plan(ServiceRegistrationPlan plan);

struct SystemdPlanPaths {
  std::filesystem::path service;
  std::filesystem::path timer;
};
SystemdPlanPaths systemd_paths_from_artifacts(const ServiceRegistrationPlan& plan);

enum class RegistrationState : std::uint8_t { Registered, NotRegistered, Unknown };
// "registered", "not registered", "unknown".
std::string_view registration_state_name(RegistrationState state);

struct ServiceRegistrationStatus {
  RegistrationState state = RegistrationState::Unknown;
  std::string detail;
};

// Whether the registration is in place. On Linux systemd's user manager is asked whether the
// timer is enabled (a manager that cannot be reached is unknown); elsewhere the Scheduled Task is
// queried, which is unknown where schtasks.exe does not exist. Never fails.
async::Task<ServiceRegistrationStatus> scheduled_task_status(ServiceNames names,
                                                             ServicePlatform platform = build_platform());

// `systemctl --user is-enabled <unit>`: exit 0 is registered; another status is not registered
// unless the user manager cannot be reached, which, like a query that cannot run, is unknown.
async::Task<ServiceRegistrationStatus> systemd_user_unit_status(std::string unit, std::string program = "systemctl");

}  // namespace tavik::update
