#include "config/project_settings.hpp"

#include <cerrno>
#include <cstdlib>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "permissions/project_rules.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config::project_settings {
namespace {

constexpr std::string_view kProjectDirName = ".tavik";

Result<json::Value> read_object_file(const std::filesystem::path& path) {
  auto text = fs::read_settings_file(path);
  if (!text) return std::move(text).error();
  if (!text->has_value()) return json::Value::object();
  auto value = json::parse(**text);
  if (!value) {
    // Bad input gets a clear error naming the fix: the file and what to do with it, not only
    // the reader's message. The path is written as the configuration files' errors write it.
    return Error("failed to parse " + path_text(path) + ": " + value.error().message() +
                 "; fix the JSON in that file or move it aside");
  }
  if (!value->is_object()) return json::Value::object();
  return std::move(*value);
}

Status write_object_file(const std::filesystem::path& path, const json::Value& object) {
  if (auto st = fs::create_dir_all(path.parent_path()); !st) return st;
  return fs::write_file_atomic(path, json::dump_pretty(object) + "\n", {.replace_links = true, .owner_write_only = true});
}

// enabledMcpjsonServers and the like: an array of texts, kept as they are.
bool read_string_array(const json::Value& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  std::vector<std::string> names;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    names.push_back(item.get<std::string>());
  }
  out = std::move(names);
  return true;
}

std::optional<UiMode> ui_mode_from_text(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (text::ascii_iequals(trimmed, "screen")) return UiMode::Screen;
  if (text::ascii_iequals(trimmed, "inline")) return UiMode::Inline;
  return std::nullopt;
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& dir) {
  return dir / kProjectDirName / "settings.json";
}
std::filesystem::path local_settings_path(const std::filesystem::path& dir) {
  return dir / kProjectDirName / "settings.local.json";
}

Result<json::Value> read_settings_json(const std::filesystem::path& dir) {
  return read_object_file(settings_path(dir));
}
Result<json::Value> read_local_settings_json(const std::filesystem::path& dir) {
  return read_object_file(local_settings_path(dir));
}
Status write_settings_json(const std::filesystem::path& dir, const json::Value& object) {
  return write_object_file(settings_path(dir), object);
}
Status write_local_settings_json(const std::filesystem::path& dir, const json::Value& object) {
  return write_object_file(local_settings_path(dir), object);
}

void append_unique_strings(json::Value& object, std::string_view key_view, const std::vector<std::string>& texts) {
  const std::string key(key_view);
  json::Value list = json::Value::array();
  auto contains = [&list](const std::string& text) {
    for (const auto& item : list) {
      if (item.get_ref<const std::string&>() == text) return true;
    }
    return false;
  };
  if (auto it = object.find(key); it != object.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_string()) list.push_back(item);
    }
  }
  for (const auto& text : texts) {
    if (!contains(text)) list.push_back(text);
  }
  object[key] = std::move(list);
}

Status record_mcp_approval(const std::filesystem::path& dir, const McpApprovalDecision& decision) {
  auto settings = read_local_settings_json(dir);
  if (!settings) return std::move(settings).error();
  if (decision.kind == McpApprovalDecision::Kind::Approve) {
    append_unique_strings(*settings, "enabledMcpjsonServers", {decision.server});
    if (decision.all) (*settings)["enableAllProjectMcpServers"] = true;
  } else {
    append_unique_strings(*settings, "disabledMcpjsonServers", {decision.server});
  }
  return write_local_settings_json(dir, *settings);
}

Status record_mcp_approvals(const std::filesystem::path& dir, const McpApprovalBatch& batch) {
  auto settings = read_local_settings_json(dir);
  if (!settings) return std::move(settings).error();
  if (!batch.enable.empty()) append_unique_strings(*settings, "enabledMcpjsonServers", batch.enable);
  if (!batch.disable.empty()) append_unique_strings(*settings, "disabledMcpjsonServers", batch.disable);
  return write_local_settings_json(dir, *settings);
}

