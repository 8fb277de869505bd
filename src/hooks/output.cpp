/*
 * Turns what a hook handler gave back (command stdout, an HTTP body or an exit code) into the
 * result the caller acts on. Raw text goes through parse_command_stdout or
 * parse_http_response_body to one JSON parser, which tries the async shape and then the sync
 * shape. process_handler_output later takes the finished run and picks between the parsed output,
 * its error and the exit code. The part specific to an event is driven by one table, fields_of,
 * which both the reader and the writer walk, so key names, positions and output order stay in
 * step. Readers treat a null member as absent and reject the whole value on the first member of
 * the wrong type.
 */
#include "hooks/output.hpp"

#include <array>
#include <functional>

#include "platform/text/text.hpp"

namespace tavik::hooks {

namespace {

// The position of a name is the numeric value of its enumerator: readers cast the index found here
// to the enum, and the name functions cast back. Reordering one side without the other silently
// changes meanings, for example "deny" at index 1 of the permission names.
constexpr std::array<std::string_view, 2> kDecisionNames = {"approve", "block"};
constexpr std::array<std::string_view, 5> kPermissionDecisionNames = {"ask", "deny", "allow", "passthrough", "defer"};
constexpr std::array<std::string_view, 3> kActionNames = {"accept", "decline", "cancel"};

// Shape errors share this one text, so a caller learns that a value did not fit but not which
// member was at fault.
Error bad_value() { return Error(std::string(kUntaggedMismatch)); }

// The string form, or the one-member object form whose value is null (or {} when allowed).
template <std::size_t N>
Result<std::size_t> read_enum(const json::Value& value, const std::array<std::string_view, N>& names,
                              bool empty_object_ok) {
  // Exact, case-sensitive comparison: "Block" does not match "block".
  auto index_of = [&](std::string_view text) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) return i;
    }
    return std::nullopt;
  };
  // A string that names nothing fails here and is not tried in another form.
  if (value.is_string()) {
    if (auto i = index_of(value.get_ref<const std::string&>())) return *i;
    return bad_value();
  }
  // {"block":null} gives index 1 of the decision names, while {"deny":{}} passes only when
  // empty_object_ok is set. The size check also makes begin() valid to dereference.
  if (value.is_object() && value.size() == 1) {
    auto it = value.begin();
    auto i = index_of(it.key());
    if (!i) return bad_value();
    if (it->is_null()) return *i;
    if (empty_object_ok && it->is_object() && it->empty()) return *i;
  }
  return bad_value();
}

// A tag: one of `names`, or an integer index written without fraction or exponent.
Result<std::size_t> read_tag(const json::Value& value, std::size_t count,
                             const std::function<std::optional<std::size_t>(std::string_view)>& by_name) {
  // A string is looked up as a name only, so "0" in quotes is not index 0.
  if (value.is_string()) {
    if (auto i = by_name(value.get_ref<const std::string&>())) return *i;
    return bad_value();
  }
  // Negative and fractional numbers are not unsigned and fall through to the error. The bound is
  // tested on the 64-bit value before the cast, so a huge number cannot wrap into a valid index.
  if (value.is_number_unsigned()) {
    auto i = value.get<std::uint64_t>();
    if (i < count) return static_cast<std::size_t>(i);
  }
  return bad_value();
}

// Selects the type check in assign. Several keys can share a kind, in which case assign tells them
// apart by key.
enum class Kind { PermissionDecision, String, Object, Bool, StringList, AnyNonNull, PermissionResult, Action };

// One member of an event's output. When a required member is missing or null the whole object is
// rejected; any other is just left unset.
struct FieldSpec {
  std::string_view key;
  Kind kind;
  bool required = false;
};

