#include "hooks/settings.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "config/config_dir.hpp"
#include "config/project_trust.hpp"
#include "platform/fs/change_check.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::hooks {

namespace {

constexpr std::string_view kTarget = "tavik_engine::hooks";

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string quoted_for_log(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted_for_log(*text) + ")" : "None";
}

std::optional<bool> optional_bool_field(const json::Value& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

Result<std::optional<HookShell>> read_shell(const json::Value& entry) {
  auto it = entry.find("shell");
  if (it == entry.end() || it->is_null()) return std::optional<HookShell>{};
  if (!it->is_string()) return Error("`shell` must be a string");
  const auto& text = it->get_ref<const std::string&>();
  if (text == "bash") return std::optional<HookShell>(HookShell::Bash);
  if (text == "powershell") return std::optional<HookShell>(HookShell::PowerShell);
  if (text == "node") return std::optional<HookShell>(HookShell::Node);
  return Error("unsupported shell " + ticked(text));
}

Result<std::optional<std::vector<std::pair<std::string, std::string>>>> read_headers(const json::Value& entry) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  auto it = entry.find("headers");
  if (it == entry.end() || it->is_null()) return std::optional<Headers>{};
  if (!it->is_object()) return Error("`headers` must be an object");
  Headers headers;
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return Error("`headers." + name + "` must be a string");
    headers.emplace_back(name, value.get<std::string>());
  }
  return std::optional<Headers>(std::move(headers));
}

Result<std::optional<std::vector<std::string>>> read_allowed_env_vars(const json::Value& entry) {
  auto it = entry.find("allowedEnvVars");
  if (it == entry.end() || it->is_null()) return std::optional<std::vector<std::string>>{};
  if (!it->is_array()) return Error("`allowedEnvVars` must be an array of strings");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < it->size(); ++i) {
    const auto& element = (*it)[i];
    if (!element.is_string()) return Error("`allowedEnvVars[" + std::to_string(i) + "]` must be a string");
    names.push_back(element.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(names));
}

// One hook entry: the handler, or the reason it is skipped.
Result<HookHandlerConfig> read_hook_entry(const json::Value& entry) {
  if (!entry.is_object()) return Error("hook entry must be an object");
  auto type_it = entry.find("type");
  if (type_it == entry.end() || !type_it->is_string()) return Error("hook entry missing `type` discriminator");
  const auto& type = type_it->get_ref<const std::string&>();
  HookHandlerConfig handler;
  auto common_timeout = [&]() -> Status {
    auto timeout = read_timeout_field(entry);
    if (!timeout) return std::move(timeout).error();
    handler.timeout_secs = *timeout;
    return ok_status();
  };
  if (type == "command") {
    handler.kind = HookHandlerKind::Command;
    auto command = required_string_field(entry, "command");
    if (!command) return std::move(command).error();
    handler.command = std::move(*command);
    handler.if_predicate = optional_string_field(entry, "if");
    auto shell = read_shell(entry);
    if (!shell) return std::move(shell).error();
    handler.shell = *shell;
    if (auto st = common_timeout(); !st) return std::move(st).error();
    handler.status_message = optional_string_field(entry, "statusMessage");
    handler.once = optional_bool_field(entry, "once");
    handler.is_async = optional_bool_field(entry, "async");
    handler.async_rewake = optional_bool_field(entry, "asyncRewake");
    return handler;
  }
  if (type == "prompt" || type == "agent") {
    handler.kind = type == "prompt" ? HookHandlerKind::Prompt : HookHandlerKind::Agent;
    auto prompt = required_string_field(entry, "prompt");
    if (!prompt) return std::move(prompt).error();
    handler.prompt = std::move(*prompt);
    handler.if_predicate = optional_string_field(entry, "if");
    if (auto st = common_timeout(); !st) return std::move(st).error();
    handler.model = optional_string_field(entry, "model");
    handler.status_message = optional_string_field(entry, "statusMessage");
    handler.once = optional_bool_field(entry, "once");
    return handler;
  }
  if (type == "http") {
    handler.kind = HookHandlerKind::Http;
    auto url = required_string_field(entry, "url");
    if (!url) return std::move(url).error();
    handler.url = std::move(*url);
    handler.if_predicate = optional_string_field(entry, "if");
    if (auto st = common_timeout(); !st) return std::move(st).error();
    auto headers = read_headers(entry);
    if (!headers) return std::move(headers).error();
    handler.headers = std::move(*headers);
    auto env = read_allowed_env_vars(entry);
    if (!env) return std::move(env).error();
    handler.allowed_env_vars = std::move(*env);
    handler.status_message = optional_string_field(entry, "statusMessage");
    handler.once = optional_bool_field(entry, "once");
    return handler;
  }
  return Error("unsupported hook type " + ticked(type));
}

}  // namespace

