/*
 * Turns one SendMessage call into a single delivery, a broadcast to the team or a text queued for
 * an agent task. Both validate_input and call run the raw JSON through parse_send_message_input,
 * which leaves the `message` member to parse_payload and gets a variant back. From that variant,
 * the team in force and the recipient, call then picks the route. The rules on who may send what
 * to whom need the context, so they sit in call, and input that passes validation can still be
 * refused there. Nothing is kept here between calls.
 */
#include "tools-teams/send_message_tool.hpp"

#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"
#include "tool/task_control.hpp"
#include "tool/team_manager.hpp"
#include "tool/tool_context.hpp"
#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tools_teams {

namespace {

constexpr std::string_view kTool = "SendMessage";

// For input that breaks a rule of the tool; failed() below is for a call whose surroundings or
// delivery let it down.
tool::ToolError invalid(std::string message) { return tools_tasks::input_error(kTool, std::move(message)); }
tool::ToolError failed(std::string message) { return tool::ToolError::execution_failed(std::string(kTool), std::move(message)); }

// A member of the wrong type reads as absent: `"reason": 5` gives nullopt, just like no reason at
// all. The caller decides whether absence is an error.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The string "true" or the number 1 gives nullopt, which keeps a wrongly typed `approve` apart
// from a real false.
std::optional<bool> bool_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Whitespace alone counts as missing. A false result also proves that the optional holds a value,
// which lets parse_payload dereference request_id without a further test.
bool blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

// Chooses by JSON type first and by the object's `type` member second. A new structured kind needs
// a branch here, an entry in input_schema and its sender rules in call.
tool::ToolResult<SendMessagePayload> parse_payload(const json::Value& input) {
  auto it = input.find("message");
  if (it == input.end() || !(it->is_string() || it->is_object())) {
    return invalid("SendMessage requires `message` as a string or supported structured object");
  }
  if (it->is_string()) return SendMessagePayload(payload::Plain{it->get<std::string>()});
  const json::Value& object = *it;
  // Without a string `type` this is nullopt, which equals none of the literals below, so the
  // object falls through to the last error.
  const std::optional<std::string> type = string_member(object, "type");
  if (type == "shutdown_request") return SendMessagePayload(payload::ShutdownRequest{string_member(object, "reason")});
  if (type == "shutdown_response") {
    auto request_id = string_member(object, "request_id");
    if (blank(request_id)) return invalid("`message.request_id` is required for shutdown_response");
    auto approve = bool_member(object, "approve");
    if (!approve) return invalid("`message.approve` must be a boolean for shutdown_response");
    auto reason = string_member(object, "reason");
    // With approve=false a missing reason or one of spaces is refused; with approve=true it may be
    // left out. The schema lists `reason` as optional in both cases, so the condition is enforced
    // here.
    if (!*approve && blank(reason)) return invalid("`reason` is required when rejecting a shutdown_request");
    return SendMessagePayload(payload::ShutdownResponse{*request_id, *approve, reason});
  }
  if (type == "plan_approval_response") {
    auto request_id = string_member(object, "request_id");
    if (blank(request_id)) return invalid("`message.request_id` is required for plan_approval_response");
    auto approve = bool_member(object, "approve");
    if (!approve) return invalid("`message.approve` must be a boolean for plan_approval_response");
    // Feedback stays optional even for a rejection, unlike the reason of a shutdown_response.
    return SendMessagePayload(payload::PlanApprovalResponse{*request_id, *approve, string_member(object, "feedback")});
  }
  return invalid("unsupported structured SendMessage payload");
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole program. The examples in
// the text have to agree with the checks in call: the shutdown_response goes to "team-lead", and
// the plan_approval_response is one the lead sends.
std::string_view SendMessageTool::description() const {
  return "# SendMessage\n"
         "\n"
         "Send a message to another agent.\n"
         "\n"
         "```json\n"
         "{\"to\": \"researcher\", \"summary\": \"assign task 1\", \"message\": \"start on task #1\"}\n"
         "```\n"
         "\n"
         "| `to` | |\n"
         "|---|---|\n"
         "| `\"researcher\"` | Teammate by name |\n"
         "| `\"*\"` | Broadcast to all teammates \u2014 expensive (linear in team size), use only when everyone genuinely "
         "needs it |\n"
         "\n"
         "Your plain text output is NOT visible to other agents \u2014 to communicate, you MUST call this tool. "
         "Messages from teammates are delivered automatically; you don't check an inbox. Refer to teammates by name, "
         "never by UUID. When relaying, don't quote the original \u2014 it's already rendered to the user.\n"
         "\n"
         "## Protocol responses (legacy)\n"
         "\n"
         "If you receive a JSON message with `type: \"shutdown_request\"` or `type: \"plan_approval_request\"`, "
         "respond with the matching `_response` type \u2014 echo the `request_id`, set `approve` true/false:\n"
         "\n"
         "```json\n"
         "{\"to\": \"team-lead\", \"message\": {\"type\": \"shutdown_response\", \"request_id\": \"...\", \"approve\": "
         "true}}\n"
         "{\"to\": \"researcher\", \"message\": {\"type\": \"plan_approval_response\", \"request_id\": \"...\", "
         "\"approve\": false, \"feedback\": \"add error handling\"}}\n"
         "```\n"
         "\n"
         "Approving shutdown terminates your process. Rejecting plan sends the teammate back to revise. Don't "
         "originate `shutdown_request` unless asked. Don't send structured JSON status messages \u2014 use TaskUpdate.";
}

json::Value SendMessageTool::input_schema() const {
  // The two replies differ in their type tag and in one text member, so `extra` is "reason" or
  // "feedback". That member stays out of `required`.
  auto response = [](std::string_view type, std::string_view extra) {
    return json::Value{{"additionalProperties", false},
                       {"properties",
                        {{"approve", {{"type", "boolean"}}},
                         {std::string(extra), {{"type", "string"}}},
                         {"request_id", {{"type", "string"}}},
                         {"type", {{"enum", {std::string(type)}}, {"type", "string"}}}}},
                       {"required", {"type", "request_id", "approve"}},
                       {"type", "object"}};
  };
  json::Value one_of = json::Value::array();
  one_of.push_back({{"description", "Plain text message."}, {"type", "string"}});
  one_of.push_back({{"additionalProperties", false},
                    {"properties",
                     {{"reason", {{"type", "string"}}}, {"type", {{"enum", {"shutdown_request"}}, {"type", "string"}}}}},
                    {"required", {"type"}},
                    {"type", "object"}});
  one_of.push_back(response("shutdown_response", "reason"));
  one_of.push_back(response("plan_approval_response", "feedback"));
  return {{"additionalProperties", false},
          {"properties",
           {{"message", {{"oneOf", one_of}}},
            {"summary", {{"description", "Optional short preview summary for UI display."}, {"type", "string"}}},
            {"to", {{"description", "Recipient teammate name, or '*' to broadcast."}, {"type", "string"}}}}},
          {"required", {"to", "message"}},
          {"type", "object"}};
}

tool::ToolResult<SendMessageInput> parse_send_message_input(const json::Value& input) {
  if (!input.is_object()) return invalid("SendMessage input must be an object");
  auto it = input.find("to");
  // The view points into `input`. get_ref refers to the stored string, where a copy from get would
  // be destroyed and leave the view dangling. "  researcher " becomes "researcher"; a missing,
  // non-string or blank `to` all end as an empty view and share one error.
  const std::string_view to =
      it != input.end() && it->is_string() ? text::trim(it->get_ref<const std::string&>()) : std::string_view();
  if (to.empty()) return invalid("SendMessage requires a non-empty string `to`");
  // Two layers: the test below is for a parse error, while the value inside is itself an optional
  // and may be empty.
  auto summary = tools_tasks::optional_string(input, kTool, "summary");
  if (!summary) return std::move(summary).error();
  auto message = parse_payload(input);
  if (!message) return std::move(message).error();
  return SendMessageInput{std::string(to), std::move(summary).value(), std::move(message).value()};
}

async::Task<tool::ToolResult<tool::ValidationResult>> SendMessageTool::validate_input(const json::Value& input) const {
  auto parsed = parse_send_message_input(input);
  // A parse error becomes a verdict inside a successful result, not an error of the task.
  if (!parsed) co_return tool::ValidationResult::from_error(parsed.error());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> SendMessageTool::call(json::Value input, const tool::ToolContext& context) const {
  // Parsed afresh from the raw JSON, so call does not depend on validate_input having run.
  auto parsed = parse_send_message_input(input);
  if (!parsed) co_return std::move(parsed).error();
  SendMessageInput in = std::move(parsed).value();
  // Null when the context has no manager or one of another type. Inside a team that is no error
  // here: route_message takes the null pointer too.
  auto manager = std::dynamic_pointer_cast<tool::TeamManagerService>(context.team_manager);
  const bool plain = std::holds_alternative<payload::Plain>(in.message);

  // A teammate's own team wins over the process's current team, since a teammate may run in the
  // lead's process.
  std::optional<std::string> team = context.teammate ? std::optional<std::string>(context.teammate->team_name)
                                                     : tasks::current_team_name();
  if (!team) {
    if (!plain) co_return failed("SendMessage requires an active team context for structured messages");
    // Refers into `in`, which lives in the coroutine frame and so outlasts the co_await below.
    const std::string& text = std::get<payload::Plain>(in.message).text;
    // The session's own task control comes first: it queues the text for the agent task at once.
    if (auto control = std::dynamic_pointer_cast<tool::TaskControlService>(context.task_control)) {
      // A refusal here is final: the team manager is not tried as a second route.
      if (Status queued = control->send_message(in.to, text); !queued) co_return failed(queued.error().message());
      co_return json::Value{
          {"message", "Message queued for task " + in.to}, {"mode", "runtime"}, {"success", true}, {"target", in.to}};
    }
    if (!manager) co_return failed("SendMessage requires an active team context");
    if (Status queued = co_await manager->message_task(in.to, text); !queued) {
      co_return failed(queued.error().message());
    }
    co_return json::Value{{"message", "Message queued for task " + in.to}, {"success", true}, {"target", in.to}};
  }
  // Taken from the context and never from the input, so the sender checks below do not rest on
  // what the model claims.
  const std::string sender = context.teammate ? context.teammate->agent_name : std::string(tasks::kTeamLead);

  // Past this check "*" implies plain text, which the broadcast below relies on.
  if (in.to == "*" && !plain) co_return invalid("structured messages cannot be broadcast (to: \"*\")");
  // A reply from "researcher" to "Team-Lead" passes, as case is ignored; one to "tester" is
  // refused.
  if (std::holds_alternative<payload::ShutdownResponse>(in.message)) {
    if (!is_lead_name(in.to)) co_return invalid("shutdown_response must be sent to \"team-lead\"");
    if (is_lead_name(sender)) co_return invalid("team-lead cannot send a shutdown_response (only teammates reply)");
  }
  // Only the lead answers plan approval requests: a teammate cannot approve its own or another's plan.
  if (std::holds_alternative<payload::PlanApprovalResponse>(in.message) && !is_lead_name(sender)) {
    co_return invalid("only team-lead can send a plan_approval_response");
  }

  if (in.to == "*") {
    // The lambda holds its own copy of the team name. The result has two layers: an error when
    // reading failed, and an empty value when there is no team file.
    auto read = co_await async::blocking([team = *team] { return tasks::read_team_file(team); });
    if (!read) co_return tool::ToolError::execution_failed(std::string(kTool), read.error());
    if (!*read) co_return failed("team `" + *team + "` does not exist");
    json::Value recipients = json::Value::array();
    for (const auto& member : (*read)->members) {
      // The sender gets no copy of its own broadcast. The lead is a member as well, so a
      // teammate's broadcast reaches it.
      if (text::ascii_iequals(member.name, sender)) continue;
      // Deliveries run one after another, and the first failure ends the call; members earlier in
      // the list have been handled by then.
      if (Status sent = co_await route_message(*team, sender, member.name, in.summary, in.message, manager); !sent) {
        co_return failed(sent.error().message());
      }
      recipients.push_back(member.name);
    }
    // Read before the array is moved into the reply.
    const std::size_t count = recipients.size();
    co_return json::Value{{"message", "Message broadcast to " + std::to_string(count) + " teammate(s)"},
                          {"recipients", std::move(recipients)},
                          {"success", true}};
  }
  if (Status sent = co_await route_message(*team, sender, in.to, in.summary, in.message, manager); !sent) {
    co_return failed(sent.error().message());
  }
  co_return json::Value{{"message", "Message sent to " + in.to}, {"success", true}, {"target", in.to}};
}

}  // namespace tavik::tools_teams
