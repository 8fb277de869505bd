/*
 * Reads and updates the `agentView` section of config.json, and answers whether the view or a
 * background permission mode may be used. The writers load the whole document, change their own
 * keys in a copy of the section and write everything back, so other settings survive. Acceptance
 * is recorded by one function and later checked by another, both through the same filtered list of
 * mode names. Nothing is cached, so each call reads the configuration from disk again.
 */
#include "config/agent_view.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

constexpr std::string_view kLogTarget = "tavik::tavik_config";

// Why `value` is not a valid agentView section, or empty when it is.
std::string invalid_reason(const nlohmann::json& value) {
  if (!value.is_object()) return "invalid type: expected struct AgentViewPreferencesSerde";
  // A null passes as if the key were absent, here and for the switches below.
  if (auto it = value.find("grouping"); it != value.end() && !it->is_string() && !it->is_null())
    return "invalid type for `grouping`: expected a string";
  for (const char* key : {"disabled", "disableAgentView"}) {
    if (auto it = value.find(key); it != value.end() && !it->is_boolean() && !it->is_null())
      return std::string("invalid type for `") + key + "`: expected a boolean";
  }
  return {};
}

}  // namespace

Result<AgentViewPreferences> read_agent_view_preferences() {
  auto doc = read_config_document(resolve_config_dir());
  if (!doc) return std::move(doc).error();
  AgentViewPreferences prefs;
  auto it = doc->rest.find("agentView");
  if (it == doc->rest.end()) return prefs;
  // One wrongly typed key discards the whole section: with grouping "directory" and disabled
  // "yes", the result is still "state" and not disabled.
  if (std::string why = invalid_reason(*it); !why.empty()) {
    log::debug(kLogTarget, "ignoring invalid agentView config", {{"error", why}});
    return prefs;
  }
  if (auto g = it->find("grouping"); g != it->end() && g->is_string()) {
    if (text::trim(g->get<std::string>()) == "directory") prefs.grouping = "directory";
  }
  // A boolean `disabled` settles the matter even when false; `disableAgentView` counts only if the
  // former is absent or null.
  if (auto d = it->find("disabled"); d != it->end() && d->is_boolean()) {
    prefs.disabled = d->get<bool>();
  } else if (auto d2 = it->find("disableAgentView"); d2 != it->end() && d2->is_boolean()) {
    prefs.disabled = d2->get<bool>();
  }
  return prefs;
}

std::vector<std::string> accepted_background_permission_modes(const nlohmann::json* agent_view) {
  std::vector<std::string> out;
  if (agent_view == nullptr || !agent_view->is_object()) return out;
  auto it = agent_view->find("acceptedBackgroundPermissionModes");
  if (it == agent_view->end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    // Other entries are skipped without an error, and duplicates are kept.
    if (v.is_string() && (v == "bypassPermissions" || v == "auto")) out.push_back(v.get<std::string>());
  }
  return out;
}

Status write_accepted_background_permission_modes(permissions::PermissionMode mode) {
  if (!permissions::needs_background_acceptance(mode)) return ok_status();
  std::filesystem::path dir = resolve_config_dir();
  auto doc = read_config_document(dir);
  if (!doc) return std::move(doc).error();
  nlohmann::json section = nlohmann::json::object();
  // A section that is missing or not an object is replaced by a fresh one, since keys can only be
  // set on an object.
  if (auto it = doc->rest.find("agentView"); it != doc->rest.end() && it->is_object()) section = *it;
  std::vector<std::string> accepted = accepted_background_permission_modes(&section);
  std::string name(permissions::permission_mode_name(mode));
  if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
    accepted.push_back(name);
    // Sorting puts "auto" before "bypassPermissions" whichever was accepted first.
    std::stable_sort(accepted.begin(), accepted.end());
  }
  // Stores the filtered list, so array entries other than the two known names do not survive this
  // write.
  section["acceptedBackgroundPermissionModes"] = accepted;
  doc->rest["agentView"] = std::move(section);
  return write_config_file(dir, *doc);
}

Status write_agent_view_grouping(bool by_directory) {
  std::filesystem::path dir = resolve_config_dir();
  auto doc = read_config_document(dir);
  if (!doc) return std::move(doc).error();
  nlohmann::json section = nlohmann::json::object();
  if (auto it = doc->rest.find("agentView"); it != doc->rest.end() && it->is_object()) section = *it;
  // Choosing how the view groups its rows is using the view: its old off switch goes with it.
  section["grouping"] = by_directory ? "directory" : "state";
  section.erase("disabled");
  doc->rest["agentView"] = std::move(section);
  return write_config_file(dir, *doc);
}

Status ensure_background_mode_accepted(permissions::PermissionMode mode) {
  if (!permissions::needs_background_acceptance(mode)) return ok_status();
  std::string name(permissions::permission_mode_name(mode));
  // An unreadable configuration falls through to the refusal, because acceptance has to be proven
  // by a record.
  if (auto doc = read_config_document(resolve_config_dir())) {
    auto it = doc->rest.find("agentView");
    const nlohmann::json* section = it != doc->rest.end() ? &*it : nullptr;
    auto accepted = accepted_background_permission_modes(section);
    if (std::find(accepted.begin(), accepted.end(), name) != accepted.end()) return ok_status();
  }
  return Error("permission mode `" + name +
               "` cannot be used for background sessions until it has been accepted in an "
               "interactive session; run `tavik --permission-mode " +
               name + "` interactively once, then retry");
}

Status agent_view_disabled() {
  bool disabled = false;
  if (auto value = env::non_empty("VERADO_CODE_DISABLE_AGENT_VIEW")) disabled = env::is_truthy(text::trim(*value));
  // The environment can only switch the view off. With the variable unset or not truthy, the
  // configuration still decides.
  if (!disabled) {
    if (auto prefs = read_agent_view_preferences()) disabled = prefs->disabled;
  }
  // The error is the "yes" answer here: success means the view may be used.
  if (disabled) return Error("agent view is disabled by config or VERADO_CODE_DISABLE_AGENT_VIEW");
  return ok_status();
}

}  // namespace tavik::config
