#pragma once
// Hook settings: where hooks come from (the user's settings.json in the configuration directory,
// the project's .tavik/settings.json and .tavik/settings.local.json), the `hooks` format of those
// files, and the records every configured hook becomes.
//
// Parsing is lenient: a bad event key, matcher entry or hook entry is skipped with a warning and
// the rest loads. A file that cannot be read or is not valid JSON contributes no hook, and the
// user is told (see HookSettingsFault); the hooks of the files that did read still run. The files
// are looked at at every dispatch and parsed again when they changed on disk, so edits apply at
// the next event and an unchanged file is not read again.
//
// A project's own files are honoured only when the project is trusted (config.json's trust
// record): a repository someone else wrote must not get to run commands on this machine by
// being opened. Untrusted project files are not read at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hooks/events.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::hooks {

enum class HookSource : std::uint8_t {
  UserSettings,
  ProjectSettings,
  LocalSettings,
  PolicySettings,
  PluginHook,
  SessionHook,
  BuiltinHook,
};
std::string_view hook_source_name(HookSource source);

enum class HookShell : std::uint8_t { Bash, PowerShell, Node };
enum class HookHandlerKind : std::uint8_t { Command, Prompt, Agent, Http };
// "command", "prompt", "agent", "http".
std::string_view hook_handler_kind_name(HookHandlerKind kind);

// One configured handler. Only the members of its kind are meaningful.
struct HookHandlerConfig {
  HookHandlerKind kind = HookHandlerKind::Command;
  // Command
  std::string command;
  std::optional<HookShell> shell;
  std::optional<bool> is_async;
  std::optional<bool> async_rewake;
  // Prompt and Agent
  std::string prompt;
  std::optional<std::string> model;
  // Http
  std::string url;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;  // ascending by name
  std::optional<std::vector<std::string>> allowed_env_vars;
  // Every kind
  std::optional<std::string> if_predicate;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> status_message;
  std::optional<bool> once;

  static HookHandlerConfig command_handler(std::string command);

  // The status message when present and not empty, else the command, prompt or url.
  std::string label() const;
  // Same kind and the same command/prompt/url, `if` and (commands) shell, absent shell = Bash.
  static bool same_identity(const HookHandlerConfig& a, const HookHandlerConfig& b);

  friend bool operator==(const HookHandlerConfig&, const HookHandlerConfig&) = default;
};

// Absent counts as the empty text.
bool optional_text_eq(const std::optional<std::string>& a, const std::optional<std::string>& b);

struct ConfiguredHook {
  HookEvent event = HookEvent::PreToolUse;
  std::optional<std::string> matcher;
  HookHandlerConfig handler;
  HookSource source = HookSource::UserSettings;

  friend bool operator==(const ConfiguredHook&, const ConfiguredHook&) = default;
};

struct SettingsLoadWarning {
  HookSource source = HookSource::UserSettings;
  std::filesystem::path path;
  std::optional<std::string> event_name;
  std::optional<std::string> matcher;
  std::string reason;

  // SettingsLoadWarning { source: ..., path: "...", event_name: Some("..."), matcher: None, reason: "..." }
  std::string debug_text() const;
};

struct LoadedHookSettings {
  std::vector<ConfiguredHook> hooks;
  std::vector<SettingsLoadWarning> warnings;

  void append(LoadedHookSettings other);
};

// Walks the `hooks` member of one parsed settings document.
LoadedHookSettings parse_hooks_settings(const json::Value& document, HookSource source,
                                        const std::filesystem::path& path);

// The text of `key` or "`key` is required and must be a string".
Result<std::string> required_string_field(const json::Value& entry, std::string_view key);
std::optional<std::string> optional_string_field(const json::Value& entry, std::string_view key);
// Absent/null: nullopt; a whole non-negative number of seconds; otherwise the reason.
Result<std::optional<std::uint64_t>> read_timeout_field(const json::Value& entry);

struct HookSettingsPaths {
  std::filesystem::path user;
  std::filesystem::path project;
  std::filesystem::path local;
};

// user: <config dir>/settings.json; project and local: <project>/.tavik/settings(.local).json.
HookSettingsPaths hook_settings_paths(const std::filesystem::path& config_dir,
                                      const std::filesystem::path& project_dir);

// One file: missing or blank gives nothing; unreadable or not UTF-8: "settings file I/O error: ...";
// invalid JSON: "settings file is not valid JSON: ...".
Result<LoadedHookSettings> load_hook_settings_file(const std::filesystem::path& path, HookSource source);

// A settings file whose hooks are off because it could not be read or is not valid JSON.
struct HookSettingsFault {
  std::filesystem::path path;
  std::string error;  // "settings file is not valid JSON: ..." or "settings file I/O error: ..."

  // What the user is told: the file, why, and the fix.
  std::string notice() const;
  friend bool operator==(const HookSettingsFault&, const HookSettingsFault&) = default;
};

// The hooks that can run: the settings hooks (user, project, local, each in file order), then
// the caller's extra hooks; and the files whose hooks could not be known.
struct HookConfiguration {
  std::vector<ConfiguredHook> settings_hooks;
  std::vector<ConfiguredHook> extra_hooks;
  std::vector<HookSettingsFault> faults;
};

struct HookSettingsOptions {
  std::filesystem::path config_dir;  // holds the user's settings.json
  bool project_trusted = false;      // whether the project's own files are read
};

// Loads the three files (the project's two only when trusted), logs every warning and every file
// that failed, and returns the hooks of the files that loaded with the faults of the others.
Result<HookConfiguration> load_hook_settings(const std::filesystem::path& project_dir,
                                             std::vector<ConfiguredHook> extra_hooks,
                                             const HookSettingsOptions& options);

// The same with the process's configuration directory and the project's recorded trust.
Result<HookConfiguration> load_hook_settings(const std::filesystem::path& project_dir,
                                             std::vector<ConfiguredHook> extra_hooks);

// The files whose last load failed, across every project this process loaded hooks for, in the
// order they failed; a file drops out once it loads again. A front end compares `generation`
// with the one it last saw and tells the user of each fault it has not told yet.
struct HookSettingsFaults {
  std::uint64_t generation = 0;  // moves whenever the list changes
  std::vector<HookSettingsFault> faults;
};
std::uint64_t hook_settings_faults_generation();
HookSettingsFaults current_hook_settings_faults();

// Which faults of `now` to tell the user about: those not in `told`, which is then set to `now`,
// so a fault is told once while it lasts and again if it comes back after the file was mended.
std::vector<HookSettingsFault> untold_hook_settings_faults(std::vector<HookSettingsFault>& told,
                                                          const std::vector<HookSettingsFault>& now);

}  // namespace tavik::hooks
