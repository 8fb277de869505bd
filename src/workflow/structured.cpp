/*
 * Turns a finished worker's outcome into the value its agent call resolves with, or into a single
 * error text. Extraction tries its sources in a fixed order: a successful StructuredOutput call
 * decides the result, and the final text is searched only when there is none. The call counts feed
 * both the statistics and the error messages. Each error starts with a name for the step that
 * failed and ends with the excerpt of the final text.
 */
#include "workflow/structured.hpp"

#include "platform/text/text.hpp"
#include "tool/json_in_text.hpp"
#include "tool/structured_output.hpp"

namespace tavik::workflow {

namespace {

constexpr std::string_view kNoObject = "could not extract a JSON object from final_text";

// The path is tested first because at() throws on a missing one. A value that is present is passed
// on whatever its type, so metadata {"structured_output":{"coercion_attempts":2}} gives 2 attempts
// and, by fallback, exhausted false.
json::Value pointer_value(const std::optional<json::Value>& metadata, const char* pointer, json::Value fallback) {
  if (!metadata) return fallback;
  const json::Value::json_pointer ptr(pointer);
  if (!metadata->contains(ptr)) return fallback;
  return metadata->at(ptr);
}

json::Value coercion_attempts_value(const SubAgentOutcome& o) {
  return pointer_value(o.metadata, "/structured_output/coercion_attempts", 0);
}
json::Value coercion_exhausted_value(const SubAgentOutcome& o) {
  return pointer_value(o.metadata, "/structured_output/coercion_exhausted", false);
}

// The fallback verdict and the failure reason arrive as JSON values so that null can mean the
// question did not arise.
json::Value stats(bool schema_present, StructuredCallCounts n, bool missing, bool fallback_attempted,
                  std::string_view source, json::Value schema_valid, json::Value failure, const SubAgentOutcome& o) {
  return json::Value{{"schema_present", schema_present},
                     {"tool_call_count", n.calls},
                     {"successful_tool_call_count", n.successful},
                     {"missing_tool_call", missing},
                     {"fallback_attempted", fallback_attempted},
                     {"fallback_source", std::string(source)},
                     {"fallback_schema_valid", std::move(schema_valid)},
                     {"failure_reason", std::move(failure)},
                     {"coercion_attempts", coercion_attempts_value(o)},
                     {"coercion_exhausted", coercion_exhausted_value(o)}};
}

bool is_structured_call(const json::Value& record) {
  if (!record.is_object()) return false;
  auto name = record.find("name");
  return name != record.end() && name->is_string() && *name == "StructuredOutput";
}

// Only a boolean true counts; a missing "ok" or one of another type is a failure. Callers test
// is_structured_call first, which establishes that the record is an object.
bool is_successful(const json::Value& record) {
  auto ok = record.find("ok");
  return ok != record.end() && ok->is_boolean() && ok->get<bool>();
}

// There is no separator at either end, so callers put "; " before whatever they append.
std::string head_segments(std::string_view label, const std::optional<std::string>& phase,
                          const SubAgentOutcome& o, StructuredCallCounts n) {
  return "label=" + std::string(label) + "; phase=" + (phase ? *phase : std::string("<none>")) +
         "; status=" + o.status + "; StructuredOutput tool calls=" + std::to_string(n.calls) +
         "; successful StructuredOutput tool calls=" + std::to_string(n.successful);
}

std::optional<std::string> check(const json::Value& schema, const json::Value& value) {
  if (auto problem = tool::structured_output::schema_violation(schema, value)) return "StructuredOutput " + *problem;
  return std::nullopt;
}

}  // namespace

std::string final_text_excerpt(std::string_view t) {
  const std::size_t n = text::scalar_count(t);
  // Lengths are in scalars, not bytes, so no character is split. Past 480 the two halves cannot
  // overlap: with 500 scalars the tail starts at scalar 260 and 20 are dropped.
  if (n <= 480) return std::string(t);
  std::string out(text::take_scalars(t, 240));
  out += "\u2026";
  out.append(t.substr(text::scalar_offset(t, n - 240)));
  return out;
}

StructuredCallCounts count_structured_output_calls(const SubAgentOutcome& o) {
  StructuredCallCounts n;
  if (!o.tool_call_records) return n;
  for (const auto& r : *o.tool_call_records) {
    if (!is_structured_call(r)) continue;
    ++n.calls;
    if (is_successful(r)) ++n.successful;
  }
  return n;
}

json::Value agent_result_json(const SubAgentOutcome& o, std::string_view source, const std::optional<std::string>& error) {
  // An error passed by the caller takes precedence over the worker's own; with neither, the key is
  // null.
  const std::optional<std::string>& shown = error ? error : o.error;
  return json::Value{{"status", o.status},
                     {"error", shown ? json::Value(*shown) : json::Value(nullptr)},
                     {"output_file", o.output_file ? json::Value(*o.output_file) : json::Value(nullptr)},
                     {"final_text_excerpt", final_text_excerpt(o.final_text)},
                     {"final_data_source", std::string(source)}};
}

json::Value structured_output_stats_json(const SubAgentOutcome& o, const std::optional<json::Value>& schema,
                                         const std::optional<std::string>& failure) {
  const StructuredCallCounts n = count_structured_output_calls(o);
  const bool present = schema.has_value();
  // A worker whose calls all failed counts as missing too. The fallback is reported as attempted
  // only for a completed worker, because extraction rejects other statuses before it reads the
  // text.
  const bool missing = present && n.successful == 0;
  return stats(present, n, missing, missing && o.status == "completed", "none", nullptr,
               failure ? json::Value(*failure) : json::Value(nullptr), o);
}

Result<Extraction> extract_structured_output(const SubAgentOutcome& o, const std::optional<json::Value>& schema,
                                             std::string_view label, const std::optional<std::string>& phase) {
  // Without a schema the status is not examined: a worker that failed still yields its final text,
  // and the diagnostics carry its status and error.
  if (!schema) {
    return Extraction{o.final_text, structured_output_stats_json(o, std::nullopt, std::nullopt),
                      agent_result_json(o, "final_text", std::nullopt)};
  }
  const StructuredCallCounts n = count_structured_output_calls(o);
  const std::string excerpt = "; final_text_excerpt=" + final_text_excerpt(o.final_text);
  // This comes before the records are read, so even a valid successful call is not used when the
  // worker did not complete.
  if (o.status != "completed") {
    return Error("MissingStructuredOutput: schema workflow agent did not complete successfully; " +
                 head_segments(label, phase, o, n) + excerpt);
  }
  if (o.tool_call_records) {
    // Newest first, and the first successful call settles the matter. With calls ok, ok, failed
    // the second one is used; if its input breaks the schema, neither the earlier call nor the
    // final text is tried.
    for (auto it = o.tool_call_records->rbegin(); it != o.tool_call_records->rend(); ++it) {
      if (!is_structured_call(*it) || !is_successful(*it)) continue;
      // A call recorded without input is checked as null, which leaves the verdict to the schema.
      const json::Value input = it->contains("input") ? (*it)["input"] : json::Value(nullptr);
      if (auto problem = check(*schema, input)) {
        return Error("StructuredOutputToolCallSchemaError: " + head_segments(label, phase, o, n) +
                     "; schema_validation_error=" + *problem + excerpt);
      }
      return Extraction{input, stats(true, n, false, false, "none", nullptr, nullptr, o),
                        agent_result_json(o, "structured_output_tool", std::nullopt)};
    }
  }
  // Reached only when no call succeeded, hence the missing and fallback flags are both true in the
  // statistics below.
  auto candidate = tool::structured_output::find_json_object(o.final_text);
  if (!candidate) {
    return Error("StructuredOutputFallbackParseError: " + head_segments(label, phase, o, n) +
                 "; json_extract_error=" + std::string(kNoObject) + excerpt);
  }
  if (auto problem = check(*schema, candidate->value)) {
    return Error("StructuredOutputFallbackSchemaError: " + head_segments(label, phase, o, n) +
                 "; fallback_source=" + std::string(candidate->source) + "; schema_validation_error=" + *problem +
                 excerpt);
  }
  return Extraction{std::move(candidate->value), stats(true, n, true, true, candidate->source, true, nullptr, o),
                    agent_result_json(o, "final_text_fallback", std::nullopt)};
}

}  // namespace tavik::workflow