// The order inside each list is part of the format: it gives the position of each value in the
// array form and the order of keys when written. For instance ["PreToolUse","deny","no"] sets
// permissionDecision to deny and permissionDecisionReason to "no". A new key also needs a branch
// in assign and in write_hook_specific_output. The lists are function-local statics, so the
// returned reference stays valid for callers to hold.
const std::vector<FieldSpec>& fields_of(HookEvent event) {
  static const std::vector<FieldSpec> pre{{"permissionDecision", Kind::PermissionDecision},
                                          {"permissionDecisionReason", Kind::String},
                                          {"updatedInput", Kind::Object},
                                          {"additionalContext", Kind::String}};
  static const std::vector<FieldSpec> prompt{{"additionalContext", Kind::String}, {"sessionTitle", Kind::String}};
  static const std::vector<FieldSpec> start{
      {"additionalContext", Kind::String}, {"initialUserMessage", Kind::String}, {"watchPaths", Kind::StringList}};
  static const std::vector<FieldSpec> end{
      {"goalCompleted", Kind::Bool}, {"continuationPrompt", Kind::String}, {"reason", Kind::String}};
  static const std::vector<FieldSpec> context_only{{"additionalContext", Kind::String}};
  static const std::vector<FieldSpec> post{{"additionalContext", Kind::String},
                                           {"updatedMCPToolOutput", Kind::AnyNonNull}};
  static const std::vector<FieldSpec> denied{{"retry", Kind::Bool}};
  // Required, since a PermissionRequest answer without a decision would say nothing; worktreePath
  // below is the other required member.
  static const std::vector<FieldSpec> request{{"decision", Kind::PermissionResult, true}};
  static const std::vector<FieldSpec> elicitation{{"action", Kind::Action}, {"content", Kind::Object}};
  static const std::vector<FieldSpec> watch{{"watchPaths", Kind::StringList}};
  static const std::vector<FieldSpec> worktree{{"worktreePath", Kind::String, true}};
  static const std::vector<FieldSpec> none;
  switch (event) {
    case HookEvent::PreToolUse:
      return pre;
    case HookEvent::UserPromptSubmit:
      return prompt;
    case HookEvent::SessionStart:
      return start;
    case HookEvent::SessionEnd:
      return end;
    case HookEvent::Setup:
    case HookEvent::SubagentStart:
    case HookEvent::PostToolUseFailure:
    case HookEvent::Notification:
      return context_only;
    case HookEvent::PostToolUse:
      return post;
    case HookEvent::PermissionDenied:
      return denied;
    case HookEvent::PermissionRequest:
      return request;
    case HookEvent::Elicitation:
    case HookEvent::ElicitationResult:
      return elicitation;
    case HookEvent::CwdChanged:
    case HookEvent::FileChanged:
      return watch;
    case HookEvent::WorktreeCreate:
      return worktree;
    // Each event in HookSpecificOutput::alternatives has a case above, so from_json does not get
    // here. Writing an event that does yields just its hookEventName.
    default:
      return none;
  }
}

// Reads one member (not null) into its slot.
Status assign(HookSpecificOutput& out, const FieldSpec& spec, const json::Value& v) {
  // The caller has already filtered out null, which is why AnyNonNull below can store the value
  // without a check.
  const std::string_view key = spec.key;
  auto text = [&]() -> Result<std::string> {
    if (!v.is_string()) return bad_value();
    return v.get<std::string>();
  };
  switch (spec.kind) {
    case Kind::PermissionDecision: {
      auto d = read_hook_permission_decision(v);
      if (!d) return std::move(d).error();
      out.permission_decision = *d;
      return ok_status();
    }
    case Kind::String: {
      auto t = text();
      if (!t) return std::move(t).error();
      // Each Kind::String key in fields_of needs a branch here. A key without one would pass the
      // type check and then be dropped without an error.
      if (key == "permissionDecisionReason")
        out.permission_decision_reason = std::move(*t);
      else if (key == "additionalContext")
        out.additional_context = std::move(*t);
      else if (key == "sessionTitle")
        out.session_title = std::move(*t);
      else if (key == "initialUserMessage")
        out.initial_user_message = std::move(*t);
      else if (key == "continuationPrompt")
        out.continuation_prompt = std::move(*t);
      else if (key == "reason")
        out.reason = std::move(*t);
      else if (key == "worktreePath")
        out.worktree_path = std::move(*t);
      return ok_status();
    }
    case Kind::Object:
      if (!v.is_object()) return bad_value();
      // Just two keys have this kind, so the else branch means "content". A third object key needs
      // its own test, or it would overwrite content.
      if (key == "updatedInput")
        out.updated_input = v;
      else
        out.content = v;
      return ok_status();
    case Kind::Bool:
      if (!v.is_boolean()) return bad_value();
      // As with objects, the else branch stands for the single other boolean key, "retry".
      if (key == "goalCompleted")
        out.goal_completed = v.get<bool>();
      else
        out.retry = v.get<bool>();
      return ok_status();
    case Kind::StringList: {
      if (!v.is_array()) return bad_value();
      // Collected in a local first, so a non-string item fails the read before watch_paths is
      // touched. An empty array yields a list that is set but empty, which differs from an absent
      // one.
      std::vector<std::string> list;
      for (const auto& item : v) {
        if (!item.is_string()) return bad_value();
        list.push_back(item.get<std::string>());
      }
      out.watch_paths = std::move(list);
      return ok_status();
    }
    case Kind::AnyNonNull:
      out.updated_mcp_tool_output = v;
      return ok_status();
    case Kind::PermissionResult: {
      auto r = PermissionRequestResult::from_json(v);
      if (!r) return std::move(r).error();
      out.decision = std::move(*r);
      return ok_status();
    }
    case Kind::Action: {
      auto a = read_elicitation_action(v);
      if (!a) return std::move(a).error();
      out.action = *a;
      return ok_status();
    }
  }
  // Every kind returns from its own case; this covers a value outside the enum and gives the
  // function a return on all paths.
  return ok_status();
}

