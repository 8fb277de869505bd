#pragma once
// The parsed command line: `Cli` with its optional subcommand record `CliCommand`.
// Produced once by parse_command_line (command_line.hpp) and read by start-up; never changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "launch/channel_entries.hpp"
#include "launch/launch_options.hpp"
#include "permissions/permission_mode.hpp"

namespace tavik::cli {

using permissions::PermissionMode;

// The records start-up hands to the run modes live below the command line.
using launch::ChannelEntry;
using launch::ChannelEntryError;
using launch::effort_level_name;
using launch::EffortLevel;
using launch::LaunchOptions;
using launch::parse_channel_entries;
using launch::ui_mode_name;
using launch::UiMode;

enum class SupervisorServiceCommand : std::uint8_t { Status, Install, Uninstall };
enum class UpdateServiceCommand : std::uint8_t { Status, RunOnce, Install, Uninstall };

// `agents service <command>`.
struct AgentsCommand {
  SupervisorServiceCommand service;
  bool operator==(const AgentsCommand&) const = default;
};

// `update status` or `update service <command>`.
struct UpdateStatus {
  bool operator==(const UpdateStatus&) const = default;
};
struct UpdateService {
  UpdateServiceCommand command;
  bool operator==(const UpdateService&) const = default;
};
using UpdateCommand = std::variant<UpdateStatus, UpdateService>;

namespace command {
struct Agents {
  std::optional<AgentsCommand> command;  // empty: open the Agent View
  bool operator==(const Agents&) const = default;
};
struct Attach {
  std::string job_id;
  bool operator==(const Attach&) const = default;
};
struct Logs {
  std::string job_id;
  std::uint64_t lines = 80;
  bool operator==(const Logs&) const = default;
};
struct Stop {
  std::string job_id;
  bool operator==(const Stop&) const = default;
};
struct Kill {
  std::string job_id;
  bool operator==(const Kill&) const = default;
};
struct Respawn {
  std::optional<std::string> job_id;  // exactly one of job_id and all
  bool all = false;
  bool operator==(const Respawn&) const = default;
};
struct Rm {
  std::string job_id;
  bool operator==(const Rm&) const = default;
};
struct Reply {
  std::string job_id;
  std::vector<std::string> message;  // words as written; may be empty
  bool operator==(const Reply&) const = default;
};
struct Permit {
  std::string job_id;
  std::uint64_t option = 0;  // 1-based as written; 0 passes the parser
  bool operator==(const Permit&) const = default;
};
struct Bg {
  SupervisorServiceCommand command;
  bool operator==(const Bg&) const = default;
};
struct BackgroundSupervisor {
  bool operator==(const BackgroundSupervisor&) const = default;
};
struct BackgroundWorker {
  std::string job_id;
  bool operator==(const BackgroundWorker&) const = default;
};
struct Update {
  UpdateCommand command;
  bool operator==(const Update&) const = default;
};
}  // namespace command

// One alternative per subcommand, in the order of the help.
using CliCommand = std::variant<command::Agents, command::Attach, command::Logs, command::Stop, command::Kill,
                                command::Respawn, command::Rm, command::Reply, command::Permit, command::Bg,
                                command::BackgroundSupervisor, command::BackgroundWorker, command::Update>;

struct Cli {
  bool acp = false;
  std::optional<std::uint16_t> acp_port;
  std::optional<std::string> acp_host;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> resume;
  bool continue_session = false;
  std::optional<std::string> bg;
  std::optional<std::string> name;
  std::optional<std::string> agent;
  std::optional<std::filesystem::path> cwd;
  std::optional<UiMode> ui_mode;
  std::optional<EffortLevel> effort;
  std::optional<PermissionMode> permission_mode;
  std::vector<std::string> settings;
  std::vector<std::filesystem::path> add_dirs;
  std::vector<std::filesystem::path> plugin_dirs;
  std::vector<std::string> mcp_configs;
  bool strict_mcp_config = false;
  std::vector<std::string> channels;
  std::vector<std::string> development_channels;
  // The interactive interface's first prompt: the one word at the top level that names no
  // subcommand, or the word after `--`.
  std::optional<std::string> prompt;
  std::optional<CliCommand> subcommand;
};

}  // namespace tavik::cli
