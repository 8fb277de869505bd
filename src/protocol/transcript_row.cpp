/*
 * Converts transcript rows between JSON and the typed `Message` variant, in both directions.
 * Reading looks at the `type` tag first and then hands the same, whole node to the reader of the
 * matching struct. Writing visits the variant, starts each object from a shared head and adds the
 * fields of that kind. The reader and the writer of a kind spell the same keys separately, so a
 * key added or renamed in one has to change in the other too. An unknown row reads without error
 * but cannot be written, and the entry builder at the end relies on that failure.
 */
#include "protocol/transcript_row.hpp"

#include <variant>

#include "protocol/enum_json.hpp"
#include "protocol/record_json.hpp"

namespace tavik::protocol {

// Points into the alternative held now, so the result is good only until the message is assigned
// or destroyed. The plain `UnknownRow` lambda wins over the generic one, which serves the other
// row structs because each has a `uuid` member.
const std::string* Message::uuid() const {
  return std::visit(Overloaded{[](const UnknownRow&) -> const std::string* { return nullptr; },
                               [](const auto& row) -> const std::string* { return &row.uuid; }},
                    value);
}

// Works like `uuid()`, with the same lifetime. The return types are spelled out because
// `std::visit` needs one type from both lambdas, and a bare `nullptr` would deduce another.
const std::string* Message::timestamp() const {
  return std::visit(Overloaded{[](const UnknownRow&) -> const std::string* { return nullptr; },
                               [](const auto& row) -> const std::string* { return &row.timestamp; }},
                    value);
}

// ---- Reading -----------------------------------------------------------------------------------

json::ReadStatus read_json(const json::Node& n, UserMessage& out) {
  // The `type` key is still in the node, since the `Message` reader passes on the whole object. It
  // has no field here: the variant alternative already records it.
  return json::Record(n, "struct UserMessage")
      .ignore_key("type")
      .required("uuid", out.uuid)
      .required("timestamp", out.timestamp)
      .required("message", out.message)
      .optional("isCompactSummary", out.is_compact_summary)
      .optional("isMeta", out.is_meta)
      .optional("isVisibleInTranscriptOnly", out.is_visible_in_transcript_only)
      .optional("imagePasteIds", out.image_paste_ids)
      .optional("planContent", out.plan_content)
      .optional("displayText", out.display_text)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, AssistantMessage& out) {
  return json::Record(n, "struct AssistantMessage")
      .ignore_key("type")
      .required("uuid", out.uuid)
      .required("timestamp", out.timestamp)
      .required("message", out.message)
      .optional("isApiErrorMessage", out.is_api_error_message)
      .optional("advisorModel", out.advisor_model)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, AttachmentRow& out) {
  // The attachment is kept as raw JSON, so nothing about its shape is checked here.
  return json::Record(n, "struct AttachmentRow")
      .ignore_key("type")
      .required("uuid", out.uuid)
      .required("timestamp", out.timestamp)
      .required("attachment", out.attachment)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SystemMessage& out) {
  // `subtype` stays a free string, while `level` has to fit an enum.
  return json::Record(n, "struct SystemMessage")
      .ignore_key("type")
      .required("uuid", out.uuid)
      .required("timestamp", out.timestamp)
      .required("subtype", out.subtype)
      .optional("content", out.content)
      .optional("level", out.level)
      .optional("isMeta", out.is_meta)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, Message& out) {
  MessageKind kind{};
  json::ReadStatus st = read_tag_kind(n, "type", "internally tagged enum Message", TagNumbers::Refused, kind);
  // `kind` means something only after the tag was read, so a failed status leaves before the
  // switch.
  if (!st) return st;
  switch (kind) {
    case MessageKind::User:
      return read_alternative<UserMessage>(n, out.value);
    case MessageKind::Assistant:
      return read_alternative<AssistantMessage>(n, out.value);
    case MessageKind::Attachment:
      return read_alternative<AttachmentRow>(n, out.value);
    case MessageKind::System:
      return read_alternative<SystemMessage>(n, out.value);
    // An unfamiliar tag is a success, not an error: a row with `type` "xyz" ends as `UnknownRow`,
    // replacing whatever `out` held before.
    case MessageKind::Unknown:
      out = UnknownRow{};
      return {};
  }
  // Reached only by a kind without a case above; `out` is then unchanged.
  return {};
}

Result<Message> read_transcript_row(const json::Value& value) { return json::read_value<Message>(value); }

// ---- Writing -----------------------------------------------------------------------------------

namespace {

// Starts the object for every kind that can be written. The keys are not set in sorted order, here
// or in the callers, so the ascending order of the written row has to come from `json::Value`
// itself.
json::Value row_head(MessageKind kind, const std::string& uuid, const std::string& timestamp) {
  json::Value out = json::Value::object();
  out["type"] = kind;
  out["uuid"] = uuid;
  out["timestamp"] = timestamp;
  return out;
}

}  // namespace

Result<json::Value> serialize_transcript_row(const Message& row) {
  return std::visit(Overloaded{
                        [](const UserMessage& r) -> Result<json::Value> {
                          json::Value out = row_head(MessageKind::User, r.uuid, r.timestamp);
                          out["message"] = serialize_user_message_inner(r.message);
                          // An empty optional leaves its key out, so the row reads back with the
                          // same field empty.
                          put_if(out, "isCompactSummary", r.is_compact_summary);
                          put_if(out, "isMeta", r.is_meta);
                          put_if(out, "isVisibleInTranscriptOnly", r.is_visible_in_transcript_only);
                          put_if(out, "imagePasteIds", r.image_paste_ids);
                          put_if(out, "planContent", r.plan_content);
                          put_if(out, "displayText", r.display_text);
                          return out;
                        },
                        [](const AssistantMessage& r) -> Result<json::Value> {
                          // Unlike the user body, this one can fail, on an `Other` block. It is
                          // written first so that an error returns before any row object is built.
                          Result<json::Value> message = serialize_assistant_message_inner(r.message);
                          if (!message) return std::move(message).error();
                          json::Value out = row_head(MessageKind::Assistant, r.uuid, r.timestamp);
                          out["message"] = std::move(*message);
                          put_if(out, "isApiErrorMessage", r.is_api_error_message);
                          put_if(out, "advisorModel", r.advisor_model);
                          return out;
                        },
                        [](const AttachmentRow& r) -> Result<json::Value> {
                          json::Value out = row_head(MessageKind::Attachment, r.uuid, r.timestamp);
                          out["attachment"] = r.attachment;
                          return out;
                        },
                        [](const SystemMessage& r) -> Result<json::Value> {
                          json::Value out = row_head(MessageKind::System, r.uuid, r.timestamp);
                          out["subtype"] = r.subtype;
                          put_if(out, "content", r.content);
                          put_if(out, "level", r.level);
                          put_if(out, "isMeta", r.is_meta);
                          return out;
                        },
                        [](const UnknownRow&) -> Result<json::Value> {
                          // There is nothing to write: reading kept neither the tag nor the
                          // fields.
                          return Error("the enum variant Message::Unknown cannot be serialized");
                        },
                    },
                    row.value);
}

// Carries the tag, uuid and timestamp twice, as fields of the entry and inside `object`. The
// parent uuid goes into the entry alone, because the typed rows have no place for it.
Result<TranscriptRowEntry> transcript_row_entry(const Message& row, std::optional<std::string> parent_uuid) {
  Result<json::Value> object = serialize_transcript_row(row);
  // This return must stay ahead of the next statement. `uuid()` and `timestamp()` are null for
  // `UnknownRow`, and the failed write is what keeps such a row from being dereferenced there.
  if (!object) return std::move(object).error();
  return TranscriptRowEntry{std::string(row.tag()), *row.uuid(), *row.timestamp(), std::move(parent_uuid),
                            std::move(*object)};
}

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const AttachmentRow&, const AttachmentRow&) = default;

}  // namespace tavik::protocol
