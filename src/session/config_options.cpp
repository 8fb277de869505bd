/*
 * Builds the catalogue of session options and keeps a mutex-guarded list of them that is changed
 * by id. A new value is compared with what the option offers before it is stored. The store hands
 * out copies of its list, so callers can read or alter them without the mutex, and the view of a
 * single session is made by overwriting the permission mode in such a list.
 */
#include "session/config_options.hpp"

namespace tavik::session {
namespace {

// All three arguments are strings, so a swapped pair still compiles: the value comes first, then
// the shown name, then the description.
protocol::ConfigOptionValue value_of(std::string value, std::string name, std::string description) {
  return protocol::ConfigOptionValue{std::move(value), std::move(name), std::move(description)};
}

// `current` is not checked against `values`, so each call below has to start from a value it also
// offers.
protocol::ConfigOption select_option(std::string id, std::string name, std::string description, std::string category,
                                     std::string current, std::vector<protocol::ConfigOptionValue> values) {
  protocol::ConfigOption option;
  option.id = std::move(id);
  option.name = std::move(name);
  option.description = std::move(description);
  option.category = std::move(category);
  option.type = protocol::ConfigOptionKind::Select;
  option.current_value = std::move(current);
  option.options = std::move(values);
  return option;
}

}  // namespace

// Makes a fresh list on each call, so two stores built from it share nothing.
std::vector<protocol::ConfigOption> session_config_options() {
  std::vector<protocol::ConfigOption> out;
  // `options_for_session` looks for this id by the same literal. If only one of them changed,
  // every session would show "default" as its mode.
  out.push_back(select_option("permissions", "Permissions", "Tool permission mode", "mode", "default",
                              {value_of("acceptEdits", "Accept edits", "Accept edits"),
                               value_of("bypassPermissions", "Bypass Permissions", "Bypass Permissions"),
                               value_of("default", "Default", "Default"), value_of("dontAsk", "Don't Ask", "Don't Ask"),
                               value_of("plan", "Plan Mode", "Plan Mode")}));
  // With a single value offered, `apply` refuses any other model name and the option stays at
  // "default".
  out.push_back(select_option("model", "Model", "AI model to use", "model", "default",
                              {value_of("default", "default", "default")}));
  out.push_back(select_option(
      "context_prune", "Context Pruning",
      "Automatically prune stale tool results and duplicate tool calls to reduce token usage in long conversations",
      "optimization", "conservative",
      {value_of("off", "Off", "No pruning \u2014 send full context every request"),
       value_of("conservative", "Conservative", "Clear old tool result content (safe, preserves structure)"),
       value_of("aggressive", "Aggressive", "Conservative + deduplicate identical tool calls + purge failed inputs")}));
  out.push_back(select_option("auto_compact", "Auto Compact",
                              "Automatically truncate old messages when approaching the context window limit",
                              "optimization", "on",
                              {value_of("on", "On", "Truncate oldest messages when input tokens exceed threshold"),
                               value_of("off", "Off", "Never auto-truncate \u2014 may hit context window errors")}));
  // The starting value is named on its own, not taken from the first entry: this option lists "on"
  // first but starts "off".
  out.push_back(select_option("fast_mode", "Fast Mode",
                              "Use OpenAI service_tier: priority on fast-capable model requests", "optimization", "off",
                              {value_of("on", "On", "Send service_tier: priority from the next request"),
                               value_of("off", "Off", "Do not send service_tier: priority")}));
  out.push_back(select_option(
      "update_auto_install", "Auto install updates",
      "Stores the auto-install preference; register the per-user background runner explicitly with `tavik update "
      "service install`. Package installation waits for installer support.",
      "updates", "off",
      {value_of("on", "On", "Store the preference only; install the background runner explicitly."),
       value_of("off", "Off", "Do not allow automatic update installation")}));
  out.push_back(select_option(
      "sub_agents", "Sub-agents",
      "Let the main agent delegate to specialized sub-agents (Explore, Plan, etc.) via the Agent tool. When off, the "
      "Agent tool is hidden and the system prompt drops the delegation guidance.",
      "agent", "on",
      {value_of("on", "On", "Advertise the Agent tool; include sub-agent delegation guidance in the system prompt."),
       value_of("off", "Off", "Hide the Agent tool and omit the delegation guidance section.")}));
  return out;
}

// A text option accepts even an empty string, while a select option without values accepts
// nothing. Case counts: "plan" is allowed for the permissions, "Plan" is not.
bool config_option_allows(const protocol::ConfigOption& option, std::string_view value) {
  if (option.type == protocol::ConfigOptionKind::Text) return true;
  for (const auto& offered : option.options) {
    if (offered.value == value) return true;
  }
  return false;
}

// The pointer leads into the caller's vector, so it must not outlive that vector or a change to
// its size. Store a snapshot in a variable before searching it.
const protocol::ConfigOption* find_config_option(const std::vector<protocol::ConfigOption>& options,
                                                 std::string_view id) {
  for (const auto& option : options) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

// The change and the copy happen under one lock, so the returned list shows the result of this
// very call. A refusal is not reported: setting "fast_mode" to "yes" returns a list where it still
// has its earlier value.
std::vector<protocol::ConfigOption> ConfigOptionStore::apply(std::string_view id, std::string_view value) {
  std::lock_guard lock(mutex_);
  for (auto& option : options_) {
    if (option.id != id) continue;
    if (config_option_allows(option, value)) option.current_value = std::string(value);
    // Stops at the first match, whether the value was taken or refused.
    break;
  }
  return options_;
}

// Removes each option with the id, not just the first, and does nothing when there is none. The
// store has no way to put one back.
void ConfigOptionStore::withdraw(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(options_, [id](const protocol::ConfigOption& option) { return option.id == id; });
}

std::vector<protocol::ConfigOption> ConfigOptionStore::snapshot() const {
  // The guard lives until the returned copy is complete.
  std::lock_guard lock(mutex_);
  return options_;
}

// Works on its own copy of the list, leaving the shared one alone. The mode is stored as given,
// without a check against the offered values, and a withdrawn "permissions" option is not added
// again.
std::vector<protocol::ConfigOption> options_for_session(std::vector<protocol::ConfigOption> options,
                                                        std::string_view permission_mode) {
  for (auto& option : options) {
    if (option.id == "permissions") option.current_value = std::string(permission_mode);
  }
  return options;
}

json::Value config_options_to_json(const std::vector<protocol::ConfigOption>& options) {
  return protocol::serialize_config_options(options);
}

}  // namespace tavik::session
