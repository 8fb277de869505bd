/*
 * Turns messages between agents into display values and those into styled rows, along two paths. A
 * wrapped block goes through display_for_block and then teammate_message_lines; a list of inbox
 * messages goes through mailbox_entries and then teammate_protocol_rows, which
 * mailbox_message_lines reaches after converting the styles. Both paths recognise protocol
 * messages with the same JSON helpers and fall back to a plain display, drawn by
 * render_plain_teammate_rows. The functions keep no state between calls, so classification and
 * drawing are tied only by the variant values passed from one to the other.
 */
#include "messages/teammate_messages.hpp"

#include "messages/common.hpp"
#include "messages/shutdown_summary.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::messages::teammate_messages {

namespace {

// The message as a protocol message: a JSON object with a string "type"; nothing otherwise.
std::optional<json::Value> protocol_message(std::string_view content) {
  auto parsed = json::parse(content);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const json::Value& value = parsed.value();
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  // The reference and the iterator above point into the parsed value, so neither may be used once
  // it is moved out here.
  return std::move(parsed).value();
}

// A member of another type counts as absent: with {"taskId": 4} the lookup of "taskId" gives
// nothing, since the number is not converted to text.
std::optional<std::string> string_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For "bob" this gives "@bob❯". The unnamed namespace limits it to this source file, where
// render_plain_teammate_rows still reaches it through the enclosing namespace's name.
std::string heading_name(const std::string& name) { return "@" + name + "\u276F"; }

// A shutdown request ("[Shutdown Request from X] reason") or refusal ("[Shutdown Rejected] X:
// reason") from a message that names its sender; nothing for any other message.
std::optional<std::string> shutdown_text(const json::Value& message, std::string_view type) {
  // Without a string "from" even a shutdown message yields nothing, and both callers then show its
  // raw JSON as a plain message.
  const auto from = string_member(message, "from");
  if (!from) return std::nullopt;
  if (type == "shutdown_request")
    return user_text::shutdown_summary_text(user_text::ShutdownRequest{*from, string_member(message, "reason")},
                                            std::nullopt, std::nullopt);
  // A request keeps a missing reason as absent and ends after the bracket; a refusal turns it into
  // an empty string, so the text from bob becomes "[Shutdown Rejected] bob: ".
  if (type == "shutdown_rejected")
    return user_text::shutdown_summary_text(
        std::nullopt, std::nullopt,
        user_text::ShutdownRejection{*from, string_member(message, "reason").value_or("")});
  return std::nullopt;
}

// Only the JSON boolean true approves. A missing member, the string "true" or the number 1 all
// read as a rejection.
bool approved_member(const json::Value& message) {
  auto approved = message.find("approved");
  return approved != message.end() && approved->is_boolean() && approved->get<bool>();
}

// A plain message: the heading with its summary, and in transcript mode its lines.
void plain_lines(const TeammateMessageContentDisplay& m, const RowStyles& styles, std::vector<term::Line>& out) {
  for (term::Line& l : common::render_plain_teammate_rows(m, styles)) out.push_back(std::move(l));
}

}  // namespace

// A requester takes precedence when both arguments are set. The result is empty only when both
// are, which is why display_for_block may dereference it after passing one of them.
std::optional<std::string> plan_approval_summary(const std::optional<std::string>& request_from,
                                                 const std::optional<PlanApprovalResponse>& response) {
  if (request_from) return "[Plan Approval Request from " + *request_from + "]";
  if (!response) return std::nullopt;
  if (response->approved) return std::string("[Plan Approved] You can now proceed with implementation");
  // The default wording replaces absent feedback only; feedback that is present but empty leaves
  // nothing after the bracket. Feedback on an approval is not shown.
  return "[Plan Rejected] " + response->feedback.value_or("Please revise your plan");
}