ParsedLayer parse_settings_layer(std::string_view source, SettingsSource kind, std::string_view text) {
  ParsedLayer out;
  auto issue = [&](std::string message) { out.issues.push_back({std::string(source), std::move(message)}); };
  auto parsed = json::parse_document(text);
  if (!parsed) {
    issue("Invalid JSON: " + parsed.error().message());
    return out;
  }
  const json::Value& doc = parsed->root();
  if (!doc.is_object()) {
    issue("Expected object, but received non-object JSON value");
    return out;
  }
  // The rules of a file with a key that carries them given twice are not in force (one of the two
  // would be read, and which one is a guess): a file whose rules cannot be read whole is damaged,
  // so this issue drops the whole layer like any other and nothing of the file is taken here
  // (fail closed). The user hears it now, with where the second one stands, not at the first
  // refused call.
  if (auto repeated = permissions::project_rules::repeated_rule_key(*parsed)) issue(std::move(*repeated));
  SettingsLayer layer;
  if (auto it = doc.find("enableAllProjectMcpServers"); it != doc.end()) {
    if (it->is_boolean()) {
      layer.mcp_approvals.enable_all_project_mcp_servers = it->get<bool>();
    } else {
      issue("enableAllProjectMcpServers: Expected boolean");
    }
  }
  for (auto [key, target] : {std::pair{"enabledMcpjsonServers", &layer.mcp_approvals.enabled_mcpjson_servers},
                             std::pair{"disabledMcpjsonServers", &layer.mcp_approvals.disabled_mcpjson_servers}}) {
    if (auto it = doc.find(key); it != doc.end() && !read_string_array(*it, *target)) {
      issue(std::string(key) + ": Expected array of strings");
    }
  }
  if (auto it = doc.find("uiMode"); it != doc.end()) {
    std::optional<UiMode> mode = it->is_string() ? ui_mode_from_text(it->get_ref<const std::string&>()) : std::nullopt;
    if (!mode) {
      issue("uiMode: Expected `screen` or `inline`");
    } else if (kind != SettingsSource::Local) {
      layer.ui_mode = mode;
    }
  }
  if (auto it = doc.find("inline"); it != doc.end()) {
    InlineUiSettings settings;
    if (json::ReadStatus st = read_json(json::Node(*it), settings); !st) {
      issue("inline: Invalid inline settings: " + st.text());
    } else if (kind != SettingsSource::Local) {
      if (viewport_height_in_range(settings.viewport_height)) {
        layer.inline_settings = settings;
      } else {
        issue("inline.viewportHeight: Expected integer between 4 and 30");
      }
    }
  }
  if (out.issues.empty()) out.layer = std::move(layer);
  return out;
}

InterfaceSettings load_interface_settings(const std::filesystem::path& config_dir, const std::filesystem::path& cwd,
                                          const std::vector<std::string>& cli_settings,
                                          std::optional<UiMode> ui_mode_option, std::string_view user_settings_name) {
  InterfaceSettings out;
  std::optional<UiMode> user_mode, project_mode, cli_mode;
  auto take = [&](std::string label, SettingsSource kind, std::string_view text, std::optional<UiMode>& mode) {
    ParsedLayer parsed = parse_settings_layer(label, kind, text);
    if (!parsed.layer) {
      for (auto& i : parsed.issues) out.issues.push_back(std::move(i));
      return;
    }
    if (kind == SettingsSource::Local) {
      out.mcp_approvals = std::move(parsed.layer->mcp_approvals);
      return;
    }
    if (parsed.layer->ui_mode) mode = parsed.layer->ui_mode;
    if (parsed.layer->inline_settings) out.inline_settings = *parsed.layer->inline_settings;
  };
  // A settings file that does not exist is skipped; any other read failure is an issue.
  auto take_file = [&](const std::filesystem::path& path, SettingsSource kind, std::optional<UiMode>& mode) {
    auto text = fs::read_settings_file(path);
    const std::string label = fs::path_display(path);
    if (!text) {
      out.issues.push_back({label, text.error().message()});
    } else if (text->has_value()) {
      take(label, kind, **text, mode);
    }
  };
  std::optional<UiMode> unused;
  take_file(config_dir / user_settings_name, SettingsSource::User, user_mode);
  take_file(settings_path(cwd), SettingsSource::Project, project_mode);
  take_file(local_settings_path(cwd), SettingsSource::Local, unused);
  // Each value is named by its place among the `--settings` values; a file's read error names
  // the file itself, so the settings error still says which file to fix.
  for (std::size_t i = 0; i < cli_settings.size(); ++i) {
    const std::string label = "--settings[" + std::to_string(i + 1) + "]";
    // Blanks around a value are the shell's, not the file's; an empty value keeps its place in
    // the count but names nothing.
    const std::string value(text::trim(cli_settings[i]));
    if (value.empty()) continue;
    if (value.starts_with("{")) {
      take(label, SettingsSource::Cli, value, cli_mode);
      continue;
    }
    const std::filesystem::path path = cwd / value;
    const std::string& source = label;
    auto text = fs::read_settings_file(path);
    if (!text) {
      out.issues.push_back({source, text.error().message()});
    } else if (!text->has_value()) {
      out.issues.push_back({source, fs::io_error("read", path, ENOENT).message()});
    } else {
      take(source, SettingsSource::Cli, **text, cli_mode);
    }
  }
  std::optional<UiMode> env_mode;
  if (auto value = env::get("TAVIK_UI_MODE")) env_mode = ui_mode_from_text(*value);
  for (const auto& mode : {ui_mode_option, env_mode, cli_mode, project_mode, user_mode}) {
    if (mode) {
      out.ui_mode = *mode;
      break;
    }
  }
  return out;
}

Status check_inline_viewport(const InlineUiSettings& settings) {
  if (viewport_height_in_range(settings.viewport_height)) return ok_status();
  return Error("inline.viewportHeight must be between 4 and 30 (got " + std::to_string(settings.viewport_height) + ")");
}

}  // namespace tavik::config::project_settings
