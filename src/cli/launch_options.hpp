#pragma once
// What start-up hands to the interactive interface, the ACP host and (converted) a background
// job.

#include <optional>
#include <string>
#include <vector>

#include "cli/channel_entries.hpp"
#include "cli/cli.hpp"

namespace tavik::cli {

struct LaunchOptions {
  std::vector<ChannelEntry> channels;
  std::vector<ChannelEntry> development_channels;
  std::vector<std::string> settings;
  std::vector<std::string> add_dirs;
  std::vector<std::string> plugin_dirs;
  std::vector<std::string> mcp_configs;
  std::vector<std::string> startup_notices;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> resume_session_id;
  std::optional<std::string> attached_transcript_path;
  std::optional<std::string> working_dir_text;
  std::optional<std::string> attached_job_id;
  // The prompt given on the interactive command line, submitted as the first turn.
  std::optional<std::string> initial_prompt;
  bool strict_mcp_config = false;
  bool open_agent_view = false;
  std::optional<UiMode> ui_mode;
  std::optional<EffortLevel> effort;
  std::optional<PermissionMode> permission_mode;
};

}  // namespace tavik::cli
