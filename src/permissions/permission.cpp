/*
 * Builds the values that pass through the permission gate and converts them to and from their
 * outside forms. A tool's proposal starts as a check, and the option ids in its prompt are turned
 * into labelled options through a fixed table. A hook's decision travels as JSON, with a writer
 * and a reader that agree on the key names. Where an option id or kind is not recognised, the
 * result is a rejection, so an unfamiliar value cannot grant a call.
 */
#include "permissions/permission.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavik::permissions {

std::vector<std::string> standard_option_ids() {
  return {std::string(kAllowOnce), std::string(kAllowAlways), std::string(kRejectOnce)};
}

PermissionCheck PermissionCheck::allow(const json::Value& input) {
  PermissionCheck check;
  check.behavior = PermissionBehavior::Allow;
  check.updated_input = input;
  return check;
}

PermissionCheck PermissionCheck::ask(const json::Value& input, std::string title, std::string message) {
  PermissionCheck check;
  check.behavior = PermissionBehavior::Ask;
  check.updated_input = input;
  // The message belongs to the prompt here, and the check's own `message` stays absent. The last
  // argument leaves the prompt without metadata.
  check.prompt = PermissionPrompt{std::move(title), std::move(message), standard_option_ids(), std::nullopt};
  return check;
}

PermissionCheck PermissionCheck::deny(std::string message) {
  PermissionCheck check;
  check.behavior = PermissionBehavior::Deny;
  // No input is stored, since a denied call has none to run with.
  check.message = std::move(message);
  return check;
}

std::string_view permission_option_kind_name(PermissionOptionKind kind) {
  switch (kind) {
    case PermissionOptionKind::AllowOnce:
      return "allow_once";
    case PermissionOptionKind::AllowAlways:
      return "allow_always";
    case PermissionOptionKind::RejectOnce:
      return "reject_once";
    case PermissionOptionKind::RejectAlways:
      return "reject_always";
  }
  // Reached only by a value outside the enumeration, which is named as a rejection.
  return "reject_once";
}

namespace {

struct KnownOption {
  std::string_view id;
  std::string_view label;  // empty: the id with '_' shown as spaces
  PermissionOptionKind kind;
};

// Searched from the top, and the first match wins, so an id must appear once. The kind decides
// whether an answer allows: a new allowing id has to be added here, or it is treated as a
// rejection. The `yes_` ids are all one-time approvals, even those whose label speaks of a lasting
// change.
constexpr std::array<KnownOption, 12> kKnownOptions{{
    {"allow_once", "", PermissionOptionKind::AllowOnce},
    {"allow_always", "", PermissionOptionKind::AllowAlways},
    {"reject_once", "", PermissionOptionKind::RejectOnce},
    {"reject_always", "", PermissionOptionKind::RejectAlways},
    {"deny_always", "", PermissionOptionKind::RejectAlways},
    {"yes_default", "Yes, manually approve edits", PermissionOptionKind::AllowOnce},
    {"yes_accept_edits", "Yes, auto-accept edits", PermissionOptionKind::AllowOnce},
    {"yes_bypass_permissions", "Yes, and bypass permissions", PermissionOptionKind::AllowOnce},
    {"yes_continue_ceo", "Yes, continue with CEO mode", PermissionOptionKind::AllowOnce},
    {"yes_clear_context_default", "Yes, clear context and manually approve edits", PermissionOptionKind::AllowOnce},
    {"yes_clear_context_accept", "Yes, clear context and auto-accept edits", PermissionOptionKind::AllowOnce},
    {"yes_clear_context_bypass", "Yes, clear context and bypass permissions", PermissionOptionKind::AllowOnce},
}};

std::string underscores_as_spaces(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

PermissionOption permission_option_for_id(std::string_view id) {
  for (const auto& known : kKnownOptions) {
    if (known.id == id) {
      // An empty label falls back to the id, so `allow_always` is shown as `allow always`.
      return {std::string(id), known.label.empty() ? underscores_as_spaces(id) : std::string(known.label), known.kind};
    }
  }
  // An unknown id such as `retry_later` keeps its id, is shown as `retry later` and rejects the
  // call once.
  return {std::string(id), underscores_as_spaces(id), PermissionOptionKind::RejectOnce};
}

std::vector<PermissionOption> permission_options_for(const std::vector<std::string>& ids) {
  // Without this case a question would reach the front end with nothing to choose. The labels are
  // written out here with a capital, unlike the table's `allow once`, and no lasting approval is
  // offered.
  if (ids.empty()) {
    return {{std::string(kAllowOnce), "Allow once", PermissionOptionKind::AllowOnce},
            {std::string(kRejectOnce), "Reject once", PermissionOptionKind::RejectOnce}};
  }
  std::vector<PermissionOption> out;
  out.reserve(ids.size());
  // Order and duplicates are kept as the prompt gave them.
  for (const auto& id : ids) out.push_back(permission_option_for_id(id));
  return out;
}

json::Value PermissionDecision::to_json() const {
  json::Value out = json::Value::object();
  // Only the members of the chosen behavior are written; a message left on an allowing decision is
  // dropped.
  if (behavior == Behavior::Allow) {
    out["behavior"] = "allow";
    if (updated_input) out["updatedInput"] = *updated_input;
    if (updated_permissions) out["updatedPermissions"] = *updated_permissions;
  } else {
    out["behavior"] = "deny";
    // Written even when empty, as is `interrupt` when false, so a denial has the same three
    // members whatever its values.
    out["message"] = message;
    out["interrupt"] = interrupt;
  }
  return out;
}

Result<PermissionDecision> PermissionDecision::from_json(const json::Value& value) {
  if (!value.is_object()) return Error("permission decision must be a JSON object");
  auto behavior = value.find("behavior");
  if (behavior == value.end() || !behavior->is_string()) {
    return Error("permission decision requires a string `behavior` (\"allow\" or \"deny\")");
  }
  PermissionDecision out;
  const auto& name = behavior->get_ref<const std::string&>();
  if (name == "allow") {
    out.behavior = Behavior::Allow;
    // A null member counts as absent, so an updated input that is itself null is written by
    // `to_json` but does not survive reading back. Both allow members are taken as given, with no
    // check of their type.
    if (auto it = value.find("updatedInput"); it != value.end() && !it->is_null()) out.updated_input = *it;
    if (auto it = value.find("updatedPermissions"); it != value.end() && !it->is_null()) {
      out.updated_permissions = *it;
    }
    return out;
  }
  // Names are matched exactly, so `Deny` is an error. Members that belong to the other behavior
  // are not examined: an allowing decision with a numeric `message` is accepted.
  if (name == "deny") {
    out.behavior = Behavior::Deny;
    // A missing or null message leaves the empty default, while another type is refused and not
    // converted.
    if (auto it = value.find("message"); it != value.end() && !it->is_null()) {
      if (!it->is_string()) return Error("permission decision `message` must be a string");
      out.message = it->get<std::string>();
    }
    if (auto it = value.find("interrupt"); it != value.end() && !it->is_null()) {
      if (!it->is_boolean()) return Error("permission decision `interrupt` must be a boolean");
      out.interrupt = it->get<bool>();
    }
    return out;
  }
  // The received name is quoted in the error, so an empty or oddly spaced one remains visible.
  return Error("permission decision `behavior` must be \"allow\" or \"deny\", got " + json::quote(name));
}

}  // namespace tavik::permissions
