/*
 * Maps configuration options, slash commands and plan entries to JSON and back, with the key
 * spellings repeated on the two sides. The read_json overloads hand each record to json::Record
 * field by field; the list readers at the end start from a parsed value and go through
 * json::read_value. The serialize functions build fresh objects, and the list forms apply the
 * single-record form to each element, so a change to a record's fields has to be made in both its
 * reader and its writer.
 */
#include "protocol/session_offers.hpp"

#include "protocol/enum_json.hpp"
#include "protocol/record_json.hpp"

namespace tavik::protocol {

json::ReadStatus read_json(const json::Node& n, ConfigOptionValue& out) {
  // The call order is the element order of the array form, and `defaulted` on the last field lets
  // that array end after two elements.
  return json::Record(n, "struct ConfigOptionValue")
      .required("value", out.value)
      .required("name", out.name)
      .defaulted("description", out.description)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ConfigOption& out) {
  // The fields that may be none are `optional` here, not `defaulted`: they sit between required
  // ones, so the array form keeps all seven places, with null for none.
  return json::Record(n, "struct ConfigOption")
      .required("id", out.id)
      .required("name", out.name)
      .optional("description", out.description)
      .optional("category", out.category)
      .required("type", out.type)
      .required("currentValue", out.current_value)
      .required("options", out.options)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SlashCommandInput& out) {
  return json::Record(n, "struct SlashCommandInput").defaulted("hint", out.hint).finish();
}

json::ReadStatus read_json(const json::Node& n, SlashCommand& out) {
  return json::Record(n, "struct SlashCommand")
      .required("name", out.name)
      .required("description", out.description)
      .defaulted("input", out.input)
      .defaulted("category", out.category)
      .defaulted("aliases", out.aliases)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, PlanEntry& out) {
  return json::Record(n, "struct PlanEntry")
      .required("content", out.content)
      .required("priority", out.priority)
      .required("status", out.status)
      .finish();
}

json::Value serialize_config_option(const ConfigOption& option) {
  json::Value out = json::Value::object();
  out["id"] = option.id;
  out["name"] = option.name;
  put_if(out, "description", option.description);
  put_if(out, "category", option.category);
  out["type"] = option.type;
  out["currentValue"] = option.current_value;
  // An empty list is still written, as [], because the reader requires the key.
  out["options"] = write_list(option.options, [](const ConfigOptionValue& v) {
    json::Value value = json::Value::object();
    value["value"] = v.value;
    value["name"] = v.name;
    put_if(value, "description", v.description);
    return value;
  });
  return out;
}

json::Value serialize_config_options(const std::vector<ConfigOption>& options) {
  return write_list(options, [](const ConfigOption& o) { return serialize_config_option(o); });
}

json::Value serialize_slash_command(const SlashCommand& command) {
  json::Value out = json::Value::object();
  out["name"] = command.name;
  out["description"] = command.description;
  // A present input without a hint becomes {}, which reads back as a present input; no input at
  // all sets no key.
  if (command.input) {
    json::Value input = json::Value::object();
    put_if(input, "hint", command.input->hint);
    out["input"] = std::move(input);
  }
  put_if(out, "category", command.category);
  // Leaving the key out loses nothing: an absent `aliases` reads back as the empty list.
  if (!command.aliases.empty()) out["aliases"] = command.aliases;
  return out;
}

json::Value serialize_slash_commands(const std::vector<SlashCommand>& commands) {
  return write_list(commands, [](const SlashCommand& c) { return serialize_slash_command(c); });
}

json::Value serialize_plan_entry(const PlanEntry& entry) {
  json::Value out = json::Value::object();
  out["content"] = entry.content;
  out["priority"] = entry.priority;
  out["status"] = entry.status;
  return out;
}

json::Value serialize_plan_entries(const std::vector<PlanEntry>& entries) {
  return write_list(entries, [](const PlanEntry& e) { return serialize_plan_entry(e); });
}

Result<std::vector<ConfigOption>> read_config_options(const json::Value& value) {
  return json::read_value<std::vector<ConfigOption>>(value);
}

Result<std::vector<SlashCommand>> read_slash_commands(const json::Value& value) {
  return json::read_value<std::vector<SlashCommand>>(value);
}

Result<std::vector<PlanEntry>> read_plan_entries(const json::Value& value) {
  return json::read_value<std::vector<PlanEntry>>(value);
}

}  // namespace tavik::protocol
