/*
 * Builds the lookup tables of model profiles by merging config.json first and agents.json second
 * into the same maps. Each JSON entry is reduced to a profile, and entries that yield nothing are
 * dropped before they reach a table. Since a later entry replaces an earlier one under the same
 * normalized name, the order of the merges decides which one wins.
 */
#include "config/agent_aliases.hpp"

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

constexpr std::string_view kTarget = "tavik::tavik_config";

// Only A to Z are folded, so the bytes of non-ASCII names stay as they are. Lookups must normalize
// their key the same way to match.
std::string normalized_name(std::string_view key) {
  std::string out(text::trim(key));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A text value, trimmed; none when not text or blank.
std::optional<std::string> trimmed_text(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string out(text::trim(value->get_ref<const std::string&>()));
  if (out.empty()) return std::nullopt;
  return out;
}

// The result points into the given object, so it must not outlive it.
const json::Value* member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<ReasoningEffort> effort_from(const json::Value* value) {
  const std::optional<std::string> text = trimmed_text(value);
  if (!text) return std::nullopt;
  if (text::ascii_iequals(*text, "low")) return ReasoningEffort::Low;
  if (text::ascii_iequals(*text, "medium")) return ReasoningEffort::Medium;
  if (text::ascii_iequals(*text, "high")) return ReasoningEffort::High;
  if (text::ascii_iequals(*text, "xhigh")) return ReasoningEffort::XHigh;
  return std::nullopt;
}

void merge_table(std::map<std::string, AgentModelProfile>& table, const json::Value& document, const char* key) {
  const json::Value* section = member(document, key);
  if (section == nullptr || !section->is_object()) return;
  for (auto it = section->begin(); it != section->end(); ++it) {  // byte order of the raw keys
    // Replaces the whole profile, without combining members. "Build" sorts before "build", so if
    // both are present the lower-case one wins. An unusable entry leaves the earlier profile in
    // place.
    if (auto profile = read_model_profile(it.value())) table[normalized_name(it.key())] = std::move(*profile);
  }
}

}  // namespace

std::optional<AgentModelProfile> read_model_profile(const json::Value& value) {
  AgentModelProfile profile;
  if (value.is_string()) {
    profile.model = trimmed_text(&value);
  } else if (value.is_object()) {
    profile.provider = trimmed_text(member(value, "provider"));
    profile.model = trimmed_text(member(value, "model"));
    const json::Value* named = member(value, "modelProfile");
    // The camel-case key decides whenever it is present, even if its value is blank; the other
    // spelling is read only in its absence.
    profile.model_profile = trimmed_text(named != nullptr ? named : member(value, "model_profile"));
    for (const char* key : {"variant", "effort", "reasoning_effort", "reasoningEffort"}) {
      if (const json::Value* effort = member(value, key)) {
        profile.effort = effort_from(effort);
        // The first key present ends the search, whether or not its value names a known effort.
        break;
      }
    }
  } else {
    return std::nullopt;
  }
  // Keeps the rule that a profile has at least one member: a blank string or an empty object ends
  // here.
  if (!profile.provider && !profile.model && !profile.model_profile && !profile.effort) return std::nullopt;
  return profile;
}

void merge_agent_tables(AgentAliasTables& tables, const json::Value& document) {
  if (!document.is_object()) return;
  merge_table(tables.agents, document, "agents");
  merge_table(tables.categories, document, "categories");
  // Four keys feed one table, so for the same name a later key in this list beats an earlier one.
  for (const char* key : {"aliases", "modelAliases", "agentAliases", "agentModelAliases"}) {
    merge_table(tables.aliases, document, key);
  }
}

AgentAliasTables read_agents_json(const std::filesystem::path& config_dir) {
  AgentAliasTables tables;
  if (auto record = read_config_document(config_dir)) merge_agent_tables(tables, record->rest);
  const std::filesystem::path path = config_dir / kAgentsFileName;
  auto text = fs::read_file_if_exists(path);
  const std::string path_text = fs::path_display(path);
  // Two layers are checked: a failed read is logged here, while a successful read without a value
  // means there is no file and passes silently below. Either way the entries from config.json are
  // kept.
  if (!text) {
    log::warn(kTarget, "failed to read agents.json", {{"path", path_text}, {"error", text.error().message()}});
    return tables;
  }
  if (!text->has_value()) return tables;
  auto value = json::parse(**text);
  if (!value) {
    log::warn(kTarget, "failed to parse agents.json", {{"path", path_text}, {"error", value.error().message()}});
    return tables;
  }
  merge_agent_tables(tables, *value);
  return tables;
}

AgentAliasTables read_agents_json() { return read_agents_json(resolve_config_dir()); }

}  // namespace tavik::config
