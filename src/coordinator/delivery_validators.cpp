/*
 * Decides, when a worker's turn ends, whether the worker is sent back for something it still owes,
 * and builds the message that does it. The structured-output check looks at its slot first: a
 * filled one ends the matter, a conforming text answer fills it, and failing both a single
 * coercion goes out with the schema and a skeleton derived from it. The composite puts one
 * response to several such checks and merges their messages, so the worker gets one request
 * instead of a series.
 */
#include "coordinator/delivery_validators.hpp"

#include "api/client.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tool/json_in_text.hpp"

namespace tavik::coordinator {
namespace {

constexpr std::string_view kTarget = "tavik_coordinator::spawner";

constexpr std::string_view kMultiple =
    "Multiple required delivery contracts are still missing or invalid. Satisfy every section below in this same "
    "turn; fixing only one contract is not enough.";

engine::TurnCoercion text_coercion(std::string text, std::optional<api::ToolChoice> forced) {
  engine::TurnCoercion out;
  out.message = api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}};
  out.forced_tool_choice = std::move(forced);
  return out;
}

// Nested schemas can be arbitrarily deep; past this depth an object's properties are left null.
constexpr int kMaxSkeletonDepth = 32;

json::Value skeleton(const json::Value& schema, int depth) {
  if (!schema.is_object()) return json::Value::object();
  auto type = schema.find("type");
  // A "type" written as a list, such as ["string", "null"], is not a string, so the name stays
  // empty and the example falls through to {}.
  const std::string name = type != schema.end() && type->is_string() ? type->get<std::string>() : std::string();
  if (name == "null") return nullptr;
  if (name == "boolean") return false;
  if (name == "array") return json::Value::array();
  if (name == "string") return "";
  if (name == "number" || name == "integer") return 0;
  json::Value out = json::Value::object();
  if (name != "object") return out;
  auto required = schema.find("required");
  if (required == schema.end() || !required->is_array()) return out;
  auto properties = schema.find("properties");
  // Only required names are written, which keeps the example minimal. With required ["title",
  // "count", "extra"] and properties giving title a string and count an integer, the result is
  // {"title": "", "count": 0, "extra": null}: a name without a property schema still appears, so
  // the worker sees that it is expected.
  for (const auto& key : *required) {
    if (!key.is_string()) continue;
    const std::string& k = key.get_ref<const std::string&>();
    json::Value value = nullptr;
    // The root has depth 0, so an object at depth 31 still looks its properties up, while one at
    // depth 32 writes null for each required name and the recursion stops there.
    if (properties != schema.end() && properties->is_object() && depth < kMaxSkeletonDepth) {
      if (auto p = properties->find(k); p != properties->end()) value = skeleton(*p, depth + 1);
    }
    out[k] = std::move(value);
  }
  return out;
}

}  // namespace

json::Value schema_required_properties(const json::Value& schema) { return skeleton(schema, 0); }

std::string structured_output_coercion_text(const std::optional<json::Value>& schema) {
  std::string out =
      "StructuredOutput delivery is still missing.\n\n"
      "Call the StructuredOutput tool right now. Do not answer with prose. Do not summarize.\n"
      "The workflow runtime reads only the StructuredOutput tool call or schema-valid fallback JSON.\n\n";
  if (schema) {
    out += "Call StructuredOutput with one JSON object matching this schema:\n\n" + json::dump_pretty(*schema) + "\n\n";
  }
  out += "Minimal valid JSON skeleton:\n";
  out += schema ? json::dump_pretty(schema_required_properties(*schema)) : std::string("{}");
  return out;
}

StructuredOutputValidator::StructuredOutputValidator(std::shared_ptr<tool::SchemaOutputSlot> slot,
                                                     std::shared_ptr<CoercionCounters> counters)
    : slot_(std::move(slot)), counters_(std::move(counters)) {}

std::optional<engine::TurnCoercion> StructuredOutputValidator::validate(const api::ModelTurnResponse& response) {
  if (!slot_ || slot_->is_filled()) return std::nullopt;
  // A worker that answered with a conforming object in its text has delivered: a workflow reads a
  // text answer through the same search. Coercing it anyway would tell the worker its delivery is
  // missing when it is not, and force one more model turn that can only put the delivered value
  // at risk (a failed or different second answer) without adding anything.
  if (const auto& schema = slot_->schema()) {
    // This comes before the once-only flag is consulted, so a worker that answers the forced turn
    // with conforming text is still accepted and not counted as exhausted.
    if (auto value = tool::structured_output::schema_valid_object(*schema, api::provider::message_text(response))) {
      log::info(kTarget, "workflow worker answered with schema-valid JSON in its text \xE2\x80\x94 taking it as its result");
      slot_->store(std::move(*value));
      return std::nullopt;
    }
  }
  // The exchange sets the flag and returns its old value in one atomic step, so of two calls
  // racing here just one sees false and emits the coercion. Later calls return nothing, which
  // keeps a worker that never delivers from looping.
  if (fired_.exchange(true)) {
    if (counters_) counters_->exhausted = true;
    return std::nullopt;
  }
  if (counters_) {
    ++counters_->coercion_attempts;
    ++counters_->structured_output_missing;
    ++counters_->coercions_emitted;
  }
  log::info(kTarget, "workflow worker ended turn without a valid StructuredOutput call \xE2\x80\x94 injecting coercion message");
  return text_coercion(structured_output_coercion_text(slot_->schema()), api::ToolChoice::tool("StructuredOutput"));
}

CompositeValidator::CompositeValidator(std::vector<engine::SharedPostTurnValidator> inner) : inner_(std::move(inner)) {}

std::optional<engine::TurnCoercion> CompositeValidator::validate(const api::ModelTurnResponse& response) {
  std::vector<std::string> sections;
  bool forced = false;
  for (const auto& validator : inner_) {
    // The loop does not stop at the first check that asks for something: each validate call may
    // store a result or use up its one coercion, and the message must cover everything missing
    // from this response.
    auto coercion = validator->validate(response);
    if (!coercion) continue;
    // An inner tool choice serves only as a flag here; the joined coercion names StructuredOutput
    // itself.
    if (coercion->forced_tool_choice) forced = true;
    std::string section;
    bool first = true;
    for (const auto& block : coercion->message.content) {
      const auto* text = std::get_if<api::block::Text>(&block);
      if (!text) continue;
      if (!first) section += '\n';
      section += text->text;
      first = false;
    }
    if (!text::is_blank(section)) sections.push_back(std::move(section));
  }
  if (sections.empty()) return std::nullopt;
  std::string message;
  if (sections.size() == 1) {
    message = std::move(sections.front());
  } else {
    message = std::string(kMultiple) + "\n\n";
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (i > 0) message += "\n\n---\n\n";
      message += sections[i];
    }
  }
  return text_coercion(std::move(message),
                       forced ? std::optional<api::ToolChoice>(api::ToolChoice::tool("StructuredOutput")) : std::nullopt);
}

engine::SharedPostTurnValidator combine_post_turn_validators(std::vector<engine::SharedPostTurnValidator> validators) {
  // Nulls go first because CompositeValidator dereferences its checks untested, and because the
  // size tests below must count real checks only.
  std::erase(validators, nullptr);
  if (validators.empty()) return nullptr;
  if (validators.size() == 1) return validators.front();
  return std::make_shared<CompositeValidator>(std::move(validators));
}

}  // namespace tavik::coordinator
