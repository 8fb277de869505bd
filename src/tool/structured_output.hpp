#pragma once
// StructuredOutput: a workflow sub-agent hands its final JSON object to the code that spawned it.
// The object is checked against the slot's schema (one level: `type`, `required`, `properties`'
// types; nothing else) and kept in the slot shared with the spawner; a value that does not
// conform is refused with a message asking the model to call again.

#include <mutex>
#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "tool/services.hpp"
#include "tool/tool.hpp"

namespace tavik::tool {

// The context's `structured_output` service: one per worker with an output schema, shared by the
// spawner, the worker's turn loop and every context built for that worker.
class SchemaOutputSlot final : public StructuredOutputSlot {
 public:
  explicit SchemaOutputSlot(std::optional<json::Value> schema) : schema_(std::move(schema)) {}

  const std::optional<json::Value>& schema() const { return schema_; }
  bool is_filled() const;
  std::optional<json::Value> output() const;
  // Replaces the held value (the last accepted call wins).
  void store(json::Value value);

 private:
  const std::optional<json::Value> schema_;
  mutable std::mutex mutex_;
  std::optional<json::Value> output_;
};

namespace structured_output {

// The JSON type test of the conformance check: "null" matches only null, "integer" only numbers
// written as integers (1.0 does not match), unknown names match everything.
bool type_name_matches(std::string_view type_name, const json::Value& value);

// Nothing when `value` conforms to `schema`, else the first problem found.
std::optional<std::string> schema_violation(const json::Value& schema, const json::Value& value);

}  // namespace structured_output

class StructuredOutputTool final : public Tool {
 public:
  std::string name() const override { return "StructuredOutput"; }
  std::string_view description() const override {
    return "Return the final structured JSON value for a workflow sub-agent.";
  }
  std::string_view prompt() const override {
    return "Return exactly one final JSON object for the parent workflow runtime. The object must match the JSON "
           "schema included in your system prompt.";
  }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

}  // namespace tavik::tool
