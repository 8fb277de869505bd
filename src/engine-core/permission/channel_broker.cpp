#include "engine-core/permission/channel_broker.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine-core/permission/front_end_request.hpp"
#include "engine-core/permission/mode_policy.hpp"
#include "engine-core/permission/permission_answers.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"

namespace tavik::permissions {

namespace {

constexpr std::string_view kLogTarget = "tavik::permissions";

// Everything of a query but its responder, so a query dropped by a closed relay channel can be
// rebuilt for the inbox.
struct QueryDraft {
  std::string tool;
  std::string tool_call_id;
  std::string session_id;
  std::string message;
  std::vector<PermissionOption> options;
  std::optional<json::Value> input;
  std::optional<json::Value> metadata;
  std::uint64_t query_id = 0;

  PermissionQuery with(async::OneshotSender<PermissionResponse> responder) const {
    return PermissionQuery{tool,     tool_call_id, session_id,          message, options, input,
                           metadata, query_id,     std::move(responder)};
  }
};

// The canonical form of `text` (trimmed), or nothing when it does not resolve.
std::optional<std::filesystem::path> canonical_of(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::error_code ec;
  auto path = std::filesystem::canonical(std::filesystem::path(std::string(trimmed)), ec);
  if (ec) return std::nullopt;
  return path;
}

// A file path of the call's input that lies inside one of the additional directories.
bool file_path_in_additional_directory(const std::optional<json::Value>& updated_input,
                                       const std::vector<std::string>& directories) {
  if (directories.empty() || !updated_input || !updated_input->is_object()) return false;
  auto it = updated_input->find("file_path");
  if (it == updated_input->end() || !it->is_string()) return false;
  auto path = canonical_of(it->get_ref<const std::string&>());
  if (!path) return false;
  for (const auto& dir : directories) {
    auto resolved = canonical_of(dir);
    // Byte for byte, as Linux compares names: "/srv/Data" and "/srv/data" are two folders, and a
    // file of one is no reason to put "allow once" first for the other.
    if (resolved && path_within(*path, *resolved)) return true;
  }
  return false;
}

}  // namespace

ChannelPermissionBroker::ChannelPermissionBroker(QuerySender inbox, std::string session_id)
    : inbox_(std::make_shared<InboxSlot>(std::move(inbox))),
      session_(std::make_shared<SessionSlot>()),
      counter_(std::make_shared<std::atomic<std::uint64_t>>(1)),
      direct_(std::make_shared<DirectSlot>()),
      auto_mode_(std::make_shared<AutoModeCell>()) {
  session_->id = std::move(session_id);
}

ChannelPermissionBroker::ChannelPermissionBroker(std::shared_ptr<InboxSlot> inbox, std::shared_ptr<SessionSlot> session,
                                                 std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                                 std::shared_ptr<DirectSlot> direct,
                                                 std::shared_ptr<AutoModeCell> auto_mode)
    : inbox_(std::move(inbox)),
      session_(std::move(session)),
      counter_(std::move(counter)),
      direct_(std::move(direct)),
      auto_mode_(std::move(auto_mode)) {}

std::shared_ptr<ChannelPermissionBroker> ChannelPermissionBroker::per_turn_copy(std::string session_id) const {
  QuerySender inbox = [&] {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->sender;
  }();
  auto session = std::make_shared<SessionSlot>();
  session->id = std::move(session_id);
  return std::shared_ptr<ChannelPermissionBroker>(
      new ChannelPermissionBroker(std::make_shared<InboxSlot>(std::move(inbox)), std::move(session), counter_,
                                  std::make_shared<DirectSlot>(), auto_mode_));
}

bool ChannelPermissionBroker::forward_direct(PermissionQuery query) const {
  bool sent = false;
  {
    std::lock_guard lock(inbox_->mutex);
    sent = inbox_->sender.send(std::move(query));
  }
  if (!sent) log::warn(kLogTarget, "ChannelPermissionBroker::forward_direct: receiver gone: channel closed");
  return sent;
}

void ChannelPermissionBroker::replace_inbox_sender(QuerySender sender) {
  QuerySender old = std::move(sender);
  std::lock_guard lock(inbox_->mutex);
  std::swap(old, inbox_->sender);
}

ChannelPermissionBroker::SwappedInbox ChannelPermissionBroker::swap_inbox() {
  auto [sender, receiver] = async::channel<PermissionQuery>();
  QuerySender old = std::move(sender);
  {
    std::lock_guard lock(inbox_->mutex);
    std::swap(old, inbox_->sender);
  }
  return SwappedInbox{std::move(old), std::move(receiver)};
}

void ChannelPermissionBroker::set_direct_sender(QuerySender sender) {
  std::optional<QuerySender> old;
  std::lock_guard lock(direct_->mutex);
  old = std::exchange(direct_->sender, std::move(sender));
}

void ChannelPermissionBroker::set_auto_mode(SharedAutoModeDenialRecorder recorder, PermissionModeReader mode_source) {
  SharedAutoModeDenialRecorder old_recorder;
  PermissionModeReader old_source;
  std::lock_guard lock(auto_mode_->mutex);
  old_recorder = std::exchange(auto_mode_->recorder, std::move(recorder));
  old_source = std::exchange(auto_mode_->mode_source, std::move(mode_source));
}

std::string ChannelPermissionBroker::session_id() const {
  std::lock_guard lock(session_->mutex);
  return session_->id;
}

void ChannelPermissionBroker::set_session_id(std::string session_id) {
  std::lock_guard lock(session_->mutex);
  session_->id = std::move(session_id);
}

async::Task<tool::ToolCallOutcome> ChannelPermissionBroker::request(tool::SharedTool tool, json::Value input,
                                                                    const tool::ToolContext& context,
                                                                    PermissionCheck check) {
  SharedAutoModeDenialRecorder recorder;
  PermissionModeReader mode_source;
  {
    std::lock_guard lock(auto_mode_->mutex);
    recorder = auto_mode_->recorder;
    mode_source = auto_mode_->mode_source;
  }
  // The mode is read outside the cell's lock: the reader takes a lock of its own.
  const PermissionMode mode = mode_source ? mode_source() : PermissionMode::Default;
  const bool auto_mode = mode == PermissionMode::Auto;
  const std::string name = tool->name();

  if (check.behavior == PermissionBehavior::Allow) {
    json::Value run_with = check.updated_input ? std::move(*check.updated_input) : std::move(input);
    co_return co_await tool->call(std::move(run_with), context);
  }

  if (check.behavior == PermissionBehavior::Deny) {
    std::string message = check.message ? *check.message : std::string(kToolPermissionDenied);
    if (auto_mode && recorder) {
      recorder->record(make_auto_mode_denial(context.tool_call_id_or_default(), name, input, message));
    }
    co_return tool::ToolError::permission_denied(name, std::move(message));
  }

  // Ask.
  if (check.prompt && file_path_in_additional_directory(check.updated_input, context.additional_directories)) {
    auto& ids = check.prompt->options;
    if (std::find(ids.begin(), ids.end(), kAllowOnce) == ids.end()) ids.insert(ids.begin(), std::string(kAllowOnce));
  }

  // The session's mode may settle the question before anybody sees it: auto mode runs what its
  // classification lets through, and the other modes do what they do on the protocol road. Every
  // mode the user can pick (Shift+Tab, /permissions, --permission-mode) must do its job: asked
  // anyway, bypassPermissions or acceptEdits would change nothing and dontAsk would still ask. It is
  // settled here, before a query exists, rather than by a front end answering for the person: the
  // editor on the protocol road cannot know the agent's mode, a background job's viewers would all
  // need the same rules, and a refusal then tells the model why (the mode, and how to leave it)
  // instead of reading as a person's "reject_once".
  if (mode_source) {
    const json::Value& would_run = check.updated_input ? *check.updated_input : input;
    ModeSettlement settled =
        settle_ask_by_mode(mode, AskingCall{name, would_run, context.cwd, context.additional_directories});
    if (settled.verdict == ModeVerdict::Allow && !check.person_must_answer) {
      json::Value run_with = check.updated_input ? std::move(*check.updated_input) : std::move(input);
      co_return co_await tool->call(std::move(run_with), context);
    }
    if (settled.verdict == ModeVerdict::Deny) {
      co_return tool::ToolError::permission_denied(name, std::move(settled.message));
    }
  }

  if (!check.prompt) {
    co_return tool::ToolError::permission_denied(name, check.message ? *check.message : std::string(kMissingPayload));
  }

  QueryDraft draft;
  draft.tool = name;
  draft.tool_call_id = context.tool_call_id_or_default();
  draft.session_id = session_id();
  draft.message = check.prompt->message;
  draft.options = permission_options_for(check.prompt->options);
  draft.input = check.updated_input;
  draft.metadata = check.prompt->metadata;
  draft.query_id = counter_->fetch_add(1);

  std::optional<QuerySender> direct;
  {
    std::lock_guard lock(direct_->mutex);
    direct = direct_->sender;
  }
  auto channel = async::oneshot<PermissionResponse>();
  bool delivered = false;
  if (direct) {
    delivered = direct->send(draft.with(std::move(channel.first)));
    // A closed relay drops the query with its responder: ask the front end with a fresh one.
    if (!delivered) channel = async::oneshot<PermissionResponse>();
  }
  if (!delivered) {
    std::lock_guard lock(inbox_->mutex);
    delivered = inbox_->sender.send(draft.with(std::move(channel.first)));
  }
  if (!delivered) co_return tool::ToolError::execution_failed(name, std::string(kReceiverGone));

  std::optional<PermissionResponse> answer = co_await channel.second.recv();
  if (!answer) co_return tool::ToolError::execution_failed(name, std::string(kResponseDropped));
  if (answer->failure) co_return tool::ToolError::execution_failed(name, std::move(*answer->failure));
  if (answer->cancelled) co_return tool::ToolError::permission_denied(name, std::string(kRequestCancelled));

  // Only what was offered counts: the question's own options, and on a plan review the handoff
  // answers the terminal adds to it. Any other id is a rejection, whatever it would mean had it
  // been offered; a front end answering "yes_bypass_permissions" to a shell command must not run
  // it, nor leave the session bypassing permissions.
  std::vector<PermissionOption> honoured = draft.options;
  if (name == "ExitPlanMode") {
    for (std::string_view id : kPlanHandoffOptions) honoured.push_back(permission_option_for_id(id));
  }
  const PermissionOptionKind kind = answered_option_kind(honoured, answer->option_id);
  if (kind == PermissionOptionKind::AllowOnce || kind == PermissionOptionKind::AllowAlways) {
    json::Value run_with = answer->updated_input ? std::move(*answer->updated_input)
                           : check.updated_input ? std::move(*check.updated_input)
                                                 : std::move(input);
    if (answer->option_id.starts_with("yes_clear_context_") && run_with.is_object()) run_with["clearContext"] = true;
    tool::ToolCallOutcome outcome = co_await tool->call(std::move(run_with), context);
    apply_plan_review_mode(outcome, answer->option_id);
    if (answer->extra_text) {
      std::string_view note = text::trim(*answer->extra_text);
      if (!note.empty()) attach_extra_text(outcome, std::string(note));
    }
    co_return outcome;
  }
  if (kind == PermissionOptionKind::RejectOnce) {
    if (auto reply = workflow_revision_reply(name, answer->extra_text)) co_return std::move(*reply);
  }
  co_return tool::ToolError::permission_denied(name, rejection_message(answer->option_id, answer->extra_text));
}

SharedPermissionBroker find_front_end_broker(SharedPermissionBroker outermost) {
  SharedPermissionBroker current = std::move(outermost);
  while (current) {
    if (std::dynamic_pointer_cast<ChannelPermissionBroker>(current) ||
        std::dynamic_pointer_cast<ClientPermissionBroker>(current)) {
      return current;
    }
    auto wrapping = std::dynamic_pointer_cast<WrappingPermissionBroker>(current);
    if (!wrapping) return nullptr;
    current = wrapping->inner();
  }
  return nullptr;
}

}  // namespace tavik::permissions
