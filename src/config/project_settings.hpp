#pragma once
// A project's settings files, `.tavik/settings.json` and `.tavik/settings.local.json` in its
// working directory (no search through parent directories), and the validation of every
// settings document the terminal interface reads at start-up.
//
// Whole-document read and write: a missing file reads as an empty object, a value that is not an
// object likewise; invalid JSON is an error, so a read-change-write never replaces a file it could
// not read. Writes are pretty-printed in key order with a final line feed, whole, through a
// temporary file. Keys this module does not know survive every rewrite.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_dir.hpp"
#include "config/inline_settings.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::config::project_settings {

enum class SettingsSource { User, Project, Local, Cli };
enum class UiMode { Screen, Inline };

// The MCP approvals of settings.local.json.
struct LocalMcpSettings {
  bool enable_all_project_mcp_servers = false;
  std::vector<std::string> enabled_mcpjson_servers;
  std::vector<std::string> disabled_mcpjson_servers;

  friend bool operator==(const LocalMcpSettings&, const LocalMcpSettings&) = default;
};

struct SettingsLayer {
  std::optional<UiMode> ui_mode;
  std::optional<InlineUiSettings> inline_settings;
  LocalMcpSettings mcp_approvals;

  bool has_interface_settings() const { return ui_mode.has_value() || inline_settings.has_value(); }
};

struct SettingsIssue {
  std::string source;   // the label the caller gave
  std::string message;  // "<key>: <problem>"

  friend bool operator==(const SettingsIssue&, const SettingsIssue&) = default;
};

struct McpApprovalDecision {
  enum class Kind { Approve, Reject };
  Kind kind = Kind::Approve;
  std::string server;
  bool all = false;  // approve: this server and every server of the project
};

struct McpApprovalBatch {
  std::vector<std::string> enable;
  std::vector<std::string> disable;
};

std::filesystem::path settings_path(const std::filesystem::path& dir);        // <dir>/.tavik/settings.json
std::filesystem::path local_settings_path(const std::filesystem::path& dir);  // <dir>/.tavik/settings.local.json

Result<json::Value> read_settings_json(const std::filesystem::path& dir);
Result<json::Value> read_local_settings_json(const std::filesystem::path& dir);
Status write_settings_json(const std::filesystem::path& dir, const json::Value& object);
Status write_local_settings_json(const std::filesystem::path& dir, const json::Value& object);

// Sets `key` to the text elements it held (others dropped) followed by each of `texts` not
// already there.
void append_unique_strings(json::Value& object, std::string_view key, const std::vector<std::string>& texts);

Status record_mcp_approval(const std::filesystem::path& dir, const McpApprovalDecision& decision);
Status record_mcp_approvals(const std::filesystem::path& dir, const McpApprovalBatch& batch);

// Validates one settings document; every problem becomes an issue and a document with any issue
// yields no layer. Reads no file.
struct ParsedLayer {
  std::optional<SettingsLayer> layer;
  std::vector<SettingsIssue> issues;  // not empty exactly when `layer` is empty
};
ParsedLayer parse_settings_layer(std::string_view source, SettingsSource kind, std::string_view text);

// What the interface starts with, after every settings source was read and validated.
struct InterfaceSettings {
  UiMode ui_mode = UiMode::Screen;
  InlineUiSettings inline_settings;
  LocalMcpSettings mcp_approvals;     // from a valid settings.local.json only
  std::vector<SettingsIssue> issues;  // shown in the settings error dialog
};

// Reads the user settings file of `config_dir` (`user_settings_name`), the project's two files
// and each `--settings` value, trimmed: inline JSON when it starts with "{" (labelled
// "--settings[N]"; an empty value is skipped but keeps its number), else a file relative to `cwd`
// (named by its path). Precedence of the UI mode:
// `ui_mode_option`, TAVIK_UI_MODE, the --settings values, the project file, the user file, then screen. The `inline`
// record comes whole from the last of user file, project file and --settings values that has one.
InterfaceSettings load_interface_settings(const std::filesystem::path& config_dir, const std::filesystem::path& cwd,
                                          const std::vector<std::string>& cli_settings,
                                          std::optional<UiMode> ui_mode_option,
                                          std::string_view user_settings_name = kSettingsFileName);

// The start-up's last check of the resolved height: "inline.viewportHeight must be between 4 and
// 30 (got N)".
Status check_inline_viewport(const InlineUiSettings& settings);

// What the settings error dialog says under the list of issues.
inline constexpr std::string_view kSkippedFilesNote =
    "Files with errors are skipped entirely, not just the invalid settings.";

}  // namespace tavik::config::project_settings