std::string_view hook_source_name(HookSource source) {
  switch (source) {
    case HookSource::UserSettings:
      return "UserSettings";
    case HookSource::ProjectSettings:
      return "ProjectSettings";
    case HookSource::LocalSettings:
      return "LocalSettings";
    case HookSource::PolicySettings:
      return "PolicySettings";
    case HookSource::PluginHook:
      return "PluginHook";
    case HookSource::SessionHook:
      return "SessionHook";
    case HookSource::BuiltinHook:
      return "BuiltinHook";
  }
  return "UserSettings";
}

std::string_view hook_handler_kind_name(HookHandlerKind kind) {
  switch (kind) {
    case HookHandlerKind::Command:
      return "command";
    case HookHandlerKind::Prompt:
      return "prompt";
    case HookHandlerKind::Agent:
      return "agent";
    case HookHandlerKind::Http:
      return "http";
  }
  return "command";
}

HookHandlerConfig HookHandlerConfig::command_handler(std::string command_text) {
  HookHandlerConfig handler;
  handler.kind = HookHandlerKind::Command;
  handler.command = std::move(command_text);
  return handler;
}

std::string HookHandlerConfig::label() const {
  if (status_message && !status_message->empty()) return *status_message;
  switch (kind) {
    case HookHandlerKind::Command:
      return command;
    case HookHandlerKind::Prompt:
    case HookHandlerKind::Agent:
      return prompt;
    case HookHandlerKind::Http:
      return url;
  }
  return command;
}

bool optional_text_eq(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  std::string_view left = a ? std::string_view(*a) : std::string_view();
  std::string_view right = b ? std::string_view(*b) : std::string_view();
  return left == right;
}

bool HookHandlerConfig::same_identity(const HookHandlerConfig& a, const HookHandlerConfig& b) {
  if (a.kind != b.kind) return false;
  if (!optional_text_eq(a.if_predicate, b.if_predicate)) return false;
  switch (a.kind) {
    case HookHandlerKind::Command:
      return a.command == b.command && a.shell.value_or(HookShell::Bash) == b.shell.value_or(HookShell::Bash);
    case HookHandlerKind::Prompt:
    case HookHandlerKind::Agent:
      return a.prompt == b.prompt;
    case HookHandlerKind::Http:
      return a.url == b.url;
  }
  return false;
}

std::string SettingsLoadWarning::debug_text() const {
  return "SettingsLoadWarning { source: " + std::string(hook_source_name(source)) +
         ", path: " + quoted_for_log(fs::path_display(path)) + ", event_name: " + debug_optional(event_name) +
         ", matcher: " + debug_optional(matcher) + ", reason: " + quoted_for_log(reason) + " }";
}

void LoadedHookSettings::append(LoadedHookSettings other) {
  for (auto& hook : other.hooks) hooks.push_back(std::move(hook));
  for (auto& warning : other.warnings) warnings.push_back(std::move(warning));
}

Result<std::string> required_string_field(const json::Value& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return Error(ticked(key) + " is required and must be a string");
  return it->get<std::string>();
}

std::optional<std::string> optional_string_field(const json::Value& entry, std::string_view key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::optional<std::uint64_t>> read_timeout_field(const json::Value& entry) {
  auto it = entry.find("timeout");
  if (it == entry.end() || it->is_null()) return std::optional<std::uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v < 0) return Error("`timeout` must be a non-negative integer");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    if (std::isnan(v) || v < 0 || std::trunc(v) != v) return Error("`timeout` must be a non-negative integer");
    constexpr double kMax = 18446744073709551615.0;
    if (v >= kMax) return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  return Error("`timeout` must be a number");
}

