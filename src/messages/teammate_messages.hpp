#pragma once
// What a teammate's message shows in the transcript. Messages between agents of a team reach a
// conversation wrapped in "<teammate-message ...>" tags; some are free text, others protocol
// messages (a JSON object whose "type" names the kind: a plan approval, a shutdown request, a task
// assignment, an idle notice, ...). Each becomes one display value: a summary for a protocol
// message (a plan request's with the plan it asks to approve under it), the sender and the text for
// anything else, or nothing for the kinds nobody needs to see (a shutdown approval, a terminated
// teammate).
//
//   display_for_block({"bob", R"({"type":"shutdown_request","from":"lead"})"}, false)
//     -> ShutdownSummary "[Shutdown Request from lead]"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages::teammate_messages {

// One wrapped message as the tag gave it: the sender, the body (trimmed) and its attributes.
struct TeammateMessageBlock {
  std::string teammate_id;
  std::string content;
  std::optional<std::string> color;
  std::optional<std::string> summary;
  friend bool operator==(const TeammateMessageBlock&, const TeammateMessageBlock&) = default;
};

struct TeammateMessageContentDisplay {
  std::string display_name;
  std::optional<std::string> ink_color;
  std::string content;
  std::optional<std::string> summary;
  bool is_transcript_mode = false;
  friend bool operator==(const TeammateMessageContentDisplay&, const TeammateMessageContentDisplay&) = default;
};

struct PlanApprovalSummary {
  std::string text;
  // A request's plan and the file it names: what the lead is asked to approve, so its rows show
  // it under the summary. Both empty for a verdict.
  std::string plan_content;
  std::string plan_file_path;
  friend bool operator==(const PlanApprovalSummary&, const PlanApprovalSummary&) = default;
};
struct ShutdownSummary {
  std::string text;
  friend bool operator==(const ShutdownSummary&, const ShutdownSummary&) = default;
};
struct TaskAssignmentSummary {
  std::string text;
  friend bool operator==(const TaskAssignmentSummary&, const TaskAssignmentSummary&) = default;
};
struct IdleNotification {
  std::string display_name;
  std::string summary;
  friend bool operator==(const IdleNotification&, const IdleNotification&) = default;
};
struct TaskCompleted {
  std::string display_name;
  std::string task_id;
  std::optional<std::string> task_subject;
  friend bool operator==(const TaskCompleted&, const TaskCompleted&) = default;
};
struct Plain {
  TeammateMessageContentDisplay message;
  friend bool operator==(const Plain&, const Plain&) = default;
};

using TeammateMessageDisplay =
    std::variant<PlanApprovalSummary, ShutdownSummary, TaskAssignmentSummary, IdleNotification, TaskCompleted, Plain>;

struct PlanApprovalResponse {
  bool approved = false;
  std::optional<std::string> feedback;
};

// "[Plan Approval Request from X]" with a requester; else "[Plan Approved] ..." or "[Plan
// Rejected] ..." for a response; else nothing.
std::optional<std::string> plan_approval_summary(const std::optional<std::string>& request_from,
                                                 const std::optional<PlanApprovalResponse>& response);

// The display of one wrapped message; nothing for the kinds that are not shown.
std::optional<TeammateMessageDisplay> display_for_block(const TeammateMessageBlock& block,
                                                        bool is_transcript_mode);

// ---- Inbox messages handed to the transcript as one attachment ----------------------------------------

// One message of a teammate's inbox: the sender, the text and its attributes.
struct MailboxMessage {
  std::string from;
  std::string text;
  std::optional<std::string> color;
  std::optional<std::string> summary;
  friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
};

namespace mailbox {
struct TaskAssignment {
  std::string marker;
  std::string task_id;
  std::string assigned_by;
  std::optional<std::string> subject;
  friend bool operator==(const TaskAssignment&, const TaskAssignment&) = default;
};
struct Approved {
  std::string title;
  std::string message;
  friend bool operator==(const Approved&, const Approved&) = default;
};
struct Rejected {
  std::string title;
  std::optional<std::string> feedback;
  std::string instruction;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
using PlanResponseDisplay = std::variant<Approved, Rejected>;
struct Response {
  PlanResponseDisplay response;
  friend bool operator==(const Response&, const Response&) = default;
};
struct Request {
  std::string title;
  std::string plan_content;
  std::string plan_file_path;
  friend bool operator==(const Request&, const Request&) = default;
};
using PlanApprovalDisplay = std::variant<Response, Request>;
struct PlanApproval {
  PlanApprovalDisplay approval;
  friend bool operator==(const PlanApproval&, const PlanApproval&) = default;
};
struct Plain {
  TeammateMessageContentDisplay message;
  friend bool operator==(const Plain&, const Plain&) = default;
};
}  // namespace mailbox

using MailboxMessageDisplay = std::variant<mailbox::TaskAssignment, mailbox::PlanApproval, mailbox::Plain>;

// One entry per message worth showing, in order: an idle notice, a shutdown approval or a
// terminated teammate shows nothing; a task assignment and a plan approval get their records; the
// rest (shutdown requests and refusals as their texts) shows as the sender's plain message.
std::vector<MailboxMessageDisplay> mailbox_entries(const std::vector<MailboxMessage>& messages, std::string_view bullet,
                                                   bool is_transcript_mode);

// The rows of the entries, in order: a task assignment's "● Task assigned: #4 - subject (from
// lead)"; a plan request's title, its plan and "Plan file: "; a verdict's title with its message,
// or the feedback ("Feedback: ") and what to do next; a plain message's rows.
std::vector<term::Line> teammate_protocol_rows(const std::vector<MailboxMessageDisplay>& messages,
                                               const RowStyles& styles);

// The entries as unindented lines for the line renderer.
std::vector<term::Line> mailbox_message_lines(const std::vector<MailboxMessageDisplay>& messages,
                                              const NodeStyles& styles);

// The rows of the displays, in order: a summary row per protocol message, a plan request's with
// its plan and "Plan file: " under it, indented by two spaces; for a plain message a heading
// "@name❯" with its summary, and in transcript mode its lines indented by two spaces.
std::vector<term::Line> teammate_message_lines(const std::vector<TeammateMessageDisplay>& messages,
                                               const NodeStyles& styles);

}  // namespace tavik::messages::teammate_messages

namespace tavik::messages::common {

// A teammate's plain message: "@name❯" (in the accent when the teammate has a colour) with the
// summary after one space, and in transcript mode each line of the message indented by two spaces.
std::vector<term::Line> render_plain_teammate_rows(const teammate_messages::TeammateMessageContentDisplay& message,
                                                   const RowStyles& styles);

}  // namespace tavik::messages::common
