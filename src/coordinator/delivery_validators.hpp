#pragma once
// The checks that keep a worker's turn going once when it ended without its deliverable: a
// worker given a result schema must call StructuredOutput (it is asked once more, with the tool
// forced and the schema and a skeleton in the message); and when a worker owes both a report
// file and a structured result, one message asks for everything still missing. A worker whose
// answer text already holds a schema-valid object has delivered (a workflow takes that text), and
// is not asked again.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "coordinator/worker_stats.hpp"
#include "engine-core/query/session_control.hpp"
#include "platform/json/json.hpp"
#include "tool/structured_output.hpp"

namespace tavik::coordinator {

// Until `slot` holds a result: an answer whose text holds a schema-valid object fills the slot and
// ends the turn; otherwise the first end of turn brings one more turn with the StructuredOutput
// tool forced, and a later one lets the turn end and marks the coercion exhausted.
class StructuredOutputValidator final : public engine::PostTurnValidator {
 public:
  StructuredOutputValidator(std::shared_ptr<tool::SchemaOutputSlot> slot, std::shared_ptr<CoercionCounters> counters);
  std::optional<engine::TurnCoercion> validate(const api::ModelTurnResponse& response) override;

 private:
  std::shared_ptr<tool::SchemaOutputSlot> slot_;
  std::shared_ptr<CoercionCounters> counters_;
  std::atomic<bool> fired_{false};
};

// Asks every inner check (each keeps its own once-only rule) and joins what they ask for into one
// message; the tool is forced when any of them forces it.
class CompositeValidator final : public engine::PostTurnValidator {
 public:
  explicit CompositeValidator(std::vector<engine::SharedPostTurnValidator> inner);
  std::optional<engine::TurnCoercion> validate(const api::ModelTurnResponse& response) override;

 private:
  std::vector<engine::SharedPostTurnValidator> inner_;
};

// None for no check, the check itself for one, a CompositeValidator for more (null ones skipped).
engine::SharedPostTurnValidator combine_post_turn_validators(std::vector<engine::SharedPostTurnValidator> validators);

// A minimal example value of a JSON schema, by its "type": an object holding each `required` name
// with its property's example (null without one), [] for an array, "" for a string, 0 for a
// number, {} for anything else.
json::Value schema_required_properties(const json::Value& schema);

// The message that asks for the structured result; `schema` may be absent.
std::string structured_output_coercion_text(const std::optional<json::Value>& schema);

}  // namespace tavik::coordinator