LoadedHookSettings parse_hooks_settings(const json::Value& document, HookSource source,
                                        const std::filesystem::path& path) {
  LoadedHookSettings loaded;
  if (!document.is_object()) return loaded;
  auto hooks_it = document.find("hooks");
  if (hooks_it == document.end() || !hooks_it->is_object()) return loaded;
  auto warn = [&](const std::string& event_name, const std::optional<std::string>& matcher, std::string reason) {
    loaded.warnings.push_back(SettingsLoadWarning{source, path, event_name, matcher, std::move(reason)});
  };
  // nlohmann's object keeps its members sorted by key bytes: the event order is fixed.
  for (const auto& [event_name, matchers] : hooks_it->items()) {
    auto event = hook_event_from_name(event_name);
    if (!event) {
      warn(event_name, std::nullopt, "unknown hook event " + ticked(event_name));
      continue;
    }
    if (!matchers.is_array()) {
      warn(event_name, std::nullopt, "expected array of matcher entries");
      continue;
    }
    for (const auto& matcher_entry : matchers) {
      std::optional<std::string> matcher;
      if (matcher_entry.is_object()) matcher = optional_string_field(matcher_entry, "matcher");
      const json::Value* entries = nullptr;
      if (matcher_entry.is_object()) {
        auto it = matcher_entry.find("hooks");
        if (it != matcher_entry.end() && it->is_array()) entries = &*it;
      }
      if (!entries) {
        warn(event_name, matcher, "matcher entry missing `hooks` array");
        continue;
      }
      for (const auto& entry : *entries) {
        auto handler = read_hook_entry(entry);
        if (!handler) {
          warn(event_name, matcher, handler.error().message());
          continue;
        }
        loaded.hooks.push_back(ConfiguredHook{*event, matcher, std::move(*handler), source});
      }
    }
  }
  return loaded;
}

HookSettingsPaths hook_settings_paths(const std::filesystem::path& config_dir,
                                      const std::filesystem::path& project_dir) {
  return HookSettingsPaths{config_dir / "settings.json", project_dir / ".tavik" / "settings.json",
                           project_dir / ".tavik" / "settings.local.json"};
}

