#include "tool/structured_output.hpp"

#include "tool/tool_context.hpp"

namespace tavik::tool {

bool SchemaOutputSlot::is_filled() const {
  std::lock_guard lock(mutex_);
  return output_.has_value();
}

std::optional<json::Value> SchemaOutputSlot::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void SchemaOutputSlot::store(json::Value value) {
  std::lock_guard lock(mutex_);
  output_ = std::move(value);
}

namespace structured_output {

namespace {

// The `type` rule: a string names one type; an array passes when any string element matches;
// any other kind of `type` is ignored.
bool type_matches(const json::Value& type, const json::Value& value) {
  if (type.is_string()) return type_name_matches(type.get_ref<const std::string&>(), value);
  if (type.is_array()) {
    for (const auto& element : type) {
      if (element.is_string() && type_name_matches(element.get_ref<const std::string&>(), value)) return true;
    }
    return false;
  }
  return true;
}

}  // namespace

bool type_name_matches(std::string_view type_name, const json::Value& value) {
  if (type_name == "null") return value.is_null();
  if (type_name == "boolean") return value.is_boolean();
  if (type_name == "integer") return value.is_number_integer();
  if (type_name == "number") return value.is_number();
  if (type_name == "string") return value.is_string();
  if (type_name == "array") return value.is_array();
  if (type_name == "object") return value.is_object();
  return true;
}

std::optional<std::string> schema_violation(const json::Value& schema, const json::Value& value) {
  if (!schema.is_object()) return std::nullopt;
  if (auto type = schema.find("type"); type != schema.end() && !type_matches(*type, value)) {
    return "value does not match the schema type";
  }
  const bool filled_object = value.is_object() && !value.empty();
  if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const auto& name : *required) {
      if (!name.is_string()) continue;
      if (!filled_object || !value.contains(name.get_ref<const std::string&>())) {
        return "missing required property `" + name.get<std::string>() + "`";
      }
    }
  }
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object() || properties->empty() || !filled_object) {
    return std::nullopt;
  }
  // A sorted object: properties are visited in ascending byte order of their names.
  for (const auto& [property, sub_schema] : properties->items()) {
    auto present = value.find(property);
    if (present == value.end() || !sub_schema.is_object()) continue;
    auto type = sub_schema.find("type");
    if (type == sub_schema.end()) continue;
    if (!type_matches(*type, *present)) return "property `" + property + "` does not match the schema type";
  }
  return std::nullopt;
}

}  // namespace structured_output

json::Value StructuredOutputTool::input_schema() const {
  return {{"type", "object"},
          {"description",
           "Final structured output object. The exact required shape is supplied in the workflow sub-agent system "
           "prompt."},
          {"additionalProperties", true}};
}

async::Task<ToolCallOutcome> StructuredOutputTool::call(json::Value input, const ToolContext& context) const {
  if (auto* slot = dynamic_cast<SchemaOutputSlot*>(context.structured_output.get())) {
    if (slot->schema()) {
      if (auto problem = structured_output::schema_violation(*slot->schema(), input)) {
        co_return ToolError::invalid_input(
            name(), *problem +
                        ". Call StructuredOutput again with a single JSON object that matches the schema in "
                        "your system prompt.");
      }
    }
    slot->store(input);
  }
  co_return json::Value{{"accepted", true}, {"value", std::move(input)}};
}

}  // namespace tavik::tool
