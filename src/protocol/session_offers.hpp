#pragma once
// What a session offers its front end, as the list-valued session updates carry it: the
// configuration options (`ConfigOption`), the slash commands (`SlashCommand`) and the plan
// (`PlanEntry`). The same records are the ACP results' `configOptions` and `slashCommands`.
//
// Reading: keys match exactly; other keys are dropped; a known key twice (in text) fails with
// "duplicate field `k`"; required keys missing fail with "missing field `k`", the first absent in
// declared order; enumerations read as their spellings (or an object whose only key is the
// spelling, holding null or, in a value parsed first, {}). Each record is also accepted as an
// array of its fields in declared order (null for an absent optional field); fields that may be
// left off at the end are marked below. Writing leaves every none out (never null) and comes
// out with keys in ascending byte order.

#include <optional>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "protocol/enums.hpp"

namespace tavik::protocol {

// One selectable value of a configuration option. Array form: 2 or 3 elements.
struct ConfigOptionValue {
  std::string value;  // what `currentValue` holds once chosen, and what a client sends
  std::string name;
  std::optional<std::string> description;

  friend bool operator==(const ConfigOptionValue&, const ConfigOptionValue&) = default;
};

// One setting of a session. Nothing ties `current_value` to `options`. Array form: 7 elements.
struct ConfigOption {
  std::string id;  // a client names the option by it (`configId`)
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> category;  // free-text grouping label ("mode")
  ConfigOptionKind type = ConfigOptionKind::Select;
  std::string current_value;
  std::vector<ConfigOptionValue> options;  // display order; always written

  friend bool operator==(const ConfigOption&, const ConfigOption&) = default;
};

// The argument hint of a slash command. Array form: 0 or 1 element. Written as {} without a hint.
struct SlashCommandInput {
  std::optional<std::string> hint;

  friend bool operator==(const SlashCommandInput&, const SlashCommandInput&) = default;
};

// One command a user can type after a slash. Array form: 2 to 5 elements. `aliases` absent reads
// as empty (null fails) and is left out when empty.
struct SlashCommand {
  std::string name;  // without the leading slash
  std::string description;
  std::optional<SlashCommandInput> input;
  std::optional<SlashCommandCategory> category;
  std::vector<std::string> aliases;

  friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

// One step of the plan. Array form: exactly 3 elements. No key has a default.
struct PlanEntry {
  std::string content;
  PlanEntryPriority priority = PlanEntryPriority::Medium;
  PlanEntryStatus status = PlanEntryStatus::Pending;

  friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

json::ReadStatus read_json(const json::Node& n, ConfigOptionValue& out);
json::ReadStatus read_json(const json::Node& n, ConfigOption& out);
json::ReadStatus read_json(const json::Node& n, SlashCommandInput& out);
json::ReadStatus read_json(const json::Node& n, SlashCommand& out);
json::ReadStatus read_json(const json::Node& n, PlanEntry& out);

json::Value serialize_config_option(const ConfigOption& option);
json::Value serialize_config_options(const std::vector<ConfigOption>& options);
json::Value serialize_slash_command(const SlashCommand& command);
json::Value serialize_slash_commands(const std::vector<SlashCommand>& commands);
json::Value serialize_plan_entry(const PlanEntry& entry);
json::Value serialize_plan_entries(const std::vector<PlanEntry>& entries);

// Lists read from a value parsed first (a JSON array; the first failing element fails the list).
Result<std::vector<ConfigOption>> read_config_options(const json::Value& value);
Result<std::vector<SlashCommand>> read_slash_commands(const json::Value& value);
Result<std::vector<PlanEntry>> read_plan_entries(const json::Value& value);

}  // namespace tavik::protocol
