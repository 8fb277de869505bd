#include "tool/escalation_tools.hpp"

#include <memory>
#include <utility>

#include "platform/text/text.hpp"
#include "tool/missing_service.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {

namespace {

constexpr std::string_view kEscalate = "EscalateQuestion";
constexpr std::string_view kResolve = "ResolveEscalation";

ToolError refuse(std::string_view tool, std::string message) {
  return ToolError::invalid_input(std::string(tool), std::move(message), 400);
}

// A present string that is not blank after trimming, trimmed; else none.
std::optional<std::string> non_blank(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view escalation_source_name(EscalationSource source) {
  return source == EscalationSource::User ? "user" : "coordinator";
}

ToolResult<EscalateQuestionInput> read_escalate_question_input(const json::Value& input) {
  if (!input.is_object()) return refuse(kEscalate, "EscalateQuestion input must be an object");
  EscalateQuestionInput in;
  auto question = non_blank(input, "question");
  if (!question) return refuse(kEscalate, "EscalateQuestion input requires a non-empty string `question`");
  in.question = std::move(*question);
  if (auto it = input.find("options"); it != input.end()) {
    if (!it->is_array()) return refuse(kEscalate, "EscalateQuestion `options` must be an array when provided");
    in.options.emplace(it->begin(), it->end());
  }
  if (auto it = input.find("context"); it != input.end()) {
    if (!it->is_string()) return refuse(kEscalate, "EscalateQuestion `context` must be a string when provided");
    in.context = it->get<std::string>();
  }
  return in;
}

ToolResult<EscalationResolution> read_resolve_escalation_input(const json::Value& input) {
  if (!input.is_object()) return refuse(kResolve, "ResolveEscalation input must be an object");
  std::string values[4];
  const std::string_view keys[4] = {"escalation_id", "agent_id", "answer", "source"};
  for (int i = 0; i < 4; ++i) {
    auto value = non_blank(input, keys[i]);
    if (!value) {
      return refuse(kResolve, "ResolveEscalation input requires a non-empty string `" + std::string(keys[i]) + "`");
    }
    values[i] = std::move(*value);
  }
  EscalationResolution out;
  out.escalation_id = std::move(values[0]);
  out.agent_id = std::move(values[1]);
  out.answer = std::move(values[2]);
  if (values[3] == "user") {
    out.source = EscalationSource::User;
  } else if (values[3] == "coordinator") {
    out.source = EscalationSource::Coordinator;
  } else {
    return refuse(kResolve, "source must be exactly \"user\" or \"coordinator\"");
  }
  if (auto it = input.find("instructions"); it != input.end()) {
    if (!it->is_string()) return refuse(kResolve, "ResolveEscalation `instructions` must be a string when provided");
    out.instructions = it->get<std::string>();
  }
  return out;
}

// ---- EscalateQuestion -------------------------------------------------------------------------

std::string_view EscalateQuestionTool::description() const {
  return "Escalate a blocking question from a worker to the coordinator and wait for an answer. Use for ambiguous "
         "requirements, competing approaches, risky operations, or conflicts that require coordinator/user "
         "clarification.";
}

json::Value EscalateQuestionTool::input_schema() const {
  return {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"question"}},
          {"properties",
           {{"question", {{"type", "string"}, {"description", "The non-empty question for the coordinator."}}},
            {"options",
             {{"type", "array"},
              {"items", json::Value::object()},
              {"description", "Optional suggested answers. Items may be simple strings or structured objects."}}},
            {"context",
             {{"type", "string"},
              {"description", "Optional concise context/evidence for why the question blocks progress."}}}}}};
}

async::Task<ToolResult<ValidationResult>> EscalateQuestionTool::validate_input(const json::Value& input) const {
  auto parsed = read_escalate_question_input(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  co_return ValidationResult::valid();
}

async::Task<ToolCallOutcome> EscalateQuestionTool::call(json::Value input, const ToolContext& context) const {
  auto parsed = read_escalate_question_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  auto asker = std::dynamic_pointer_cast<EscalationAsker>(context.escalation_client);
  if (!asker) co_return ToolError::execution_failed(name(), std::string(missing_service::kEscalateQuestion));
  EscalateQuestionInput in = std::move(parsed).value();
  auto answered = co_await asker->ask(std::move(in.question), std::move(in.options), std::move(in.context));
  if (!answered) co_return ToolError::execution_failed(name(), answered.error().message());
  const EscalationResolution& r = *answered;
  co_return json::Value{{"answer", r.answer},
                        {"escalation_id", r.escalation_id},
                        {"instructions", r.instructions ? json::Value(*r.instructions) : json::Value(nullptr)},
                        {"source", std::string(escalation_source_name(r.source))}};
}

// ---- ResolveEscalation ------------------------------------------------------------------------

std::string_view ResolveEscalationTool::description() const {
  return "Resolve a pending worker question escalation by escalation_id, sending an answer back to the blocked "
         "worker.";
}

json::Value ResolveEscalationTool::input_schema() const {
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"escalation_id", "agent_id", "answer", "source"}},
      {"properties",
       {{"escalation_id",
         {{"type", "string"}, {"description", "The escalation ID from the <question-escalation> message."}}},
        {"agent_id", {{"type", "string"}, {"description", "The worker agent ID from the <question-escalation> message."}}},
        {"answer", {{"type", "string"}, {"description", "The answer to send to the blocked worker."}}},
        {"source",
         {{"type", "string"},
          {"enum", {"user", "coordinator"}},
          {"description", "Whether the answer came directly from the user or coordinator judgment."}}},
        {"instructions", {{"type", "string"}, {"description", "Optional follow-up instructions to the worker."}}}}}};
}

async::Task<ToolResult<ValidationResult>> ResolveEscalationTool::validate_input(const json::Value& input) const {
  auto parsed = read_resolve_escalation_input(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  co_return ValidationResult::valid();
}

async::Task<ToolCallOutcome> ResolveEscalationTool::call(json::Value input, const ToolContext& context) const {
  auto parsed = read_resolve_escalation_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  auto answerer = std::dynamic_pointer_cast<EscalationAnswerer>(context.escalation_resolver);
  if (!answerer) co_return ToolError::execution_failed(name(), std::string(missing_service::kResolveEscalation));
  EscalationResolution resolution = std::move(parsed).value();
  json::Value result{{"answer", resolution.answer},
                     {"resolved", true},
                     {"source", std::string(escalation_source_name(resolution.source))}};
  if (resolution.instructions) result["instructions"] = *resolution.instructions;
  if (auto st = answerer->resolve(std::move(resolution)); !st) {
    co_return ToolError::execution_failed(name(), st.error().message());
  }
  co_return result;
}

}  // namespace tavik::tool