namespace {

constexpr std::string_view kIoError = "settings file I/O error: ";
constexpr std::string_view kJsonError = "settings file is not valid JSON: ";

Result<LoadedHookSettings> read_hook_settings_file(const std::filesystem::path& path, HookSource source) {
  auto read = fs::read_settings_file(path);
  if (!read) return Error(std::string(kIoError) + read.error().message());
  if (!*read) return LoadedHookSettings{};
  const std::string& bytes = **read;
  if (!text::is_valid_utf8(bytes)) {
    return Error(std::string(kIoError) + fs::path_display(path) + " is not valid UTF-8");
  }
  if (text::is_blank(bytes)) return LoadedHookSettings{};
  auto document = json::parse(bytes);
  if (!document) return Error(std::string(kJsonError) + document.error().message());
  return parse_hooks_settings(*document, source, path);
}

// Every file's last load, for the front ends that tell the user (they poll the generation).
struct FaultRecord {
  std::mutex mutex;
  std::vector<HookSettingsFault> faults;
  std::atomic<std::uint64_t> generation{0};
};

FaultRecord& fault_record() {
  static FaultRecord record;
  return record;
}

// `fault` is what the last load of `path` gave: a fault, or none when it loaded.
void record_load(const std::filesystem::path& path, const HookSettingsFault* fault) {
  FaultRecord& record = fault_record();
  std::lock_guard lock(record.mutex);
  auto it = std::find_if(record.faults.begin(), record.faults.end(),
                         [&](const HookSettingsFault& f) { return f.path == path; });
  if (!fault) {
    if (it == record.faults.end()) return;
    record.faults.erase(it);
  } else if (it == record.faults.end()) {
    record.faults.push_back(*fault);
  } else if (*it == *fault) {
    return;
  } else {
    *it = *fault;
  }
  record.generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

Result<LoadedHookSettings> load_hook_settings_file(const std::filesystem::path& path, HookSource source) {
  // Hooks are looked up at every event: each file is parsed again only when it changed on disk,
  // so a large file costs a read per change, not per event. The records carry their source, so
  // each source keeps its own.
  static fs::FileMemo<Result<LoadedHookSettings>> memos[static_cast<std::size_t>(HookSource::BuiltinHook) + 1];
  return memos[static_cast<std::size_t>(source)].get(
      path, [source](const std::filesystem::path& p) { return read_hook_settings_file(p, source); });
}

std::string HookSettingsFault::notice() const {
  std::string why;
  if (error.starts_with(kJsonError)) {
    why = "it is not valid JSON (" + error.substr(kJsonError.size()) + ")";
  } else if (error.starts_with(kIoError)) {
    why = "it cannot be read (" + error.substr(kIoError.size()) + ")";
  } else {
    why = error;
  }
  return "The hooks in " + fs::path_display(path) + " are off: " + why + "; fix the file or move it aside.";
}

Result<HookConfiguration> load_hook_settings(const std::filesystem::path& project_dir,
                                             std::vector<ConfiguredHook> extra_hooks,
                                             const HookSettingsOptions& options) {
  auto paths = hook_settings_paths(options.config_dir, project_dir);
  LoadedHookSettings all;
  std::vector<HookSettingsFault> faults;
  // A file that cannot be read costs only its own hooks: dropping every source's hooks for one
  // broken file would let a stray project file switch off the user's own guards (a hook that
  // blocks prompts, say) without a word. The fault is recorded so the user is told.
  auto take = [&](const std::filesystem::path& path, HookSource source) {
    auto loaded = load_hook_settings_file(path, source);
    if (loaded) {
      all.append(std::move(*loaded));
      record_load(path, nullptr);
      return;
    }
    HookSettingsFault fault{path, loaded.error().message()};
    log::warn(kTarget, "hook settings file not loaded; its hooks are off",
              {{"path", fs::path_display(path)}, {"error", "failed to load hook settings: " + fault.error}});
    record_load(path, &fault);
    faults.push_back(std::move(fault));
  };
  take(paths.user, HookSource::UserSettings);
  if (options.project_trusted) {
    // A project whose .tavik directory is the configuration directory itself (the home
    // directory) would read the user's file a second time.
    std::error_code ec;
    bool same_file = std::filesystem::equivalent(paths.user, paths.project, ec) && !ec;
    if (!same_file) take(paths.project, HookSource::ProjectSettings);
    take(paths.local, HookSource::LocalSettings);
  } else {
    // An untrusted project's hook files are outside input that a cloned repository supplies:
    // read, the commands they name would run with the user's rights before the user trusted the
    // folder.
    // Not read, so nothing about them is still wrong.
    record_load(paths.project, nullptr);
    record_load(paths.local, nullptr);
    if (fs::file_exists(paths.project) || fs::file_exists(paths.local)) {
      log::info(kTarget, "project hook settings ignored: the project is not trusted",
                {{"project", fs::path_display(project_dir)}});
    }
  }
  for (const auto& warning : all.warnings) {
    log::warn(kTarget, "hook settings load warning", {{"warning", warning.debug_text()}});
  }
  return HookConfiguration{std::move(all.hooks), std::move(extra_hooks), std::move(faults)};
}

std::uint64_t hook_settings_faults_generation() {
  return fault_record().generation.load(std::memory_order_acquire);
}

HookSettingsFaults current_hook_settings_faults() {
  FaultRecord& record = fault_record();
  std::lock_guard lock(record.mutex);
  return HookSettingsFaults{record.generation.load(std::memory_order_relaxed), record.faults};
}

std::vector<HookSettingsFault> untold_hook_settings_faults(std::vector<HookSettingsFault>& told,
                                                          const std::vector<HookSettingsFault>& now) {
  std::vector<HookSettingsFault> untold;
  for (const auto& fault : now) {
    if (std::find(told.begin(), told.end(), fault) == told.end()) untold.push_back(fault);
  }
  told = now;
  return untold;
}

Result<HookConfiguration> load_hook_settings(const std::filesystem::path& project_dir,
                                             std::vector<ConfiguredHook> extra_hooks) {
  HookSettingsOptions options;
  options.config_dir = config::resolve_config_dir();
  options.project_trusted = config::is_project_trusted(project_dir, options.config_dir);
  return load_hook_settings(project_dir, std::move(extra_hooks), options);
}

}  // namespace tavik::hooks