// Tries each known kind in turn and returns at the first whose required members are there. A known
// kind that lacks one falls through the remaining tests to the plain display at the end, so the
// message still shows, as its raw text.
std::optional<TeammateMessageDisplay> display_for_block(const TeammateMessageBlock& block,
                                                        bool is_transcript_mode) {
  if (auto message = protocol_message(block.content)) {
    const std::string type = (*message)["type"].get<std::string>();
    // Tested before any other member is read, so these kinds stay out of the transcript even when
    // they are otherwise malformed.
    if (type == "shutdown_approved" || type == "teammate_terminated") return std::nullopt;
    const auto from = string_member(*message, "from");
    if (type == "plan_approval_request" && from) {
      return PlanApprovalSummary{*plan_approval_summary(from, std::nullopt),
                                 string_member(*message, "planContent").value_or(""),
                                 string_member(*message, "planFilePath").value_or("")};
    }
    // A verdict needs no sender: its text names none, and approved_member settles a missing
    // "approved" as a rejection.
    if (type == "plan_approval_response") {
      PlanApprovalResponse response{approved_member(*message), string_member(*message, "feedback")};
      return PlanApprovalSummary{*plan_approval_summary(std::nullopt, response), "", ""};
    }
    if (auto shutdown = shutdown_text(*message, type)) return ShutdownSummary{std::move(*shutdown)};
    if (type == "task_assignment") {
      const auto id = string_member(*message, "taskId");
      const auto by = string_member(*message, "assignedBy");
      const auto subject = string_member(*message, "subject");
      // The assigner is required although the text leaves it out. Id "4", subject "Fix tests" and
      // an assigner give "[Task Assigned] #4 - Fix tests"; without the assigner the message shows
      // as plain.
      if (id && by && subject) return TaskAssignmentSummary{"[Task Assigned] #" + *id + " - " + *subject};
    }
    if (type == "idle_notification") {
      std::string summary;
      // The tag's own summary wins over anything in the JSON, even when it is an empty string.
      if (block.summary) {
        summary = *block.summary;
      } else {
        // From "bob" with the summary "done" this builds "bob idle · done"; with neither member it
        // is "agent idle". The heading drawn before it uses the block's teammate_id, not this
        // name.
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
  // Reached by free text, by unknown types and by known types with a required member missing. The
  // content is passed on unchanged.
  return Plain{TeammateMessageContentDisplay{block.teammate_id, block.color, block.content, block.summary,
                                             is_transcript_mode}};
}

std::vector<MailboxMessageDisplay> mailbox_entries(const std::vector<MailboxMessage>& messages, std::string_view bullet,
                                                   bool is_transcript_mode) {
  std::vector<MailboxMessageDisplay> out;
  // A starting capacity, not a limit; the vector grows past four entries.
  out.reserve(4);
  for (const MailboxMessage& m : messages) {
    // Stays empty unless shutdown_text supplies a replacement, in which case the plain entry below
    // shows that instead of the raw message text.
    std::optional<std::string> content;
    if (auto message = protocol_message(m.text)) {
      const std::string type = (*message)["type"].get<std::string>();
      // The inbox's reader already acts on these; an idle notice in particular would crowd out
      // the messages that matter.
      if (type == "shutdown_approved" || type == "teammate_terminated" || type == "idle_notification") continue;
      // Unlike display_for_block, a missing member does not turn the assignment into a plain
      // message: the id becomes empty, the assigner falls back to the message's sender, and the
      // subject stays absent.
      if (type == "task_assignment") {
        out.push_back(mailbox::TaskAssignment{std::string(bullet), string_member(*message, "taskId").value_or(""),
                                              string_member(*message, "assignedBy").value_or(m.from),
                                              string_member(*message, "subject")});
        continue;
      }
      if (type == "plan_approval_response") {
        // The titles name the inbox message's sender, not a "from" inside the JSON, so a verdict
        // is shown even if that member is missing.
        mailbox::PlanResponseDisplay response =
            approved_member(*message)
                ? mailbox::PlanResponseDisplay(mailbox::Approved{
                      "\u2713 Plan Approved by " + m.from,
                      "You can now proceed with implementation. Your plan mode restrictions have been lifted."})
                : mailbox::PlanResponseDisplay(
                      mailbox::Rejected{"\u2717 Plan Rejected by " + m.from, string_member(*message, "feedback"),
                                        "Please revise your plan based on the feedback and call ExitPlanMode again."});
        out.push_back(mailbox::PlanApproval{mailbox::Response{std::move(response)}});
        continue;
      }
      if (type == "plan_approval_request") {
        // A request that names no requester is not recorded as an approval; it goes on to the
        // plain entry with its raw text.
        if (auto from = string_member(*message, "from")) {
          out.push_back(mailbox::PlanApproval{mailbox::Request{"Plan Approval Request from " + *from,
                                                               string_member(*message, "planContent").value_or(""),
                                                               string_member(*message, "planFilePath").value_or("")}});
          continue;
        }
      }
      // Gives nothing for every type but the two shutdown ones, so a task_completed message, for
      // example, keeps its own text here.
      content = shutdown_text(*message, type);
    }
    out.push_back(mailbox::Plain{
        TeammateMessageContentDisplay{m.from, m.color, content.value_or(m.text), m.summary, is_transcript_mode}});
  }
  return out;
}

std::vector<term::Line> mailbox_message_lines(const std::vector<MailboxMessageDisplay>& messages,
                                              const NodeStyles& styles) {
  // Converting the styles first lets both entry points share one set of row rules.
  return teammate_protocol_rows(messages, row_styles(styles));
}

std::vector<term::Line> teammate_protocol_rows(const std::vector<MailboxMessageDisplay>& messages,
                                               const RowStyles& styles) {
  std::vector<term::Line> out;
  auto line = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  for (const auto& entry : messages) {
    if (const auto* t = std::get_if<mailbox::TaskAssignment>(&entry)) {
      // An empty subject is treated like an absent one: marker "●", id "4" and assigner "lead"
      // give "● Task assigned: #4 (from lead)", with no dangling dash.
      line(t->marker + " Task assigned: #" + t->task_id +
               (t->subject && !t->subject->empty() ? " - " + *t->subject : std::string()) + " (from " + t->assigned_by +
               ")",
           styles.plain);
    } else if (const auto* p = std::get_if<mailbox::PlanApproval>(&entry)) {
      if (const auto* request = std::get_if<mailbox::Request>(&p->approval)) {
        line(request->title, styles.accent);
        for (auto& l : common::text_lines(request->plan_content, styles.plain)) out.push_back(std::move(l));
        line("Plan file: " + request->plan_file_path, styles.dim);
      } else {
        const auto& response = std::get<mailbox::Response>(p->approval).response;
        if (const auto* approved = std::get_if<mailbox::Approved>(&response)) {
          line(approved->title, styles.accent);
          line(approved->message, styles.plain);
        } else {
          const auto& rejected = std::get<mailbox::Rejected>(response);
          line(rejected.title, styles.error);
          if (rejected.feedback) line("Feedback: " + *rejected.feedback, styles.plain);
          line(rejected.instruction, styles.dim);
        }
      }
    } else {
      // The last alternative is taken for granted. A new kind added to MailboxMessageDisplay still
      // compiles, but std::get throws std::bad_variant_access here until it gets a branch above.
      plain_lines(std::get<mailbox::Plain>(entry).message, styles, out);
    }
  }
  return out;
}

std::vector<term::Line> teammate_message_lines(const std::vector<TeammateMessageDisplay>& messages,
                                               const NodeStyles& styles) {
  std::vector<term::Line> out;
  auto line = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  for (const auto& message : messages) {
    // The branches are chosen at compile time. The final else serves Plain, so a new alternative
    // without a fitting "message" member fails to compile instead of being drawn wrongly.
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, PlanApprovalSummary>) {
            line(m.text, styles.name);
            // The user may answer the request (the Agent View's digits): they see every character
            // of what they approve, so the plan shows whole, in every view.
            for (std::string_view l : text::split_lines(m.plan_content)) line("  " + std::string(l), styles.base);
            // The path is empty for a verdict and for a request that gave none; neither gets this
            // row.
            if (!m.plan_file_path.empty()) line("  Plan file: " + m.plan_file_path, styles.muted);
          } else if constexpr (std::is_same_v<T, ShutdownSummary>) {
            line(m.text, styles.muted);
          } else if constexpr (std::is_same_v<T, TaskAssignmentSummary>) {
            line(m.text, styles.base);
          } else if constexpr (std::is_same_v<T, IdleNotification>) {
            term::Line row(term::Span(heading_name(m.display_name), styles.muted));
            row.spans.emplace_back(" " + m.summary, styles.muted);
            out.push_back(std::move(row));
          } else if constexpr (std::is_same_v<T, TaskCompleted>) {
            // Id "4" and subject "Fix tests" from bob give "@bob❯ ✓ Completed task #4 (Fix
            // tests)"; without a subject the parentheses go too.
            line(heading_name(m.display_name) + " \u2713 Completed task #" + m.task_id +
                     (m.task_subject ? " (" + *m.task_subject + ")" : std::string()),
                 styles.name);
          } else {
            plain_lines(m.message, row_styles(styles), out);
          }
        },
        message);
  }
  return out;
}

}  // namespace tavik::messages::teammate_messages