// Reads the fields of one event from either form. A non-null `object` means lookup by key;
// otherwise by_position holds the array's values after the tag, matched to the table by index.
Result<HookSpecificOutput> read_alternative(HookEvent event, const std::vector<const json::Value*>& by_position,
                                            const json::Value* object) {
  HookSpecificOutput out;
  out.event = event;
  const auto& specs = fields_of(event);
  // Extra positional values are an error, while missing trailing ones count as absent.
  // PermissionDenied has one field, so ["PermissionDenied",true,1] fails and ["PermissionDenied"]
  // passes. In the object form unknown keys are not looked at.
  if (!object && by_position.size() > specs.size()) return bad_value();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const json::Value* v = nullptr;
    if (object) {
      auto it = object->find(specs[i].key);
      if (it != object->end()) v = &*it;
    } else if (i < by_position.size()) {
      v = by_position[i];
    }
    // Null and absent are the same thing here, so
    // {"hookEventName":"WorktreeCreate","worktreePath":null} is rejected just like one without the
    // key.
    if (!v || v->is_null()) {
      if (specs[i].required) return bad_value();
      continue;
    }
    if (auto st = assign(out, specs[i], *v); !st) return std::move(st).error();
  }
  return out;
}

// Expects an object, which read_hook_json_output checks first. A boolean "async" is what marks
// this shape; a missing or null timeout leaves async_timeout unset, and any other non-number fails
// the read.
Result<AsyncHookJsonOutput> read_async(const json::Value& value) {
  auto it = value.find("async");
  if (it == value.end() || !it->is_boolean()) return bad_value();
  AsyncHookJsonOutput out;
  out.async = it->get<bool>();
  auto t = value.find("asyncTimeout");
  if (t != value.end() && !t->is_null()) {
    if (!t->is_number()) return bad_value();
    out.async_timeout = t->get<double>();
  }
  return out;
}

// No key is required, so {} reads as an output that asks for nothing. Unknown keys are ignored,
// which is why the async shape has to be tried before this one.
Result<SyncHookJsonOutput> read_sync(const json::Value& value) {
  SyncHookJsonOutput out;
  // Folds a missing key and a null value into one case for the readers below.
  auto member = [&](std::string_view key) -> const json::Value* {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return nullptr;
    return &*it;
  };
  // Returns false only for a value of the wrong type; an absent member is success and leaves the
  // slot unset. The string reader below follows the same rule.
  auto boolean = [&](std::string_view key, std::optional<bool>& slot) -> bool {
    const json::Value* v = member(key);
    if (!v) return true;
    if (!v->is_boolean()) return false;
    slot = v->get<bool>();
    return true;
  };
  auto string = [&](std::string_view key, std::optional<std::string>& slot) -> bool {
    const json::Value* v = member(key);
    if (!v) return true;
    if (!v->is_string()) return false;
    slot = v->get<std::string>();
    return true;
  };
  // Stops at the first mistyped member. Slots filled before it do not matter, because `out` is
  // discarded with the error.
  if (!boolean("continue", out.continue_) || !boolean("suppressOutput", out.suppress_output) ||
      !string("stopReason", out.stop_reason) || !string("reason", out.reason) ||
      !string("systemMessage", out.system_message)) {
    return bad_value();
  }
  if (const json::Value* d = member("decision")) {
    auto decision = read_hook_decision(*d);
    if (!decision) return std::move(decision).error();
    out.decision = *decision;
  }
  // A faulty nested object fails the whole output instead of being dropped, so the top-level
  // fields are not applied on their own.
  if (const json::Value* specific = member("hookSpecificOutput")) {
    auto part = HookSpecificOutput::from_json(*specific);
    if (!part) return std::move(part).error();
    out.hook_specific_output = std::move(*part);
  }
  return out;
}

