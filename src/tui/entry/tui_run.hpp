#pragma once
// The entry of the interactive terminal interface. It checks the start-up conditions one after
// the other, asking through full-screen dialogs where a decision is needed (development
// channels, a damaged config.json, invalid settings files, new project MCP servers, workspace
// trust), resolves the full-screen or inline mode, makes sure model credentials exist, then
// builds the in-process engine session and runs the interface on a blocking thread until the
// user leaves.
//
// The result is the process's exit status (1 when the user leaves at a start-up question or no
// credentials are configured, 0 after a configuration reset or a normal end), or an error for
// the caller to print.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/launch_options.hpp"
#include "config/inline_settings.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::tui {

struct ResolvedUiSettings {
  bool inline_mode = false;
  config::InlineUiSettings inline_settings;
};

async::Task<Result<int>> run(launch::LaunchOptions options);

// What would end a start of `options` before any question is asked: a terminal the interface
// cannot use, or a UI mode that does not resolve. A caller that must act before the start (an
// attach stops the job it opens) asks this first.
Status check_start(const launch::LaunchOptions& options);

// The UI mode and inline settings of a start: the command line's mode, TAVIK_UI_MODE (when set
// and not blank), then the settings files; the viewport height checked. Fails with "invalid UI
// mode configuration" and the cause.
Result<ResolvedUiSettings> resolve_ui_settings(const std::optional<launch::UiMode>& option,
                                               const std::optional<std::string>& env_value, bool settings_inline,
                                               const config::InlineUiSettings& inline_settings);

// The user settings file the interface reads its UI settings from: "cowork_settings.json" when
// TAVIK_USE_COWORK_PLUGINS (the value given) is exactly 1 or true in any letter case, else
// "settings.json".
std::string_view user_settings_file_name(const std::optional<std::string>& cowork_plugins);

// The names of `.mcp.json`'s servers, ascending, that the local approvals neither enable nor
// disable (none when every project server is enabled).
std::vector<std::string> new_project_mcp_servers(const std::string& mcp_json_text,
                                                 const std::vector<std::string>& enabled,
                                                 const std::vector<std::string>& disabled, bool enable_all);

}  // namespace tavik::tui