namespace tavik::messages::user_text {

// The first argument that is set decides the text, in the order request, approval, refusal, and
// any later ones are ignored.
std::optional<std::string> shutdown_summary_text(const std::optional<ShutdownRequest>& request,
                                                 const std::optional<std::string>& approved_name,
                                                 const std::optional<ShutdownRejection>& rejection) {
  if (request) return "[Shutdown Request from " + request->sender + "]" + (request->reason ? " " + *request->reason : "");
  if (approved_name) return "[Shutdown Approved] " + *approved_name + " is now exiting";
  if (rejection) return "[Shutdown Rejected] " + rejection->name + ": " + rejection->reason;
  return std::nullopt;
}

}  // namespace tavik::messages::user_text

namespace tavik::messages::common {

std::vector<term::Line> render_plain_teammate_rows(const teammate_messages::TeammateMessageContentDisplay& m,
                                                   const RowStyles& styles) {
  std::vector<term::Line> out;
  // Only the presence of a colour matters: its value is not read, and the accent style stands in
  // for it.
  term::Line heading(term::Span(teammate_messages::heading_name(m.display_name), m.ink_color ? styles.accent : styles.plain));
  if (m.summary) heading.spans.emplace_back(" " + *m.summary);
  out.push_back(std::move(heading));
  // Outside transcript mode the heading is the only row, so a text placed in the content, such as
  // a shutdown request from mailbox_entries, is not drawn.
  if (!m.is_transcript_mode) return out;
  for (std::string_view line : text::split_lines(m.content))
    out.emplace_back(term::Span("  " + std::string(line), styles.plain));
  return out;
}

}  // namespace tavik::messages::common