// A hint for the hook author, appended to errors about command stdout. Validation does not use it.
constexpr std::string_view kSchemaLine = "{\"async\":true} | {\"continue\":false,\"hookSpecificOutput\":{...}}";

}  // namespace

// The cast is not range-checked, so the value must be one of the declared enumerators. The same
// holds for the two functions below.
std::string_view hook_decision_name(HookDecision value) { return kDecisionNames[static_cast<std::size_t>(value)]; }
std::string_view hook_permission_decision_name(HookPermissionDecision value) {
  return kPermissionDecisionNames[static_cast<std::size_t>(value)];
}
std::string_view elicitation_action_name(ElicitationAction value) {
  return kActionNames[static_cast<std::size_t>(value)];
}

// Stricter than the two readers below: {"block":null} is accepted but {"block":{}} is not.
Result<HookDecision> read_hook_decision(const json::Value& value) {
  auto i = read_enum(value, kDecisionNames, false);
  if (!i) return std::move(i).error();
  return static_cast<HookDecision>(*i);
}
// Also takes the object form with an empty object, so "deny", {"deny":null} and {"deny":{}} read
// the same.
Result<HookPermissionDecision> read_hook_permission_decision(const json::Value& value) {
  auto i = read_enum(value, kPermissionDecisionNames, true);
  if (!i) return std::move(i).error();
  return static_cast<HookPermissionDecision>(*i);
}
Result<ElicitationAction> read_elicitation_action(const json::Value& value) {
  auto i = read_enum(value, kActionNames, true);
  if (!i) return std::move(i).error();
  return static_cast<ElicitationAction>(*i);
}

// Accepts an object tagged by "behavior" or an array whose first item is the tag. For example
// ["deny","no",true] gives Deny with message "no" and interrupt true, and [0,{"a":1}] gives Allow
// with that object as updated_input.
Result<PermissionRequestResult> PermissionRequestResult::from_json(const json::Value& value) {
  const json::Value* tag = nullptr;
  std::vector<const json::Value*> rest;
  if (value.is_object()) {
    auto it = value.find("behavior");
    if (it == value.end()) return bad_value();
    tag = &*it;
  } else if (value.is_array()) {
    // Must come before value[0], which needs at least one element.
    if (value.empty()) return bad_value();
    tag = &value[0];
    // These point into `value` and are used only while it is alive, within this call.
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(&value[i]);
  } else {
    return bad_value();
  }
  // The index form follows the same order: 0 is allow, 1 is deny.
  auto behavior = read_tag(*tag, 2, [](std::string_view name) -> std::optional<std::size_t> {
    if (name == "allow") return 0;
    if (name == "deny") return 1;
    return std::nullopt;
  });
  if (!behavior) return std::move(behavior).error();
  PermissionRequestResult out;
  out.behavior = *behavior == 0 ? Behavior::Allow : Behavior::Deny;
  // The behavior decides which two keys are read and in what positions. An object that says "deny"
  // and also carries updatedInput has that member ignored.
  const std::array<std::string_view, 2> keys =
      out.behavior == Behavior::Allow ? std::array<std::string_view, 2>{"updatedInput", "updatedPermissions"}
                                      : std::array<std::string_view, 2>{"message", "interrupt"};
  // At most two values may follow the tag, so [0,{},[],1] is rejected.
  if (value.is_array() && rest.size() > keys.size()) return bad_value();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const json::Value* v = nullptr;
    if (value.is_object()) {
      auto it = value.find(keys[i]);
      if (it != value.end()) v = &*it;
    } else if (i < rest.size()) {
      v = rest[i];
    }
    if (!v || v->is_null()) continue;
    if (keys[i] == "updatedInput") {
      if (!v->is_object()) return bad_value();
      out.updated_input = *v;
    } else if (keys[i] == "updatedPermissions") {
      if (!v->is_array()) return bad_value();
      // Only the outer array is checked; the entries are stored as they came.
      out.updated_permissions = std::vector<json::Value>(v->begin(), v->end());
    } else if (keys[i] == "message") {
      if (!v->is_string()) return bad_value();
      out.message = v->get<std::string>();
    } else {
      // "interrupt" is the one key left at this point, so a new key needs its own branch before
      // this one.
      if (!v->is_boolean()) return bad_value();
      out.interrupt = v->get<bool>();
    }
  }
  return out;
}

