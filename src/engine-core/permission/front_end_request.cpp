/*
 * Carries a permission check through to an outcome for a protocol client. An allowed call runs and
 * a denied one is refused at once; a call that needs asking goes first to the session's mode, then
 * to the client as a question built from the check. The options offered are kept while the client
 * answers, because the answer is judged against them. An allowing answer runs the tool, and a
 * rejection becomes an error or a workflow revision reply.
 */
#include "engine-core/permission/front_end_request.hpp"

#include <algorithm>
#include <array>

#include "engine-core/permission/mode_policy.hpp"
#include "engine-core/permission/permission_answers.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"

namespace tavik::permissions {

namespace {

struct ClientKnownOption {
  std::string_view id;
  std::string_view label;  // empty: the id with '_' shown as spaces
  PermissionOptionKind kind;
};

// Ids missing from this table become reject-once options, so a new allowing id has no effect until
// it is added here with its kind.
constexpr std::array<ClientKnownOption, 8> kClientOptions{{
    {"allow_once", "", PermissionOptionKind::AllowOnce},
    {"allow_always", "", PermissionOptionKind::AllowAlways},
    {"reject_always", "", PermissionOptionKind::RejectAlways},
    {"deny_always", "", PermissionOptionKind::RejectAlways},
    {"yes_default", "Yes, manually approve edits", PermissionOptionKind::AllowOnce},
    {"yes_accept_edits", "Yes, auto-accept edits", PermissionOptionKind::AllowOnce},
    {"yes_continue_ceo", "Yes, continue with CEO mode", PermissionOptionKind::AllowOnce},
    {"yes_bypass_permissions", "Yes, and bypass permissions", PermissionOptionKind::AllowOnce},
}};

std::string underscores_as_spaces(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

// A non-object input, a missing or non-string member and a blank note all give nullopt. "  use
// tabs " gives "use tabs", copied out because the trimmed view does not own its text.
std::optional<std::string> client_extra_text(const json::Value& updated_input) {
  if (!updated_input.is_object()) return std::nullopt;
  auto it = updated_input.find("permissionExtraText");
  if (it == updated_input.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

PermissionOption client_permission_option_for_id(std::string_view id) {
  for (const auto& known : kClientOptions) {
    if (known.id == id) {
      return {std::string(id), known.label.empty() ? underscores_as_spaces(id) : std::string(known.label), known.kind};
    }
  }
  // For example, "yes_other_plan" is labelled "yes other plan" and rejects when chosen.
  return {std::string(id), underscores_as_spaces(id), PermissionOptionKind::RejectOnce};
}

std::vector<PermissionOption> client_permission_options_for(const std::vector<std::string>& ids) {
  if (ids.empty()) {
    return {{std::string(kAllowOnce), "Allow once", PermissionOptionKind::AllowOnce},
            {std::string(kRejectOnce), "Reject once", PermissionOptionKind::RejectOnce}};
  }
  std::vector<PermissionOption> options;
  options.reserve(ids.size());
  for (const auto& id : ids) {
    // Only the terminal can implement a plan in a fresh context; offered to a client, such a
    // choice would read as an approval and then refuse the call.
    if (id.starts_with("yes_clear_context_")) continue;
    options.push_back(client_permission_option_for_id(id));
  }
  // Reached when every id was a clear-context one. The call recurses just once, because an empty
  // list returns the default pair above.
  if (options.empty()) return client_permission_options_for({});
  return options;
}

ClientPermissionBroker::ClientPermissionBroker(std::string session_id, SharedClientPermissionAsker asker,
                                               PermissionModeReader mode)
    : session_id_(std::move(session_id)), asker_(std::move(asker)), mode_(std::move(mode)) {}

// Copies from the check instead of moving, since request() may still need the check's updated
// input after the answer. The tool input comes from the check alone; the input as received is not
// put in the question.
ClientPermissionRequest ClientPermissionBroker::build_request(const tool::Tool& tool, const tool::ToolContext& context,
                                                              const PermissionCheck& check) const {
  ClientPermissionRequest request;
  request.session_id = session_id_;
  request.tool_call_id = context.tool_call_id_or_default();
  request.tool_name = tool.name();
  request.tool_input = check.updated_input;
  request.agent_name = context.teammate_agent_name;
  if (check.prompt) {
    request.options = client_permission_options_for(check.prompt->options);
    if (!text::is_blank(check.prompt->message)) request.message = check.prompt->message;
    request.metadata = check.prompt->metadata;
  } else {
    request.options = client_permission_options_for({});
  }
  return request;
}

// The tool, input and check are taken by value, so they live in the coroutine across its awaits.
// The context is only a reference: the caller must keep it alive until the task finishes.
async::Task<tool::ToolCallOutcome> ClientPermissionBroker::request(tool::SharedTool tool, json::Value input,
                                                                   const tool::ToolContext& context,
                                                                   PermissionCheck check) {
  const std::string name = tool->name();

  if (check.behavior == PermissionBehavior::Allow) {
    json::Value run_with = check.updated_input ? std::move(*check.updated_input) : std::move(input);
    co_return co_await tool->call(std::move(run_with), context);
  }
  if (check.behavior == PermissionBehavior::Deny) {
    co_return tool::ToolError::permission_denied(name,
                                                 check.message ? *check.message : std::string(kToolPermissionDenied));
  }

  // Ask. The session's mode may settle the question before the client sees it: a mode the editor
  // offers and the user picked must do its job, which the editor cannot, not knowing the mode.
  if (mode_) {
    // The mode judges the same value that would run. It is a reference, so nothing may be moved
    // out of the check or input until the verdict is known.
    const json::Value& would_run = check.updated_input ? *check.updated_input : input;
    ModeSettlement settled =
        settle_ask_by_mode(mode_(), AskingCall{name, would_run, context.cwd, context.additional_directories});
    // person_must_answer holds back only the mode's approval; a refusal by the mode still applies.
    // In that case, or when the mode settles nothing, control falls through to the question.
    if (settled.verdict == ModeVerdict::Allow && !check.person_must_answer) {
      json::Value run_with = check.updated_input ? std::move(*check.updated_input) : std::move(input);
      co_return co_await tool->call(std::move(run_with), context);
    }
    if (settled.verdict == ModeVerdict::Deny) {
      co_return tool::ToolError::permission_denied(name, std::move(settled.message));
    }
  }

  // Checked after the mode, so a mode that allows the call can run it even when the check carries
  // no prompt.
  if (!check.prompt) {
    co_return tool::ToolError::permission_denied(name,
                                                 check.message ? *check.message : std::string(kClientMissingPayload));
  }
  if (!asker_) co_return tool::ToolError::execution_failed(name, std::string(kReceiverGone));

  ClientPermissionRequest question = build_request(*tool, context, check);
  // Copied before the question is moved into the asker, because the answer's kind is looked up in
  // this list.
  const std::vector<PermissionOption> offered = question.options;
  Result<PermissionResponse> answered = co_await asker_->ask(std::move(question));
  if (!answered) co_return tool::ToolError::execution_failed(name, answered.error().message());
  PermissionResponse answer = std::move(answered).value();
  // Tested before the option id, so a cancelled answer never runs the tool even if it also names
  // an allowing option.
  if (answer.cancelled) co_return tool::ToolError::permission_denied(name, std::string(kRequestCancelled));

  // An answer that names no option is a rejection: only an explicit allow lets the tool run. The
  // kind is that of the option the client was offered under the id, not of the id in general: an
  // editor answering "yes_bypass_permissions" to a question that offered only allow once, allow
  // always and reject once is refused, as an id nobody knows would be.
  const PermissionOptionKind kind = answer.option_id.empty() ? PermissionOptionKind::RejectOnce
                                                             : answered_option_kind(offered, answer.option_id);
  if (kind == PermissionOptionKind::AllowOnce || kind == PermissionOptionKind::AllowAlways) {
    // The answer's input wins over the check's, and the check's over the received one. If the
    // check changed the input and the answer carries none, the check's version runs.
    json::Value run_with = answer.updated_input  ? std::move(*answer.updated_input)
                           : check.updated_input ? std::move(*check.updated_input)
                                                 : std::move(input);
    tool::ToolCallOutcome outcome = co_await tool->call(std::move(run_with), context);
    apply_plan_review_mode(outcome, answer.option_id);
    // The note goes onto the tool's outcome, so it can be attached only after the call; the tool
    // itself does not receive it here.
    if (answer.extra_text && !answer.extra_text->empty()) attach_extra_text(outcome, *answer.extra_text);
    co_return outcome;
  }
  // An answer without an option id also counts as reject once and can get the revision reply. A
  // reject-always answer skips this and is denied below.
  if (kind == PermissionOptionKind::RejectOnce) {
    if (auto reply = workflow_revision_reply(name, answer.extra_text)) co_return std::move(*reply);
  }
  // Substitutes an id for an empty one, so the message still names an option.
  const std::string shown_id = answer.option_id.empty() ? std::string(kRejectOnce) : answer.option_id;
  co_return tool::ToolError::permission_denied(name, rejection_message(shown_id, answer.extra_text));
}

}  // namespace tavik::permissions
