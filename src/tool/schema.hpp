#pragma once
// The small input-schema check run on every tool call before the tool's own validation. It
// understands the top level of an object schema (`type`, `properties`, `required`,
// `additionalProperties`) and, per property, `type`, `enum` and the `type` of array `items`;
// anything else in a schema is ignored and never causes an error. It collects every problem and
// never changes the input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::tool {

struct TypeMismatch {
  std::string parameter;
  std::string expected;
  std::string provided;
  friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};

struct SchemaValidationReport {
  std::string tool_name;
  std::vector<std::string> missing;     // in the order of the schema's `required`
  std::vector<std::string> unexpected;  // in ascending byte order
  std::vector<TypeMismatch> type_mismatches;
};

// The type test of the input check. It is the structured-output test for every name but "null":
// "integer" only for numbers read as integers (1.0 fails), unknown names match everything. Null
// values are skipped before any type test, so "null" is never held against a value and matches
// everything here, where the structured-output test takes only null.
bool json_type_matches(const json::Value& value, std::string_view type_name);

// "null", "boolean", "integer", "number", "string", "array" or "object".
std::string_view json_type_name(const json::Value& value);

// nullopt when the input passes.
std::optional<SchemaValidationReport> validate_against_schema(std::string_view tool_name, const json::Value& schema,
                                                              const json::Value& input);

// The text the model reads: "{tool} failed due to the following issue(s):" and one line per
// problem (missing, then unexpected, then mismatches).
std::string format_schema_issues(const SchemaValidationReport& report);

}  // namespace tavik::tool