// Writes the object form even if the value was read from an array. Only members that belong to the
// current behavior are written, and unset ones are omitted.
json::OrderedValue PermissionRequestResult::to_json() const {
  json::OrderedValue out = json::OrderedValue::object();
  if (behavior == Behavior::Allow) {
    out["behavior"] = "allow";
    if (updated_input) out["updatedInput"] = json::OrderedValue(*updated_input);
    if (updated_permissions) {
      json::OrderedValue list = json::OrderedValue::array();
      for (const auto& p : *updated_permissions) list.push_back(json::OrderedValue(p));
      out["updatedPermissions"] = std::move(list);
    }
  } else {
    out["behavior"] = "deny";
    if (message) out["message"] = *message;
    if (interrupt) out["interrupt"] = *interrupt;
  }
  return out;
}

// The order is part of the format, because hookEventName may be an index into this list: 0 is
// PreToolUse, 3 is SessionEnd, 15 is WorktreeCreate. Inserting an event in the middle would shift
// the indexes after it. An event added here also needs its fields in fields_of.
const std::vector<HookEvent>& HookSpecificOutput::alternatives() {
  static const std::vector<HookEvent> list = {HookEvent::PreToolUse,
                                              HookEvent::UserPromptSubmit,
                                              HookEvent::SessionStart,
                                              HookEvent::SessionEnd,
                                              HookEvent::Setup,
                                              HookEvent::SubagentStart,
                                              HookEvent::PostToolUse,
                                              HookEvent::PostToolUseFailure,
                                              HookEvent::PermissionDenied,
                                              HookEvent::Notification,
                                              HookEvent::PermissionRequest,
                                              HookEvent::Elicitation,
                                              HookEvent::ElicitationResult,
                                              HookEvent::CwdChanged,
                                              HookEvent::FileChanged,
                                              HookEvent::WorktreeCreate};
  return list;
}

// Finds the event from its tag, then hands the remaining members to read_alternative. The object
// form needs a hookEventName key; the array form carries the tag as its first item.
Result<HookSpecificOutput> HookSpecificOutput::from_json(const json::Value& value) {
  const auto& alts = alternatives();
  auto by_name = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < alts.size(); ++i) {
      if (hook_event_name(alts[i]) == name) return i;
    }
    return std::nullopt;
  };
  if (value.is_object()) {
    auto it = value.find("hookEventName");
    if (it == value.end()) return bad_value();
    auto index = read_tag(*it, alts.size(), by_name);
    if (!index) return std::move(index).error();
    return read_alternative(alts[*index], {}, &value);
  }
  if (value.is_array()) {
    if (value.empty()) return bad_value();
    auto index = read_tag(value[0], alts.size(), by_name);
    if (!index) return std::move(index).error();
    std::vector<const json::Value*> rest;
    // Drops the tag, so position 0 of `rest` lines up with the first entry of the event's field
    // list.
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(&value[i]);
    return read_alternative(alts[*index], rest, nullptr);
  }
  return bad_value();
}

