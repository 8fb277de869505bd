/*
 * Fixes how tool input is checked against a schema and how the findings are worded. Most cases run
 * a small schema and input through validate_against_schema and compare the complete formatted
 * text, with `<pass>` standing for no report. A grid then tries type names on sample values
 * through two separate matchers, whose answers differ for `null`. The last test formats reports
 * built by hand, which fixes the wording apart from the check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tool/schema.hpp"
#include "tool/structured_output.hpp"

namespace tavik::tool {
namespace {

// Builds the object schema most cases share. With `additional` unset the key is left out entirely,
// which lets unknown parameters through; passing false makes them issues.
json::Value object_schema(json::Value properties, json::Value required = json::Value::array(),
                          std::optional<bool> additional = std::nullopt) {
  json::Value schema = {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  if (additional) schema["additionalProperties"] = *additional;
  return schema;
}

std::string issues(const json::Value& schema, const json::Value& input) {
  // An empty optional means that nothing was found, so there is no report to format.
  auto report = validate_against_schema("T", schema, input);
  return report ? format_schema_issues(*report) : std::string("<pass>");
}

TEST(SchemaCheck, Cases) {
  // `n` is not listed as required here, so these cases test its type alone.
  const json::Value int_prop = object_schema({{"n", {{"type", "integer"}}}});
  struct Case {
    const char* name;
    json::Value schema;
    json::Value input;
    std::string expected;
  };
  // A wrong root type ends the check: the missing `a` and `b` are not reported as well. Properties
  // and required keys go unchecked when the top-level type is absent or a list. A null value
  // satisfies both the type and the required key, but a null inside an array is still an issue,
  // reported as `xs[2]`. For an enum, the text lists only the string entries, so the 1 is left
  // out.
  const Case cases[] = {
      {"root not an object reports only the root", object_schema({{"a", {{"type", "string"}}}}, {"a", "b"}),
       json::Value::array(),
       "T failed due to the following issue:\nThe parameter `(root)` type is expected as `object` but provided as "
       "`array`"},
      {"missing keys in required order", object_schema(json::Value::object(), {"zeta", "alpha"}), json::Value::object(),
       "T failed due to the following issues:\nThe required parameter `zeta` is missing\nThe required parameter "
       "`alpha` is missing"},
      {"integer passes", int_prop, {{"n", 3}}, "<pass>"},
      {"whole float is a number",
       int_prop,
       {{"n", 3.0}},
       "T failed due to the following issue:\nThe parameter `n` type is expected as `integer` but provided as "
       "`number`"},
      {"string for integer",
       int_prop,
       {{"n", "3"}},
       "T failed due to the following issue:\nThe parameter `n` type is expected as `integer` but provided as "
       "`string`"},
      {"null passes and counts as present",
       object_schema({{"n", {{"type", "integer"}}}}, {"n"}),
       {{"n", nullptr}},
       "<pass>"},
      {"unexpected keys in byte order",
       object_schema({{"a", {{"type", "string"}}}}, json::Value::array(), false),
       {{"zeta", 1}, {"alpha", 2}},
       "T failed due to the following issues:\nAn unexpected parameter `alpha` was provided\nAn unexpected "
       "parameter `zeta` was provided"},
      {"extra keys allowed without additionalProperties false",
       object_schema({{"a", {{"type", "string"}}}}),
       {{"zeta", 1}},
       "<pass>"},
      {"enum of strings",
       object_schema({{"m", {{"enum", {"a", "b", 1}}}}}),
       {{"m", "c"}},
       "T failed due to the following issue:\nThe parameter `m` type is expected as `one of [a, b]` but provided "
       "as `\"c\"`"},
      {"enum not checked on numbers", object_schema({{"m", {{"enum", {"a", "b", 1}}}}}), {{"m", 1}}, "<pass>"},
      {"array items",
       object_schema({{"xs", {{"type", "array"}, {"items", {{"type", "string"}}}}}}),
       {{"xs", {"a", 2, nullptr}}},
       "T failed due to the following issues:\nThe parameter `xs[1]` type is expected as `string` but provided as "
       "`integer`\nThe parameter `xs[2]` type is expected as `string` but provided as `null`"},
      {"no top-level type", json::Value{{"properties", {{"a", {{"type", "string"}}}}}}, {{"a", 1}}, "<pass>"},
      {"type list", json::Value{{"type", {"object", "null"}}, {"required", {"a"}}}, json::Value::object(), "<pass>"},
      {"unknown type names match", object_schema({{"a", {{"type", "strnig"}}}}), {{"a", 1}}, "<pass>"},
      {"a list type on a property is not checked",
       object_schema({{"a", {{"type", {"string", "null"}}}}}),
       {{"a", 1}},
       "<pass>"},
      {"a property typed null is held to nothing", object_schema({{"a", {{"type", "null"}}}}), {{"a", "x"}}, "<pass>"},
  };
  // The case name is printed on failure, since the texts of neighbouring cases look much alike.
  for (const auto& c : cases) EXPECT_EQ(issues(c.schema, c.input), c.expected) << c.name;
}

// Each type name against values of every kind, for both type tests: the structured-output one and
// the input check's. Names compare exactly, "integer" takes only numbers held as integers (not -0,
// which reads as floating), a text that spells a number is a text, and an unknown name takes all.
// The two tests differ only on "null": the structured-output test takes null alone, the input check
// (which never examines a null value) holds nothing to it.
TEST(SchemaCheck, TypeNamesMatchTheirKindsOnly) {
  // `-0`, `7.0` and `1e2` go through the parser because what counts is how it stores them; the C++
  // literal -0 is simply the integer 0. The two limits cover the unsigned and signed ends of the
  // integer range.
  const std::vector<std::pair<const char*, json::Value>> values = {
      {"7", json::Value(7)},
      {"-7", json::Value(-7)},
      {"0", json::Value(0)},
      {"u64 max", json::Value(std::numeric_limits<std::uint64_t>::max())},
      {"i64 min", json::Value(std::numeric_limits<std::int64_t>::min())},
      {"-0", json::parse("-0").value()},
      {"7.0", json::parse("7.0").value()},
      {"7.5", json::Value(7.5)},
      {"1e2", json::parse("1e2").value()},
      {"text 7", json::Value("7")},
      {"null", json::Value(nullptr)},
      {"false", json::Value(false)},
      {"[]", json::Value::array()},
      {"{}", json::Value::object()},
  };
  // Collects the labels of all samples, for the type names that accept everything, so a newly
  // added sample is included in those rows by itself.
  std::set<std::string> every;
  for (const auto& [label, value] : values) every.insert(label);
  // Each row lists the labels that a type name must accept; a sample not listed must be rejected,
  // so both directions are tested.
  const struct {
    const char* type;
    std::set<std::string> structured_output;
    std::set<std::string> input_check;
  } rows[] = {
      {"integer", {"7", "-7", "0", "u64 max", "i64 min"}, {"7", "-7", "0", "u64 max", "i64 min"}},
      {"number",
       {"7", "-7", "0", "u64 max", "i64 min", "-0", "7.0", "7.5", "1e2"},
       {"7", "-7", "0", "u64 max", "i64 min", "-0", "7.0", "7.5", "1e2"}},
      {"string", {"text 7"}, {"text 7"}},
      {"boolean", {"false"}, {"false"}},
      {"array", {"[]"}, {"[]"}},
      {"object", {"{}"}, {"{}"}},
      {"null", {"null"}, every},
      {"Integer", every, every},
      {"NULL", every, every},
      {"float", every, every},
      {"int", every, every},
      {"any", every, every},
      {"", every, every},
  };
  for (const auto& row : rows) {
    for (const auto& [label, value] : values) {
      // Note the argument order: this matcher takes the type name first, the input check's takes
      // the value first.
      EXPECT_EQ(structured_output::type_name_matches(row.type, value), row.structured_output.contains(label))
          << "structured output: " << row.type << " / " << label;
      EXPECT_EQ(json_type_matches(value, row.type), row.input_check.contains(label))
          << "input check: " << row.type << " / " << label;
    }
  }
}

TEST(SchemaCheck, OrderOfTheIssueLines) {
  // The lists after the tool name are missing keys, unexpected keys and type mismatches, the last
  // as parameter, expected type and provided type. Unexpected keys are printed before mismatches.
  SchemaValidationReport report{"Bash", {}, {"extra"}, {{"timeout", "integer", "string"}}};
  EXPECT_EQ(format_schema_issues(report),
            "Bash failed due to the following issues:\nAn unexpected parameter `extra` was provided\nThe parameter "
            "`timeout` type is expected as `integer` but provided as `string`");
  // With a single finding the heading says `issue`; the two findings above make it `issues`.
  SchemaValidationReport one{"Bash", {"command"}, {}, {}};
  EXPECT_EQ(format_schema_issues(one),
            "Bash failed due to the following issue:\nThe required parameter `command` is missing");
}

}  // namespace
}  // namespace tavik::tool
