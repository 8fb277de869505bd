#pragma once
// The words every party of the permission gate shares: what a tool proposes for one input
// (PermissionCheck with its PermissionPrompt), the answer options a front end shows
// (PermissionOption), the question on its way to a front end (PermissionQuery) and its answer
// (PermissionResponse), the decision of a PermissionRequest hook (PermissionDecision) and the
// parsed form of a stored rule (PermissionRuleValue). The broker interface that carries a call
// through the gate is in tool/permission_broker.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/oneshot.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions {

// The verdict a tool proposes for its own input.
enum class PermissionBehavior : std::uint8_t { Allow, Deny, Ask };

// The question a tool proposes when it asks.
struct PermissionPrompt {
  std::string title;                    // "Run shell command"
  std::string message;                  // "Bash wants to run: ls"
  std::vector<std::string> options;     // option ids in display order; may be empty
  std::optional<json::Value> metadata;  // rendered by a front end in place of plain text
};

// The option ids every built-in tool that asks offers, in this order.
inline constexpr std::string_view kAllowOnce = "allow_once";
inline constexpr std::string_view kAllowAlways = "allow_always";
inline constexpr std::string_view kRejectOnce = "reject_once";
std::vector<std::string> standard_option_ids();

// What `check_permissions` returns for one input.
struct PermissionCheck {
  PermissionBehavior behavior = PermissionBehavior::Allow;
  // With Deny, the reason given to the model; with Ask and no prompt, the reason used instead
  // of asking.
  std::optional<std::string> message;
  // With Allow, the input the tool is called with; with Ask, the input shown to the person and
  // used when they allow. Absent: the input as received.
  std::optional<json::Value> updated_input;
  std::optional<PermissionPrompt> prompt;  // present with Ask
  // With Ask: no permission mode may run the call unasked (a mode may still refuse it); set
  // when the stored deny rules cannot judge what the call does.
  bool person_must_answer = false;

  // Allow with a copy of the input, no message, no prompt: the check of a tool that never asks.
  static PermissionCheck allow(const json::Value& input);
  // Ask with the standard three options and the input to show.
  static PermissionCheck ask(const json::Value& input, std::string title, std::string message);
  static PermissionCheck deny(std::string message);
};

enum class PermissionOptionKind : std::uint8_t { AllowOnce, AllowAlways, RejectOnce, RejectAlways };

// "allow_once", "allow_always", "reject_once", "reject_always": the kind's wire name.
std::string_view permission_option_kind_name(PermissionOptionKind kind);

// One answer option as a front end receives it.
struct PermissionOption {
  std::string id;
  std::string label;
  PermissionOptionKind kind = PermissionOptionKind::RejectOnce;

  friend bool operator==(const PermissionOption&, const PermissionOption&) = default;
};

// The option for one id of a prompt: known ids have fixed labels and kinds, any other id is
// labelled with its own text ('_' shown as spaces) and is a rejection.
PermissionOption permission_option_for_id(std::string_view id);

// The options of a query built from a prompt's option ids; a prompt without options gets
// "Allow once" and "Reject once".
std::vector<PermissionOption> permission_options_for(const std::vector<std::string>& ids);

// The answer to one query.
struct PermissionResponse {
  bool cancelled = false;  // the person or the client withdrew the question
  // Selected answers only:
  std::string option_id;
  std::optional<std::string> extra_text;  // a note, feedback or revision request typed with it
  std::optional<json::Value> updated_input;
  // The front end could not put the question to anyone (a background job that cannot record it):
  // the call fails with this text, which says what to do about it.
  std::optional<std::string> failure;

  static PermissionResponse selected(std::string option_id) {
    PermissionResponse r;
    r.option_id = std::move(option_id);
    return r;
  }
  static PermissionResponse cancel() {
    PermissionResponse r;
    r.cancelled = true;
    return r;
  }
  static PermissionResponse failed(std::string why) {
    PermissionResponse r;
    r.failure = std::move(why);
    return r;
  }
  // The answer with its note replaced by `text` (feedback typed with it). A cancelled answer
  // stays cancelled and the text is dropped.
  PermissionResponse with_extra_text(std::optional<std::string> text) && {
    if (!cancelled) extra_text = std::move(text);
    return std::move(*this);
  }
};

// One question on its way to a front end. Move-only (it carries the one-shot responder).
// Exactly one response goes back through `responder`; dropping the query unanswered reads as
// "permission response dropped" on the asking side.
struct PermissionQuery {
  std::string tool;
  std::string tool_call_id;  // "tool-call" when the context has none
  std::string session_id;
  std::string message;
  std::vector<PermissionOption> options;
  std::optional<json::Value> input;
  std::optional<json::Value> metadata;
  std::uint64_t query_id = 0;
  async::OneshotSender<PermissionResponse> responder;
};

inline constexpr std::string_view kDefaultToolCallId = "tool-call";

// The decision a PermissionRequest hook returns.
struct PermissionDecision {
  enum class Behavior : std::uint8_t { Allow, Deny };
  Behavior behavior = Behavior::Allow;
  // Allow:
  std::optional<json::Value> updated_input;
  std::optional<json::Value> updated_permissions;  // the hook's list, as given
  // Deny:
  std::string message;
  bool interrupt = false;

  // Hook-output form: {"behavior": "allow"|"deny", "updatedInput", "updatedPermissions",
  // "message", "interrupt"}; absent members are left out.
  json::Value to_json() const;
  // Reads the hook-output form. Errors name the offending key.
  static Result<PermissionDecision> from_json(const json::Value& value);
};

// The parsed form of a rule text `Tool` or `Tool(content)`.
struct PermissionRuleValue {
  std::string tool_name;
  std::optional<std::string> rule_content;  // absent: every call of the tool

  friend bool operator==(const PermissionRuleValue&, const PermissionRuleValue&) = default;
};

// Failure texts of the gate, shared by every broker.
inline constexpr std::string_view kToolPermissionDenied = "tool permission denied";
inline constexpr std::string_view kMissingPayload = "permission request missing payload";
inline constexpr std::string_view kRequestCancelled = "permission request cancelled";
inline constexpr std::string_view kResponseDropped = "permission response dropped";
inline constexpr std::string_view kReceiverGone = "permission request receiver gone";

}  // namespace tavik::permissions