// Walks the event's field list, so keys come out in table order and a member that is set but does
// not belong to the event is not written. Each key in the table needs a branch here, or it would
// be read but never written.
json::OrderedValue write_hook_specific_output(const HookSpecificOutput& o) {
  json::OrderedValue out = json::OrderedValue::object();
  out["hookEventName"] = std::string(hook_event_name(o.event));
  for (const auto& spec : fields_of(o.event)) {
    const std::string key(spec.key);
    if (key == "permissionDecision" && o.permission_decision) {
      out[key] = std::string(hook_permission_decision_name(*o.permission_decision));
    } else if (key == "permissionDecisionReason" && o.permission_decision_reason) {
      out[key] = *o.permission_decision_reason;
    } else if (key == "updatedInput" && o.updated_input) {
      out[key] = json::OrderedValue(*o.updated_input);
    } else if (key == "additionalContext" && o.additional_context) {
      out[key] = *o.additional_context;
    } else if (key == "sessionTitle" && o.session_title) {
      out[key] = *o.session_title;
    } else if (key == "initialUserMessage" && o.initial_user_message) {
      out[key] = *o.initial_user_message;
    } else if (key == "watchPaths" && o.watch_paths) {
      out[key] = *o.watch_paths;
    } else if (key == "goalCompleted" && o.goal_completed) {
      out[key] = *o.goal_completed;
    } else if (key == "continuationPrompt" && o.continuation_prompt) {
      out[key] = *o.continuation_prompt;
    } else if (key == "reason" && o.reason) {
      out[key] = *o.reason;
    } else if (key == "updatedMCPToolOutput" && o.updated_mcp_tool_output) {
      out[key] = json::OrderedValue(*o.updated_mcp_tool_output);
    } else if (key == "retry" && o.retry) {
      out[key] = *o.retry;
    } else if (key == "decision" && o.decision) {
      out[key] = o.decision->to_json();
    } else if (key == "action" && o.action) {
      out[key] = std::string(elicitation_action_name(*o.action));
    } else if (key == "content" && o.content) {
      out[key] = json::OrderedValue(*o.content);
    } else if (key == "worktreePath" && o.worktree_path) {
      out[key] = *o.worktree_path;
    }
  }
  return out;
}

// Async goes first because read_sync would accept {"async":true} as an empty sync output. An
// object whose async part is malformed is still tried as sync. The detailed errors of both
// attempts are dropped for the common one.
Result<HookJsonOutput> read_hook_json_output(const json::Value& value) {
  if (value.is_object()) {
    if (auto async = read_async(value)) return HookJsonOutput(*async);
    if (auto sync = read_sync(value)) return HookJsonOutput(std::move(*sync));
  }
  return bad_value();
}

// Keeps two failures apart: text that is not JSON reports the parser's message, while JSON of the
// wrong shape is echoed back indented so the author can see what was received.
Result<HookJsonOutput> parse_hook_json_output(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return Error("Hook JSON output validation failed:\n  - invalid JSON: " + value.error().message());
  auto output = read_hook_json_output(*value);
  if (!output) {
    return Error("Hook JSON output validation failed:\n  - " + std::string(kUntaggedMismatch) +
                 "\n\nThe hook's output was: " + json::dump_pretty(*value));
  }
  return output;
}

// Stdout counts as JSON only if its first character after trimming is '{'. Everything else,
// including empty output, arrays and quoted strings, is plain text and not an error.
ParsedHookOutput parse_command_stdout(std::string_view stdout_text) {
  ParsedHookOutput parsed;
  std::string_view trimmed = text::trim(stdout_text);
  if (trimmed.empty() || trimmed.front() != '{') {
    // Stores the untrimmed text, so surrounding whitespace survives.
    parsed.plain_text = std::string(stdout_text);
    return parsed;
  }
  auto output = parse_hook_json_output(trimmed);
  if (output) {
    parsed.output = std::move(*output);
  } else {
    // A failed parse fills both plain_text and error, so the caller still has the raw output next
    // to the reason it was refused.
    parsed.plain_text = std::string(stdout_text);
    parsed.error = output.error().message() + "\n\nExpected schema:\n" + std::string(kSchemaLine);
  }
  return parsed;
}

