#include "coordinator/worker_stats.hpp"

#include "platform/text/text.hpp"

namespace tavik::coordinator {

StructuredOutputCounts count_structured_output_calls(const json::Value& tool_calls) {
  StructuredOutputCounts out;
  if (!tool_calls.is_array()) return out;
  for (const auto& call : tool_calls) {
    if (!call.is_object()) continue;
    auto name = call.find("name");
    if (name == call.end() || !name->is_string() || name->get_ref<const std::string&>() != "StructuredOutput") continue;
    ++out.calls;
    auto ok = call.find("ok");
    if (ok != call.end() && ok->is_boolean() && ok->get<bool>()) ++out.successful;
  }
  return out;
}

std::vector<std::string> report_coercion_reason(const CoercionCounters& counters, bool report_invalid,
                                                bool structured_output_missing) {
  std::vector<std::string> out;
  if (report_invalid || counters.report_file_failures.load() != 0) out.emplace_back("report_file_invalid");
  if (structured_output_missing || counters.structured_output_missing.load() != 0) {
    out.emplace_back("structured_output_missing");
  }
  return out;
}

json::Value structured_output_outcome(const DeliveryFacts& facts, const json::Value& tool_calls,
                                      std::string_view status, const std::optional<std::string>& error,
                                      const CoercionCounters& counters) {
  const StructuredOutputCounts counts = count_structured_output_calls(tool_calls);
  json::Value agent_result = json::Value::object();
  agent_result["error"] = error ? json::Value(*error) : json::Value(nullptr);
  agent_result["status"] = std::string(status);

  json::Value structured = json::Value::object();
  structured["coercion_attempts"] = counters.coercion_attempts.load();
  structured["coercion_exhausted"] = facts.schema_present && !facts.slot_filled && counters.exhausted.load();
  structured["missing_tool_call"] = facts.schema_present && counts.successful == 0;
  structured["schema_present"] = facts.schema_present;
  structured["successful_tool_call_count"] = counts.successful;
  structured["tool_call_count"] = counts.calls;

  const bool eager = facts.eager_tools && facts.eager_tools->contains("StructuredOutput");
  json::Value visibility = json::Value::object();
  visibility["after_context_reset"] = facts.context_reset;
  visibility["context_reset_occurred"] = facts.context_reset;
  visibility["execution_policy_has_structured_output_eager_promotion"] = eager;
  visibility["provider_visible_tools_contains_structured_output"] = eager;
  visibility["tool_search_enabled"] = facts.tool_search_enabled;

  json::Value validators = json::Value::object();
  json::Value installed = json::Value::array();
  if (facts.report_valid) installed.push_back("report_file");
  if (facts.schema_present) installed.push_back("structured_output");
  validators["installed_validators"] = std::move(installed);
  validators["report_file_validator_installed"] = facts.report_valid.has_value();
  validators["structured_output_validator_installed"] = facts.schema_present;
  validators["validator_coercions_emitted"] = counters.coercions_emitted.load();
  json::Value failures = json::Value::array();
  for (auto& reason : report_coercion_reason(counters, facts.report_valid && !*facts.report_valid,
                                             facts.schema_present && !facts.slot_filled)) {
    failures.push_back(std::move(reason));
  }
  validators["validator_failures"] = std::move(failures);

  json::Value out = json::Value::object();
  out["agent_result"] = std::move(agent_result);
  out["structured_output"] = std::move(structured);
  out["tool_visibility"] = std::move(visibility);
  out["validators"] = std::move(validators);
  return out;
}

json::Value structured_output_stats_json(std::string_view status, const json::Value* tool_calls,
                                         const json::Value* worker_stats, bool schema_present,
                                         const std::optional<std::string>& failure_reason) {
  const StructuredOutputCounts counts = tool_calls ? count_structured_output_calls(*tool_calls) : StructuredOutputCounts{};
  auto at = [&](const char* pointer) -> const json::Value* {
    if (!worker_stats) return nullptr;
    const json::Value::json_pointer ptr(pointer);
    if (!worker_stats->contains(ptr)) return nullptr;
    return &worker_stats->at(ptr);
  };
  json::Value out = json::Value::object();
  const json::Value* attempts = at("/structured_output/coercion_attempts");
  out["coercion_attempts"] = attempts ? *attempts : json::Value(0);
  const json::Value* exhausted = at("/structured_output/coercion_exhausted");
  out["coercion_exhausted"] = exhausted ? *exhausted : json::Value(false);
  out["failure_reason"] = failure_reason ? json::Value(*failure_reason) : json::Value(nullptr);
  out["fallback_attempted"] = schema_present && status == "completed" && counts.successful == 0;
  out["fallback_schema_valid"] = nullptr;
  out["fallback_source"] = "none";
  out["missing_tool_call"] = schema_present && counts.successful == 0;
  out["schema_present"] = schema_present;
  out["successful_tool_call_count"] = counts.successful;
  out["tool_call_count"] = counts.calls;
  return out;
}

std::vector<std::string> tool_input_path(std::string_view tool_name, const json::Value& input) {
  static constexpr std::string_view kFileTools[] = {"Read", "Edit", "Write", "FileReadTool", "FileEditTool",
                                                    "FileWriteTool"};
  if (std::find(std::begin(kFileTools), std::end(kFileTools), tool_name) == std::end(kFileTools)) return {};
  if (!input.is_object()) return {};
  const json::Value* candidate = nullptr;
  if (auto it = input.find("file_path"); it != input.end() && it->is_string()) {
    candidate = &*it;
  } else if (auto p = input.find("path"); p != input.end() && p->is_string()) {
    candidate = &*p;
  }
  if (!candidate) return {};
  const std::string_view trimmed = text::trim(candidate->get_ref<const std::string&>());
  if (trimmed.empty()) return {};
  return {std::string(trimmed)};
}

}  // namespace tavik::coordinator
