/*
 * Checks a tool call's input against a small part of JSON Schema and puts the problems into words.
 * `validate_against_schema` gathers them into three lists instead of stopping at the first, and
 * `format_schema_issues` turns such a report into one message. The check covers top-level
 * properties and the element types of arrays; it does not descend into nested objects.
 */
#include "tool/schema.hpp"

#include "tool/structured_output.hpp"

#include <algorithm>

namespace tavik::tool {

bool json_type_matches(const json::Value& value, std::string_view type_name) {
  // Null values are skipped before this test is asked, and the input check holds no value to the
  // name "null", as it holds none to a name it does not know.
  if (type_name == "null") return true;
  return structured_output::type_name_matches(type_name, value);
}

std::string_view json_type_name(const json::Value& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  // Integer comes before number because `is_number` holds for integers too: 3 gives "integer", 3.5
  // gives "number".
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

std::optional<SchemaValidationReport> validate_against_schema(std::string_view tool_name, const json::Value& schema,
                                                              const json::Value& input) {
  // No result here means the schema is not checked, which a caller cannot tell from input that
  // conforms. A `type` given as an array, such as ["object", "null"], ends here as well.
  if (!schema.is_object()) return std::nullopt;
  auto type = schema.find("type");
  if (type == schema.end() || !type->is_string() || type->get_ref<const std::string&>() != "object") {
    return std::nullopt;
  }
  SchemaValidationReport report;
  report.tool_name = std::string(tool_name);
  if (!input.is_object()) {
    report.type_mismatches.push_back({"(root)", "object", std::string(json_type_name(input))});
    return report;
  }

  const json::Value* properties = nullptr;
  if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) properties = &*it;

  if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    // Presence is enough: a required parameter given as null is not missing, and the type check
    // below skips it too.
    for (const auto& name : *required) {
      if (name.is_string() && !input.contains(name.get_ref<const std::string&>())) {
        report.missing.push_back(name.get<std::string>());
      }
    }
  }

  // Only a literal false forbids extra keys; a schema in that place is ignored, as is false when
  // there is no `properties` object to compare with.
  if (auto additional = schema.find("additionalProperties");
      properties && additional != schema.end() && additional->is_boolean() && !additional->get<bool>()) {
    // Object keys are kept in ascending byte order, so walking the input lists them in that order.
    for (const auto& [key, value] : input.items()) {
      if (!properties->contains(key)) report.unexpected.push_back(key);
    }
  }

  if (properties) {
    for (const auto& [name, property] : properties->items()) {
      auto present = input.find(name);
      if (present == input.end() || present->is_null() || !property.is_object()) continue;
      const json::Value& value = *present;
      if (auto t = property.find("type"); t != property.end() && t->is_string()) {
        const auto& expected = t->get_ref<const std::string&>();
        if (!json_type_matches(value, expected)) {
          report.type_mismatches.push_back({name, expected, std::string(json_type_name(value))});
        }
      }
      // Enums are held only against string values. For ["a", "b"] and the input "c" the report
      // expects `one of [a, b]` and shows the given value in quotes.
      if (auto e = property.find("enum"); e != property.end() && e->is_array() && value.is_string()) {
        std::vector<std::string> allowed;
        for (const auto& item : *e) {
          if (item.is_string()) allowed.push_back(item.get<std::string>());
        }
        const auto& given = value.get_ref<const std::string&>();
        if (std::find(allowed.begin(), allowed.end(), given) == allowed.end()) {
          std::string expected = "one of [";
          for (std::size_t i = 0; i < allowed.size(); ++i) {
            if (i) expected += ", ";
            expected += allowed[i];
          }
          expected += "]";
          report.type_mismatches.push_back({name, std::move(expected), "\"" + given + "\""});
        }
      }
      if (auto items = property.find("items"); items != property.end() && items->is_object() && value.is_array()) {
        if (auto t = items->find("type"); t != items->end() && t->is_string()) {
          const auto& expected = t->get_ref<const std::string&>();
          // Each element is tested, null ones included, and named by its index: for string items,
          // ["x", 3] in `tags` reports `tags[1]`, expected string, provided integer.
          for (std::size_t i = 0; i < value.size(); ++i) {
            if (!json_type_matches(value[i], expected)) {
              report.type_mismatches.push_back(
                  {name + "[" + std::to_string(i) + "]", expected, std::string(json_type_name(value[i]))});
            }
          }
        }
      }
    }
  }

  if (report.missing.empty() && report.unexpected.empty() && report.type_mismatches.empty()) return std::nullopt;
  return report;
}

// Expects a report with at least one problem, as `validate_against_schema` returns. Missing
// parameters come first, then unexpected ones, then mismatches, and the last line ends without a
// newline.
std::string format_schema_issues(const SchemaValidationReport& report) {
  std::vector<std::string> lines;
  for (const auto& name : report.missing) lines.push_back("The required parameter `" + name + "` is missing");
  for (const auto& name : report.unexpected) lines.push_back("An unexpected parameter `" + name + "` was provided");
  for (const auto& m : report.type_mismatches) {
    lines.push_back("The parameter `" + m.parameter + "` type is expected as `" + m.expected + "` but provided as `" +
                    m.provided + "`");
  }
  std::string out =
      report.tool_name + " failed due to the following " + (lines.size() == 1 ? "issue" : "issues") + ":\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tavik::tool