// Unlike stdout, a body has no plain-text reading: it is either empty, a JSON object or an error.
ParsedHookOutput parse_http_response_body(std::string_view body) {
  ParsedHookOutput parsed;
  std::string_view trimmed = text::trim(body);
  if (trimmed.empty()) {
    // An empty body is a success that asks for nothing, the same as {}.
    parsed.output = HookJsonOutput(SyncHookJsonOutput{});
    return parsed;
  }
  if (trimmed.front() == '{') {
    auto output = parse_hook_json_output(trimmed);
    if (output)
      parsed.output = std::move(*output);
    else
      parsed.error = output.error().message();
    return parsed;
  }
  // Caps the quoted body at 200 characters. The excerpt is a prefix of the trimmed text, so a
  // smaller byte size means something was cut and the ellipsis is added: 250 letters become 200
  // plus the ellipsis.
  std::string excerpt(text::take_scalars(trimmed, 200));
  if (excerpt.size() < trimmed.size()) excerpt += "\u2026";
  parsed.error = "HTTP hook must return JSON, but got non-JSON response body: " + excerpt;
  return parsed;
}

// Zero gives a default result, 2 blocks, and any other code, negative ones included, is a
// non-blocking error. The text is used just for code 2; with label "lint" and no text the message
// is "[lint]: No stderr output".
HookResult result_from_exit_code(std::int32_t exit_code, const std::string& label, const std::string& text) {
  HookResult result;
  if (exit_code == 0) return result;
  if (exit_code == 2) {
    result.outcome = HookOutcome::Blocking;
    result.blocking_error =
        HookBlockingError{"[" + label + "]: " + (text.empty() ? std::string("No stderr output") : text), label};
    return result;
  }
  result.outcome = HookOutcome::NonBlockingError;
  return result;
}

// Writes set members in a fixed key order and omits the rest. result_from_sync_output uses it to
// show the output when the event does not match.
std::string render_sync_output(const SyncHookJsonOutput& o) {
  json::OrderedValue out = json::OrderedValue::object();
  if (o.continue_) out["continue"] = *o.continue_;
  if (o.suppress_output) out["suppressOutput"] = *o.suppress_output;
  if (o.stop_reason) out["stopReason"] = *o.stop_reason;
  if (o.decision) out["decision"] = std::string(hook_decision_name(*o.decision));
  if (o.reason) out["reason"] = *o.reason;
  if (o.system_message) out["systemMessage"] = *o.system_message;
  if (o.hook_specific_output) out["hookSpecificOutput"] = write_hook_specific_output(*o.hook_specific_output);
  return json::dump_pretty(out);
}

