#pragma once
// Registration plans for the two commands the per-user scheduler runs unattended: the update
// runner's pass (`tavik update service run-once`, hourly) and the background supervisor
// (`tavik __background-supervisor`, every five minutes). A plan is plain data for one scheduler
// (a Windows Scheduled Task, a macOS LaunchAgent or a systemd user timer): the files to write
// with their text, the outside commands to run in order and a one-line summary. Building a plan
// touches nothing; service_apply.hpp carries it out. Everything is per user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavik::update {

enum class ServicePlatform : std::uint8_t { Windows, Macos, Linux };

// The platform this binary was built for.
ServicePlatform build_platform();

struct ServiceCommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::string preview;  // program and args joined by single spaces, unquoted
  friend bool operator==(const ServiceCommandSpec&, const ServiceCommandSpec&) = default;
};

// The fixed names of one registration.
struct ServiceNames {
  std::string task_name;
  std::string launchd_label;
  std::string systemd_service;
  std::string systemd_timer;
};

ServiceNames update_runner_names();
ServiceNames supervisor_names();

struct ServiceRegistrationPlan {
  std::string task_name;
  std::string launchd_label;
  std::string systemd_service;
  std::string systemd_timer;
  std::string service_description;
  std::string timer_description;
  std::string boot_delay;
  std::vector<std::filesystem::path> artifacts;
  std::string program;                    // empty in uninstall plans
  std::vector<std::string> program_args;  // empty in uninstall plans
  std::vector<ServiceCommandSpec> commands;
  std::string summary;
  std::optional<std::filesystem::path> registration_file;
  std::uint64_t interval_seconds = 0;
  bool run_at_load = false;
  ServicePlatform platform = ServicePlatform::Linux;
};

ServiceRegistrationPlan plan_update_service_install(ServicePlatform platform, const std::string& executable,
                                                    const std::filesystem::path& config_dir);
ServiceRegistrationPlan plan_update_service_uninstall(ServicePlatform platform,
                                                      const std::filesystem::path& config_dir);
ServiceRegistrationPlan plan_supervisor_service_install(ServicePlatform platform, const std::string& executable,
                                                        const std::filesystem::path& config_dir);
ServiceRegistrationPlan plan_supervisor_service_uninstall(ServicePlatform platform,
                                                          const std::filesystem::path& config_dir);

// The user's home when the configuration directory is `<home>/.tavik`.
std::optional<std::filesystem::path> home_from_config_dir(const std::filesystem::path& config_dir);
std::filesystem::path launch_agent_plist_path(const std::filesystem::path& config_dir, const std::string& label);
struct SystemdUnitPaths {
  std::filesystem::path service;
  std::filesystem::path timer;
};
SystemdUnitPaths systemd_unit_paths(const std::filesystem::path& config_dir, const std::string& service_name,
                                    const std::string& timer_name);
ServiceCommandSpec service_command(std::string program, std::vector<std::string> args);

std::string render_launch_agent_plist(const ServiceRegistrationPlan& plan);
std::string render_systemd_service_unit(const ServiceRegistrationPlan& plan);
std::string render_systemd_timer_unit(const ServiceRegistrationPlan& plan);
// One escaped <string> line of ProgramArguments, indented by eight spaces.
std::string xml_escape(const std::string& text);
// One word of an ExecStart= line: "%" doubled, "$" doubled (no variable expansion), quoted when
// it is empty or holds white space, quotes, "#", ";" or a backslash.
std::string systemd_exec_quote(const std::string& word);

}  // namespace tavik::update
