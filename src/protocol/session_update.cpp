/*
 * Turns one session update, or an update paired with its session id, into JSON and back. Reading
 * goes through the tag first: the SessionUpdate reader picks the kind, then read_alternative runs
 * that kind's own reader on the same object and stores the record only when it reads whole.
 * Writing mirrors this: serialize_session_update puts the tag into a fresh object and visits the
 * held record, whose write_fields overload adds its keys. A new kind therefore needs a reader, a
 * case in the switch and a write_fields overload, with key spellings that agree on both sides.
 */
#include "protocol/session_update.hpp"

#include <type_traits>
#include <variant>

#include "protocol/enum_json.hpp"
#include "protocol/record_json.hpp"

namespace tavik::protocol {

// ---- Reading the kinds -------------------------------------------------------------------------
// Each kind's record is read from the update's own object, its tag skipped.

namespace {
// Shared by the readers and the writer, so the key that selects a kind is the same in both
// directions.
constexpr std::string_view kTag = "sessionUpdate";
}  // namespace

json::ReadStatus read_json(const json::Node& n, AgentMessageChunk& out) {
  return json::Record(n, "struct AgentMessageChunk").ignore_key(kTag).required("content", out.content).finish();
}

json::ReadStatus read_json(const json::Node& n, QueuedUserMessage& out) {
  // The writer sets `imagePasteIds` to null when there are none; `optional` takes that null, or a
  // missing key, back as none.
  return json::Record(n, "struct QueuedUserMessage")
      .ignore_key(kTag)
      .required("uuid", out.uuid)
      .required("content", out.content)
      .optional("imagePasteIds", out.image_paste_ids)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ThinkingDelta& out) {
  return json::Record(n, "struct ThinkingDelta").ignore_key(kTag).required("text", out.text).finish();
}

// The kind has no fields, so the record is left unnamed and there is nothing to store.
json::ReadStatus read_json(const json::Node& n, ThinkingEnd&) { return json::Record(n, "struct ThinkingEnd").finish(); }

json::ReadStatus read_json(const json::Node& n, ToolCall& out) {
  using P = json::Record::Presence;
  // The raw fields go through object_field, so a string or an array there fails the read, while
  // null gives none.
  return json::Record(n, "struct ToolCall")
      .ignore_key(kTag)
      .required("toolCallId", out.tool_call_id)
      .required("title", out.title)
      .required("kind", out.kind)
      .required("status", out.status)
      .optional("content", out.content)
      .optional("locations", out.locations)
      .field("rawInput", P::kOptional, object_field(out.raw_input))
      .field("rawOutput", P::kOptional, object_field(out.raw_output))
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ToolCallUpdate& out) {
  using P = json::Record::Presence;
  // `meta` is not among the fields, so reading leaves it none. `rawInput` is not one either: it
  // belongs to the announcing ToolCall.
  return json::Record(n, "struct ToolCallUpdate")
      .ignore_key(kTag)
      .required("toolCallId", out.tool_call_id)
      .optional("status", out.status)
      .optional("title", out.title)
      .optional("content", out.content)
      .optional("locations", out.locations)
      .field("rawOutput", P::kOptional, object_field(out.raw_output))
      .finish();
}

json::ReadStatus read_json(const json::Node& n, CompactingStarted& out) {
  // The keys of the two compaction kinds are snake_case on the wire, unlike the camelCase of the
  // other kinds.
  return json::Record(n, "struct CompactingStarted")
      .ignore_key(kTag)
      .required("messages_before", out.messages_before)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, CompactingDone& out) {
  return json::Record(n, "struct CompactingDone")
      .ignore_key(kTag)
      .required("messages_after", out.messages_after)
      .required("used_model", out.used_model)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, Plan& out) {
  return json::Record(n, "struct Plan").ignore_key(kTag).required("entries", out.entries).finish();
}

json::ReadStatus read_json(const json::Node& n, SlashCommands& out) {
  return json::Record(n, "struct SlashCommands").ignore_key(kTag).required("commands", out.commands).finish();
}

json::ReadStatus read_json(const json::Node& n, ConfigOptionUpdate& out) {
  return json::Record(n, "struct ConfigOptionUpdate")
      .ignore_key(kTag)
      .required("configOptions", out.config_options)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ContextReset& out) {
  return json::Record(n, "struct ContextReset").ignore_key(kTag).optional("plan", out.plan).finish();
}

json::ReadStatus read_json(const json::Node& n, SessionInfoUpdate& out) {
  using P = json::Record::Presence;
  return json::Record(n, "struct SessionInfoUpdate")
      .ignore_key(kTag)
      .optional("title", out.title)
      .optional("updatedAt", out.updated_at)
      .field("_meta", P::kOptional, object_field(out.meta))
      .finish();
}

json::ReadStatus read_json(const json::Node& n, TokenUsage& out) {
  // `defaulted` pairs with the writer, which leaves zero counts out: an absent count comes back as
  // 0.
  return json::Record(n, "struct TokenUsage")
      .ignore_key(kTag)
      .defaulted("inputTokens", out.input_tokens)
      .defaulted("outputTokens", out.output_tokens)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SessionUpdate& out) {
  SessionUpdateKind kind{};
  // A missing or unknown tag ends the read here, before `out` is touched.
  json::ReadStatus st = read_tag_kind(n, kTag, "internally tagged enum SessionUpdate", TagNumbers::Refused, kind);
  if (!st) return st;
  using K = SessionUpdateKind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // newly added kind. A failing alternative leaves the earlier content of `out.value` in place.
  switch (kind) {
    case K::AgentMessageChunk:
      return read_alternative<AgentMessageChunk>(n, out.value);
    case K::QueuedUserMessage:
      return read_alternative<QueuedUserMessage>(n, out.value);
    case K::ThinkingDelta:
      return read_alternative<ThinkingDelta>(n, out.value);
    case K::ThinkingEnd:
      return read_alternative<ThinkingEnd>(n, out.value);
    case K::ToolCall:
      return read_alternative<ToolCall>(n, out.value);
    case K::ToolCallUpdate:
      return read_alternative<ToolCallUpdate>(n, out.value);
    case K::CompactingStarted:
      return read_alternative<CompactingStarted>(n, out.value);
    case K::CompactingDone:
      return read_alternative<CompactingDone>(n, out.value);
    case K::Plan:
      return read_alternative<Plan>(n, out.value);
    case K::SlashCommands:
      return read_alternative<SlashCommands>(n, out.value);
    case K::ConfigOptionUpdate:
      return read_alternative<ConfigOptionUpdate>(n, out.value);
    case K::ContextReset:
      return read_alternative<ContextReset>(n, out.value);
    case K::SessionInfoUpdate:
      return read_alternative<SessionInfoUpdate>(n, out.value);
    case K::TokenUsage:
      return read_alternative<TokenUsage>(n, out.value);
  }
  // The fourteen kinds all return above; this line only gives the function an ending after the
  // switch.
  return {};
}

json::ReadStatus read_json(const json::Node& n, SessionUpdateParams& out) {
  // Unlike the records of session_offers.hpp, the params are not accepted as an array of their
  // fields: only the object form reads.
  return json::Record(n, "struct SessionUpdateParams")
      .no_positional()
      .required("sessionId", out.session_id)
      .required("update", out.update)
      .finish();
}

Result<SessionUpdate> session_update_visitor(const json::Value& value) {
  return json::read_value<SessionUpdate>(value);
}

Result<SessionUpdateParams> deserialize_session_update_params(const json::Value& value) {
  return json::read_value<SessionUpdateParams>(value);
}

// ---- Writing -----------------------------------------------------------------------------------

namespace {

// Each write_fields overload adds its kind's keys to an object that already holds the tag. Those
// that cannot fail return void, and those with object-valued fields return Status.
void write_fields(json::Value& out, const AgentMessageChunk& u) {
  out["content"] = acp::serialize_content_block(u.content);
}

void write_fields(json::Value& out, const QueuedUserMessage& u) {
  out["uuid"] = u.uuid;
  out["content"] = acp::serialize_content_blocks(u.content);
  // The key is set even without ids: none gives null, whereas a present but empty list is written
  // as a list.
  out["imagePasteIds"] = u.image_paste_ids ? json::Value(*u.image_paste_ids) : json::Value(nullptr);
}

void write_fields(json::Value& out, const ThinkingDelta& u) { out["text"] = u.text; }

void write_fields(json::Value&, const ThinkingEnd&) {}

// The object-valued fields are JSON objects on the wire and in every reader; a value of another
// kind would be written and then refuse to read back from a job's event log, so it is refused
// here, where the fault is made.
Status put_object_if(json::Value& out, std::string_view key, const std::optional<json::Value>& value) {
  // None is a success that sets no key. An optional that holds a JSON null counts as present and
  // is refused by the next check.
  if (!value) return {};
  if (!value->is_object()) {
    return Error("session update field `" + std::string(key) + "` must hold a JSON object, not " +
                 json::describe(*value));
  }
  out[std::string(key)] = *value;
  return {};
}

Status write_fields(json::Value& out, const ToolCall& u) {
  out["toolCallId"] = u.tool_call_id;
  out["title"] = u.title;
  out["kind"] = u.kind;
  out["status"] = tool_call_status_as_str(u.status);
  // The test is for presence, not for content: an empty list still sets its key, which keeps it
  // distinct from an absent one.
  if (u.content) out["content"] = serialize_tool_call_contents(*u.content);
  if (u.locations) out["locations"] = serialize_tool_call_locations(*u.locations);
  // `rawInput` is checked first, so when both raw fields hold the wrong kind the error names
  // `rawInput`.
  if (Status st = put_object_if(out, "rawInput", u.raw_input); !st) return st;
  return put_object_if(out, "rawOutput", u.raw_output);
}

Status write_fields(json::Value& out, const ToolCallUpdate& u) {
  out["toolCallId"] = u.tool_call_id;
  if (u.status) out["status"] = tool_call_status_as_str(*u.status);
  put_if(out, "title", u.title);
  if (u.content) out["content"] = serialize_tool_call_contents(*u.content);
  if (u.locations) out["locations"] = serialize_tool_call_locations(*u.locations);
  // `meta` (the call's PreToolUse hook times) is the interface's, in this process: the written
  // form (the protocol stream, a job's event log) carries the update's own fields only.
  return put_object_if(out, "rawOutput", u.raw_output);
}

void write_fields(json::Value& out, const CompactingStarted& u) { out["messages_before"] = u.messages_before; }

// `meta` is the interface's, in this process: the written form carries the two counts only.
void write_fields(json::Value& out, const CompactingDone& u) {
  out["messages_after"] = u.messages_after;
  out["used_model"] = u.used_model;
}

void write_fields(json::Value& out, const Plan& u) { out["entries"] = serialize_plan_entries(u.entries); }

void write_fields(json::Value& out, const SlashCommands& u) { out["commands"] = serialize_slash_commands(u.commands); }

void write_fields(json::Value& out, const ConfigOptionUpdate& u) {
  out["configOptions"] = serialize_config_options(u.config_options);
}

void write_fields(json::Value& out, const ContextReset& u) { put_if(out, "plan", u.plan); }

Status write_fields(json::Value& out, const SessionInfoUpdate& u) {
  put_if(out, "title", u.title);
  put_if(out, "updatedAt", u.updated_at);
  return put_object_if(out, "_meta", u.meta);
}

void write_fields(json::Value& out, const TokenUsage& u) {
  // With 1200 input and 0 output tokens only `inputTokens` is written, and the reader fills in 0
  // for the other.
  if (u.input_tokens != 0) out["inputTokens"] = u.input_tokens;
  if (u.output_tokens != 0) out["outputTokens"] = u.output_tokens;
}

}  // namespace

Result<json::Value> serialize_session_update(const SessionUpdate& update) {
  json::Value out = json::Value::object();
  out[std::string(kTag)] = update.kind();
  // The visit needs one return type, Status, so the void overloads are wrapped to report success.
  // `if constexpr` chooses per record type at compile time; a plain `if` would also compile the
  // branch returning a void expression as Status, which is ill-formed.
  Status st = std::visit(
      [&out](const auto& fields) -> Status {
        if constexpr (std::is_same_v<decltype(write_fields(out, fields)), void>) {
          write_fields(out, fields);
          return {};
        } else {
          return write_fields(out, fields);
        }
      },
      update.value);
  // `out` may already hold some keys here; returning the error drops it, so callers never see a
  // partial object.
  if (!st) return std::move(st).error();
  return out;
}

Result<json::Value> serialize_session_update_params(const SessionUpdateParams& params) {
  // The update is written first, so its error is passed on before the enclosing object is built.
  Result<json::Value> update = serialize_session_update(params.update);
  if (!update) return std::move(update).error();
  json::Value out = json::Value::object();
  out["sessionId"] = params.session_id;
  out["update"] = std::move(*update);
  return out;
}

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const ToolCall&, const ToolCall&) = default;
// `meta` takes part in the comparison though it is never written, so two updates with the same
// JSON can be unequal.
bool operator==(const ToolCallUpdate&, const ToolCallUpdate&) = default;
// For the same reason a record that carries `meta` does not equal its own copy read back from
// JSON.
bool operator==(const CompactingDone&, const CompactingDone&) = default;
bool operator==(const SessionInfoUpdate&, const SessionInfoUpdate&) = default;

}  // namespace tavik::protocol
