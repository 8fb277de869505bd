#include "update/service_plan.hpp"

#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "platform/text/xml_escape.hpp"

namespace tavik::update {
namespace {

enum class Kind { UpdateRunner, Supervisor };

struct Registration {
  ServiceNames names;
  std::string service_description;
  std::string timer_description;
  std::string boot_delay;
  std::vector<std::string> program_args;
  std::uint64_t interval_seconds;
  bool run_at_load;
  std::vector<std::string> schedule;  // schtasks arguments
  std::string task_suffix;            // after the quoted executable in the task command
};

Registration registration(Kind kind) {
  if (kind == Kind::UpdateRunner) {
    return {update_runner_names(),
            "Tavik auto-update dry-run runner",
            "Run Tavik auto-update dry-run periodically",
            "5m",
            {"update", "service", "run-once"},
            3600,
            false,
            {"/SC", "HOURLY"},
            " update service run-once"};
  }
  return {supervisor_names(),
          "Tavik background supervisor",
          "Run Tavik background supervisor periodically",
          "1m",
          {"__background-supervisor"},
          300,
          true,
          {"/SC", "MINUTE", "/MO", "5"},
          " __background-supervisor"};
}

ServiceRegistrationPlan base_plan(const Registration& r, ServicePlatform platform) {
  ServiceRegistrationPlan plan;
  plan.task_name = r.names.task_name;
  plan.launchd_label = r.names.launchd_label;
  plan.systemd_service = r.names.systemd_service;
  plan.systemd_timer = r.names.systemd_timer;
  plan.service_description = r.service_description;
  plan.timer_description = r.timer_description;
  plan.boot_delay = r.boot_delay;
  plan.interval_seconds = r.interval_seconds;
  plan.run_at_load = r.run_at_load;
  plan.platform = platform;
  return plan;
}

std::string install_summary(Kind kind, ServicePlatform platform, const std::string& where, const std::string& exe) {
  const bool update = kind == Kind::UpdateRunner;
  const std::string runs = update ? " update service run-once; package installation remains inactive."
                                  : " __background-supervisor.";
  switch (platform) {
    case ServicePlatform::Windows:
      return update ? "Per-user Windows Scheduled Task for `tavik update service run-once`; package installation "
                      "remains inactive."
                    : "Per-user Windows Scheduled Task for `tavik __background-supervisor`.";
    case ServicePlatform::Macos:
      return "Per-user LaunchAgent at " + where + " runs: " + exe + runs;
    case ServicePlatform::Linux:
      return "systemd user timer at " + where + " runs: " + exe + runs;
  }
  return {};
}

std::string uninstall_summary(Kind kind, ServicePlatform platform) {
  const bool update = kind == Kind::UpdateRunner;
  switch (platform) {
    case ServicePlatform::Windows:
      return update ? "Remove Tavik per-user Scheduled Task registration only."
                    : "Remove Tavik background supervisor Scheduled Task registration only.";
    case ServicePlatform::Macos:
      return update ? "Remove Tavik per-user LaunchAgent registration only."
                    : "Remove Tavik background supervisor LaunchAgent registration only.";
    case ServicePlatform::Linux:
      return update ? "Remove Tavik systemd user timer registration only."
                    : "Remove Tavik background supervisor systemd user timer registration only.";
  }
  return {};
}

ServiceRegistrationPlan plan_install(Kind kind, ServicePlatform platform, const std::string& executable,
                                     const std::filesystem::path& config_dir) {
  const Registration r = registration(kind);
  ServiceRegistrationPlan plan = base_plan(r, platform);
  plan.program = executable;
  plan.program_args = r.program_args;
  switch (platform) {
    case ServicePlatform::Windows: {
      std::vector<std::string> args{"/Create"};
      args.insert(args.end(), r.schedule.begin(), r.schedule.end());
      for (std::string a : {std::string("/TN"), plan.task_name, std::string("/TR"),
                            "\"" + executable + "\"" + r.task_suffix, std::string("/F")})
        args.push_back(std::move(a));
      plan.commands.push_back(service_command("schtasks.exe", std::move(args)));
      plan.summary = install_summary(kind, platform, {}, executable);
      break;
    }
    case ServicePlatform::Macos: {
      const auto plist = launch_agent_plist_path(config_dir, plan.launchd_label);
      plan.artifacts = {plist};
      plan.commands.push_back(service_command("launchctl", {"load", "-w", fs::path_display(plist)}));
      plan.registration_file = plist;
      plan.summary = install_summary(kind, platform, fs::path_display(plist), executable);
      break;
    }
    case ServicePlatform::Linux: {
      const auto units = systemd_unit_paths(config_dir, plan.systemd_service, plan.systemd_timer);
      plan.artifacts = {units.service, units.timer};
      plan.commands.push_back(service_command("systemctl", {"--user", "daemon-reload"}));
      plan.commands.push_back(service_command("systemctl", {"--user", "enable", "--now", plan.systemd_timer}));
      plan.registration_file = units.timer;
      plan.summary = install_summary(kind, platform, fs::path_display(units.timer), executable);
      break;
    }
  }
  return plan;
}

ServiceRegistrationPlan plan_uninstall(Kind kind, ServicePlatform platform, const std::filesystem::path& config_dir) {
  const Registration r = registration(kind);
  ServiceRegistrationPlan plan = base_plan(r, platform);
  switch (platform) {
    case ServicePlatform::Windows:
      plan.commands.push_back(service_command("schtasks.exe", {"/Delete", "/TN", plan.task_name, "/F"}));
      break;
    case ServicePlatform::Macos: {
      const auto plist = launch_agent_plist_path(config_dir, plan.launchd_label);
      plan.artifacts = {plist};
      plan.commands.push_back(service_command("launchctl", {"unload", "-w", fs::path_display(plist)}));
      plan.registration_file = plist;
      break;
    }
    case ServicePlatform::Linux: {
      const auto units = systemd_unit_paths(config_dir, plan.systemd_service, plan.systemd_timer);
      plan.artifacts = {units.service, units.timer};
      plan.commands.push_back(service_command("systemctl", {"--user", "disable", "--now", plan.systemd_timer}));
      plan.commands.push_back(service_command("systemctl", {"--user", "daemon-reload"}));
      plan.registration_file = units.timer;
      break;
    }
  }
  plan.summary = uninstall_summary(kind, platform);
  return plan;
}

bool needs_exec_quotes(const std::string& word) {
  if (word.empty()) return true;
  for (std::size_t i = 0; i < word.size();) {
    const text::DecodedScalar d = text::decode_at(word, i);
    const char32_t c = d.scalar;
    if (c == '"' || c == '#' || c == '\'' || c == ';' || c == '\\' || text::is_white_space(c)) return true;
    i += d.length;
  }
  return false;
}

}  // namespace

ServicePlatform build_platform() {
#if defined(_WIN32)
  return ServicePlatform::Windows;
#elif defined(__APPLE__)
  return ServicePlatform::Macos;
#else
  return ServicePlatform::Linux;
#endif
}

ServiceNames update_runner_names() {
  return {"TavikAutoUpdate", "com.tavik.update", "tavik-update.service", "tavik-update.timer"};
}
ServiceNames supervisor_names() {
  return {"TavikBackgroundSupervisor", "com.tavik.background-supervisor", "tavik-background-supervisor.service",
          "tavik-background-supervisor.timer"};
}

ServiceRegistrationPlan plan_update_service_install(ServicePlatform platform, const std::string& executable,
                                                    const std::filesystem::path& config_dir) {
  return plan_install(Kind::UpdateRunner, platform, executable, config_dir);
}
ServiceRegistrationPlan plan_update_service_uninstall(ServicePlatform platform,
                                                      const std::filesystem::path& config_dir) {
  return plan_uninstall(Kind::UpdateRunner, platform, config_dir);
}
ServiceRegistrationPlan plan_supervisor_service_install(ServicePlatform platform, const std::string& executable,
                                                        const std::filesystem::path& config_dir) {
  return plan_install(Kind::Supervisor, platform, executable, config_dir);
}
ServiceRegistrationPlan plan_supervisor_service_uninstall(ServicePlatform platform,
                                                          const std::filesystem::path& config_dir) {
  return plan_uninstall(Kind::Supervisor, platform, config_dir);
}

std::optional<std::filesystem::path> home_from_config_dir(const std::filesystem::path& config_dir) {
  std::filesystem::path dir = config_dir;
  if (!dir.empty() && dir.filename().empty()) dir = dir.parent_path();  // a trailing separator
  if (dir.filename() != ".tavik" || !dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
  return dir.parent_path();
}

std::filesystem::path launch_agent_plist_path(const std::filesystem::path& config_dir, const std::string& label) {
  const auto home = home_from_config_dir(config_dir);
  const std::filesystem::path dir = home ? *home / "Library" / "LaunchAgents" : config_dir / "launchagents";
  return dir / (label + ".plist");
}

SystemdUnitPaths systemd_unit_paths(const std::filesystem::path& config_dir, const std::string& service_name,
                                    const std::string& timer_name) {
  const auto home = home_from_config_dir(config_dir);
  const std::filesystem::path dir = home ? *home / ".config" / "systemd" / "user" : config_dir / "systemd-user";
  return {dir / service_name, dir / timer_name};
}

ServiceCommandSpec service_command(std::string program, std::vector<std::string> args) {
  std::string preview = program;
  for (const auto& a : args) preview += " " + a;
  return {std::move(program), std::move(args), std::move(preview)};
}

std::string xml_escape(const std::string& text) {
  return "        <string>" + text::escape_xml(text) + "</string>";
}

std::string render_launch_agent_plist(const ServiceRegistrationPlan& plan) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  s += "<plist version=\"1.0\">\n<dict>\n";
  s += "    <key>Label</key>\n";
  s += "    <string>" + plan.launchd_label + "</string>\n";
  s += "    <key>ProgramArguments</key>\n    <array>\n";
  s += xml_escape(plan.program) + "\n";
  for (const auto& a : plan.program_args) s += xml_escape(a) + "\n";
  s += "    </array>\n";
  s += "    <key>StartInterval</key>\n";
  s += "    <integer>" + std::to_string(plan.interval_seconds) + "</integer>\n";
  s += plan.run_at_load ? "    <key>RunAtLoad</key>\n    <true/>\n" : "\n";
  s += "</dict>\n</plist>\n";
  return s;
}

std::string systemd_exec_quote(const std::string& word) {
  std::string escaped;
  for (char c : word) {
    if (c == '%') {
      escaped += "%%";
    } else if (c == '$') {
      // systemd expands "$NAME" in ExecStart from the unit's environment: a path holding "$"
      // would run another program than the one planned. "$$" is a literal dollar sign.
      escaped += "$$";
    } else {
      escaped += c;
    }
  }
  if (!needs_exec_quotes(escaped)) return escaped;
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string render_systemd_service_unit(const ServiceRegistrationPlan& plan) {
  std::string exec = systemd_exec_quote(plan.program);
  for (const auto& a : plan.program_args) exec += " " + systemd_exec_quote(a);
  return "[Unit]\nDescription=" + plan.service_description + "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n";
}

std::string render_systemd_timer_unit(const ServiceRegistrationPlan& plan) {
  return "[Unit]\nDescription=" + plan.timer_description + "\n\n[Timer]\nOnBootSec=" + plan.boot_delay +
         "\nOnUnitActiveSec=" + std::to_string(plan.interval_seconds) + "s\nPersistent=true\nUnit=" +
         plan.systemd_service + "\n\n[Install]\nWantedBy=timers.target\n";
}

}  // namespace tavik::update
