/*
 * Checks the JSON statistics reported for a worker's structured output, and which path a file
 * tool's input yields. The tests build small lists of recorded calls, pass them with delivery
 * facts and coercion counters to the counting and reporting functions, and compare the result as a
 * whole dump or field by field. No state is shared between tests. Within a test the same facts and
 * counters are changed step by step, so later expectations rest on earlier assignments.
 */
#include "coordinator/worker_stats.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik;
using namespace tavik::coordinator;

// `ok` is a JSON value and not a bool, so a test can also record a result that is no boolean, such
// as "yes".
json::Value call(std::string name, json::Value ok) {
  json::Value c = json::Value::object();
  c["name"] = std::move(name);
  c["ok"] = std::move(ok);
  return c;
}

TEST(WorkerStats, WithoutDeliverablesNothingIsMissing) {
  CoercionCounters counters;
  const json::Value stats = structured_output_outcome({}, json::Value::array(), "completed", std::nullopt, counters);
  // Comparing the whole dump pins the full set of keys and their defaults; an added or renamed key
  // fails here.
  EXPECT_EQ(stats.dump(),
            R"({"agent_result":{"error":null,"status":"completed"},)"
            R"("structured_output":{"coercion_attempts":0,"coercion_exhausted":false,"missing_tool_call":false,)"
            R"("schema_present":false,"successful_tool_call_count":0,"tool_call_count":0},)"
            R"("tool_visibility":{"after_context_reset":false,"context_reset_occurred":false,)"
            R"("execution_policy_has_structured_output_eager_promotion":false,)"
            R"("provider_visible_tools_contains_structured_output":false,"tool_search_enabled":false},)"
            R"("validators":{"installed_validators":[],"report_file_validator_installed":false,)"
            R"("structured_output_validator_installed":false,"validator_coercions_emitted":0,"validator_failures":[]}})");
  // Two failures give one "report_file_invalid" entry, and it stays although the report is marked
  // valid.
  counters.report_file_failures = 2;
  DeliveryFacts valid_report;
  valid_report.report_valid = true;
  const json::Value still = structured_output_outcome(valid_report, json::Value::array(), "failed", "boom", counters);
  EXPECT_EQ(still["validators"]["validator_failures"], json::Value::array({"report_file_invalid"}));
  EXPECT_EQ(still["validators"]["installed_validators"], json::Value::array({"report_file"}));
  EXPECT_EQ(still["agent_result"]["error"], "boom");
}

TEST(WorkerStats, StructuredOutputCallsCountedByExactName) {
  const json::Value calls = json::Value::array(
      {call("StructuredOutput", false), call("StructuredOutput", true), call("structuredoutput", true),
       call("StructuredOutput", "yes"), call("Read", true)});
  // Three of the five entries match the name exactly. Of their `ok` values false, true and "yes",
  // only the boolean true is a success, hence 3 and 1.
  const auto counts = count_structured_output_calls(calls);
  EXPECT_EQ(counts.calls, 3u);
  EXPECT_EQ(counts.successful, 1u);

  CoercionCounters counters;
  counters.exhausted = true;
  counters.coercion_attempts = 1;
  DeliveryFacts facts;
  facts.schema_present = true;
  facts.eager_tools = std::set<std::string>{"StructuredOutput"};
  const json::Value empty = structured_output_outcome(facts, json::Value::array(), "completed", std::nullopt, counters);
  EXPECT_EQ(empty["structured_output"]["coercion_exhausted"], true);
  EXPECT_EQ(empty["structured_output"]["missing_tool_call"], true);
  EXPECT_EQ(empty["tool_visibility"]["provider_visible_tools_contains_structured_output"], true);
  EXPECT_EQ(empty["validators"]["validator_failures"], json::Value::array({"structured_output_missing"}));
  facts.slot_filled = true;
  // `counters.exhausted` is still true here, yet with the slot filled and a successful call in the
  // list neither exhaustion nor a missing call is reported.
  const json::Value filled = structured_output_outcome(facts, calls, "completed", std::nullopt, counters);
  EXPECT_EQ(filled["structured_output"]["coercion_exhausted"], false);
  EXPECT_EQ(filled["structured_output"]["missing_tool_call"], false);
  EXPECT_EQ(filled["validators"]["validator_failures"], json::Value::array());
}

TEST(WorkerStats, WorkflowAgentObject) {
  const json::Value none = json::Value::array({call("StructuredOutput", false)});
  // The attempts value is text on purpose: it must come through unchanged as "two", not be
  // converted or replaced by 0.
  const json::Value worker = json::Value::parse(R"({"structured_output":{"coercion_attempts":"two"}})");
  const json::Value flat = structured_output_stats_json("completed", &none, &worker, true, std::string("no call"));
  EXPECT_EQ(flat.dump(),
            R"({"coercion_attempts":"two","coercion_exhausted":false,"failure_reason":"no call",)"
            R"("fallback_attempted":true,"fallback_schema_valid":null,"fallback_source":"none",)"
            R"("missing_tool_call":true,"schema_present":true,"successful_tool_call_count":0,"tool_call_count":1})");
  EXPECT_EQ(structured_output_stats_json("completed ", &none, nullptr, true, std::nullopt)["fallback_attempted"], false);
  // Both pointers may be null; the attempts then default to the number 0.
  EXPECT_EQ(structured_output_stats_json("completed", nullptr, nullptr, false, std::nullopt)["coercion_attempts"], 0);
}

TEST(WorkerStats, FileToolPaths) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tool_input_path("Read", json::Value{{"file_path", "   "}}), V{});
  EXPECT_EQ(tool_input_path("Write", json::Value{{"path", "a.txt"}}), V{"a.txt"});
  // A `file_path` that is not a string is passed over in favour of `path`, whose surrounding
  // blanks are trimmed.
  EXPECT_EQ(tool_input_path("Write", json::Value{{"file_path", 3}, {"path", " a.txt "}}), V{"a.txt"});
  EXPECT_EQ(tool_input_path("Grep", json::Value{{"path", "a.txt"}}), V{});
  // Input that is not an object gives an empty list, not an exception.
  EXPECT_EQ(tool_input_path("Edit", json::Value::array({"a.txt"})), V{});
}

}  // namespace