// Applies the top-level fields first and the event-specific ones after, so where both set the same
// slot the later one wins. Returns a mismatch, and none of the top-level effects, when the nested
// part names another event than expected.
std::variant<HookResult, HookEventMismatch> result_from_sync_output(const SyncHookJsonOutput& o,
                                                                    const std::string& label,
                                                                    std::optional<HookEvent> expected) {
  HookResult r;
  // Only an explicit false stops the session from going on; absent and true are alike. A
  // stopReason without it is not passed on.
  if (o.continue_ && !*o.continue_) {
    r.prevent_continuation = true;
    r.stop_reason = o.stop_reason;
  }
  if (o.decision == HookDecision::Approve) {
    r.permission_behavior = HookPermissionDecision::Allow;
    r.decision_reason = o.reason;
  } else if (o.decision == HookDecision::Block) {
    r.permission_behavior = HookPermissionDecision::Deny;
    r.blocking_error = HookBlockingError{o.reason.value_or("Blocked by hook"), label};
    r.decision_reason = o.reason;
  }
  if (o.system_message) r.system_message = o.system_message;
  if (!o.hook_specific_output) return r;
  const HookSpecificOutput& s = *o.hook_specific_output;
  // With no expected event the check is skipped and the event named in the output decides which
  // fields are used.
  if (expected && *expected != s.event) {
    return HookEventMismatch{std::string(hook_event_name(*expected)), std::string(hook_event_name(s.event)),
                             render_sync_output(o)};
  }
  switch (s.event) {
    case HookEvent::PreToolUse:
      if (s.permission_decision) {
        r.permission_behavior = s.permission_decision;
        // The message falls back in steps: permissionDecisionReason, then the top-level reason,
        // then "Blocked by hook". With a deny that has no reason of its own and a top-level reason
        // "a", the error reads "a".
        if (*s.permission_decision == HookPermissionDecision::Deny) {
          r.blocking_error =
              HookBlockingError{s.permission_decision_reason.value_or(o.reason.value_or("Blocked by hook")), label};
        }
      }
      r.decision_reason = s.permission_decision_reason;
      r.updated_input = s.updated_input;
      r.additional_context = s.additional_context;
      break;
    case HookEvent::UserPromptSubmit:
      r.additional_context = s.additional_context;
      r.session_title = s.session_title;
      break;
    case HookEvent::SessionStart:
      r.additional_context = s.additional_context;
      r.initial_user_message = s.initial_user_message;
      r.watch_paths = s.watch_paths;
      break;
    case HookEvent::SessionEnd:
      r.goal_completed = s.goal_completed;
      r.continuation_prompt = s.continuation_prompt;
      r.session_end_reason = s.reason;
      break;
    case HookEvent::Setup:
    case HookEvent::SubagentStart:
    case HookEvent::PostToolUseFailure:
    case HookEvent::Notification:
      r.additional_context = s.additional_context;
      break;
    case HookEvent::PostToolUse:
      r.additional_context = s.additional_context;
      r.updated_mcp_tool_output = s.updated_mcp_tool_output;
      break;
    case HookEvent::PermissionDenied:
      r.retry = s.retry;
      break;
    case HookEvent::PermissionRequest:
      // The full decision is kept for the caller, and its behavior is also mapped to
      // permission_behavior. A deny here sets no blocking_error; its message stays in the stored
      // decision.
      r.permission_request_result = s.decision;
      if (s.decision) {
        if (s.decision->behavior == PermissionRequestResult::Behavior::Deny) {
          r.permission_behavior = HookPermissionDecision::Deny;
        } else {
          r.permission_behavior = HookPermissionDecision::Allow;
          r.updated_input = s.decision->updated_input;
        }
      }
      break;
    case HookEvent::Elicitation:
    case HookEvent::ElicitationResult: {
      // Content without an action has no effect, since an override needs an action.
      if (!s.action) break;
      ElicitationOverride override{*s.action, s.content};
      // Both events share this code; the flag chooses the slot that receives the override and the
      // default denial text.
      const bool first = s.event == HookEvent::Elicitation;
      (first ? r.elicitation_response : r.elicitation_result_override) = override;
      // Of the three actions, only decline also raises a blocking error; accept and cancel are
      // just recorded in the override.
      if (*s.action == ElicitationAction::Decline) {
        r.blocking_error = HookBlockingError{
            o.reason.value_or(first ? "Elicitation denied by hook" : "Elicitation result blocked by hook"), label};
      }
      break;
    }
    case HookEvent::CwdChanged:
    case HookEvent::FileChanged:
      r.watch_paths = s.watch_paths;
      break;
    case HookEvent::WorktreeCreate:
      r.worktree_path = s.worktree_path;
      break;
    default:
      break;
  }
  return r;
}

// Sources are checked in order: an async answer gives an empty result, a parsed output is
// interpreted, an output error is reported, and the exit code counts only when there is neither
// output nor error. A command that exits with 2 but printed valid JSON is therefore judged by the
// JSON.
ProcessedHookOutput process_handler_output(HookRunOutput run, std::optional<HookEvent> expected) {
  if (run.output && std::holds_alternative<AsyncHookJsonOutput>(*run.output)) return HookResult{};
  if (!run.output) {
    if (run.output_error) return HookOutputError{run.command, *run.output_error};
    // Stderr is preferred and stdout is the fallback. If both are empty, result_from_exit_code
    // supplies its own text.
    std::string text = !run.stderr_text.empty() ? run.stderr_text : run.stdout_text.value_or(std::string());
    return result_from_exit_code(run.exit_code, run.command, text);
  }
  // The async alternative has already returned above, so this std::get finds the sync one.
  auto result = result_from_sync_output(std::get<SyncHookJsonOutput>(*run.output), run.command, expected);
  if (auto* mismatch = std::get_if<HookEventMismatch>(&result)) {
    return HookOutputError{run.command, "Hook returned incorrect event name: expected '" + mismatch->expected +
                                            "' but got '" + mismatch->got + "'. Full stdout: " + mismatch->rendered};
  }
  // The mismatch case has returned, so the variant holds a HookResult here and can be moved out.
  return std::get<HookResult>(std::move(result));
}

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const PermissionRequestResult&, const PermissionRequestResult&) = default;

}  // namespace tavik::hooks
