#include "messages/teammate_messages.hpp"

#include "messages/common.hpp"
#include "platform/json/json.hpp"

namespace tavik::messages::teammate_messages {

namespace {

// The message as a protocol message: a JSON object with a string "type"; nothing otherwise.
std::optional<json::Value> protocol_message(std::string_view content) {
  auto parsed = json::parse(content);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const json::Value& value = parsed.value();
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string heading_name(const std::string& name) { return "@" + name + "\u276F"; }

// A plain message: the heading with its summary, and in transcript mode its lines.
void plain_lines(const TeammateMessageContentDisplay& m, const NodeStyles& styles, std::vector<term::Line>& out) {
  term::Line heading(term::Span(heading_name(m.display_name), m.ink_color ? styles.name : styles.base));
  if (m.summary) heading.spans.emplace_back(" " + *m.summary);
  out.push_back(std::move(heading));
  if (!m.is_transcript_mode) return;
  for (auto& line : common::text_lines(m.content, styles.base)) {
    for (auto& span : line.spans) span.content.insert(0, "  ");
    out.push_back(std::move(line));
  }
}

}  // namespace

std::optional<std::string> plan_approval_summary(const std::optional<std::string>& request_from,
                                                 const std::optional<PlanApprovalResponse>& response) {
  if (request_from) return "[Plan Approval Request from " + *request_from + "]";
  if (!response) return std::nullopt;
  if (response->approved) return std::string("[Plan Approved] You can now proceed with implementation");
  return "[Plan Rejected] " + response->feedback.value_or("Please revise your plan");
}

std::optional<TeammateMessageDisplay> display_for_block(const TeammateMessageBlock& block,
                                                        bool is_transcript_mode) {
  if (auto message = protocol_message(block.content)) {
    const std::string type = (*message)["type"].get<std::string>();
    if (type == "shutdown_approved" || type == "teammate_terminated") return std::nullopt;
    const auto from = string_member(*message, "from");
    if (type == "plan_approval_request" && from) {
      return PlanApprovalSummary{*plan_approval_summary(from, std::nullopt)};
    }
    if (type == "plan_approval_response") {
      auto approved = message->find("approved");
      PlanApprovalResponse response{approved != message->end() && approved->is_boolean() && approved->get<bool>(),
                                    string_member(*message, "feedback")};
      return PlanApprovalSummary{*plan_approval_summary(std::nullopt, response)};
    }
    if (type == "shutdown_request" && from) {
      const auto reason = string_member(*message, "reason");
      return ShutdownSummary{"[Shutdown Request from " + *from + "]" + (reason ? " " + *reason : std::string())};
    }
    if (type == "shutdown_rejected" && from) {
      return ShutdownSummary{"[Shutdown Rejected] " + *from + ": " + string_member(*message, "reason").value_or("")};
    }
    if (type == "task_assignment") {
      const auto id = string_member(*message, "taskId");
      const auto by = string_member(*message, "assignedBy");
      const auto subject = string_member(*message, "subject");
      if (id && by && subject) return TaskAssignmentSummary{"[Task Assigned] #" + *id + " - " + *subject};
    }
    if (type == "idle_notification") {
      std::string summary;
      if (block.summary) {
        summary = *block.summary;
      } else {
        summary = from.value_or("agent") + " idle";
        if (auto said = string_member(*message, "summary")) summary += " \u00B7 " + *said;
      }
      return IdleNotification{block.teammate_id, std::move(summary)};
    }
    if (type == "task_completed") {
      if (auto id = string_member(*message, "taskId")) {
        return TaskCompleted{block.teammate_id, *id, string_member(*message, "taskSubject")};
      }
    }
  }
  return Plain{TeammateMessageContentDisplay{block.teammate_id, block.color, block.content, block.summary,
                                             is_transcript_mode}};
}

std::vector<term::Line> teammate_message_lines(const std::vector<TeammateMessageDisplay>& messages,
                                               const NodeStyles& styles) {
  std::vector<term::Line> out;
  auto line = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  for (const auto& message : messages) {
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, PlanApprovalSummary>) {
            line(m.text, styles.name);
          } else if constexpr (std::is_same_v<T, ShutdownSummary>) {
            line(m.text, styles.muted);
          } else if constexpr (std::is_same_v<T, TaskAssignmentSummary>) {
            line(m.text, styles.base);
          } else if constexpr (std::is_same_v<T, IdleNotification>) {
            term::Line row(term::Span(heading_name(m.display_name), styles.muted));
            row.spans.emplace_back(" " + m.summary, styles.muted);
            out.push_back(std::move(row));
          } else if constexpr (std::is_same_v<T, TaskCompleted>) {
            line(heading_name(m.display_name) + " \u2713 Completed task #" + m.task_id +
                     (m.task_subject ? " (" + *m.task_subject + ")" : std::string()),
                 styles.name);
          } else {
            plain_lines(m.message, styles, out);
          }
        },
        message);
  }
  return out;
}

}  // namespace tavik::messages::teammate_messages
