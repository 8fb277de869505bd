#pragma once
// What start-up hands to the interactive interface, the ACP host and (converted) a background
// job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/channel_entries.hpp"
#include "permissions/permission_mode.hpp"
#include "permissions/rule_variables.hpp"

namespace tavik::launch {

using permissions::PermissionMode;

// The interactive surface: full-screen on the alternate screen, or inline in the scrollback.
enum class UiMode : std::uint8_t { Screen, Inline };

// Start-up effort level, from least to most effort.
enum class EffortLevel : std::uint8_t { Low, Medium, High, XHigh };

std::string_view ui_mode_name(UiMode mode);         // "screen", "inline"
std::string_view effort_level_name(EffortLevel e);  // "low", "medium", "high", "xhigh"

// The level `effort_level_name` gives that exact word for; none for any other text. Readers that
// allow other spellings (letter case, aliases) bring their text to one of the four first.
std::optional<EffortLevel> effort_level_from_name(std::string_view name);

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
  // The folder whose rule files judge the session when it runs elsewhere on that folder's behalf
  // (a background job in its own worktree): the folder the work was started in. A relative
  // `--settings` file is found from there too.
  std::optional<std::string> rules_dir_text;
  // TAVIK_ALLOW_RULES and TAVIK_DENY_RULES as the command that asked for the work had them;
  // none: the environment of the process that runs it.
  std::optional<permissions::project_rules::RuleVariables> rule_variables;
  std::optional<std::string> attached_job_id;
  // The prompt given on the interactive command line, submitted as the first turn.
  std::optional<std::string> initial_prompt;
  bool strict_mcp_config = false;
  bool open_agent_view = false;
  std::optional<UiMode> ui_mode;
  std::optional<EffortLevel> effort;
  std::optional<PermissionMode> permission_mode;
};

}  // namespace tavik::launch
