/*
 * Carries a permission question to the client and turns the reply into a decision or an error. ask
 * queues the question with a one-shot waiter and suspends; the item is then encoded, its waiter
 * filed in the pending table, and deliver wakes ask with the raw response. Parsing and the mapping
 * to a decision run inside ask, so a malformed answer becomes that asker's error. The request id
 * ties the two sides together, so the waiter must be filed under it before the response is
 * delivered.
 */
#include "acp/server/permission_requests.hpp"

#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::acp {
namespace {

enum class OutcomeName : std::uint8_t { Selected, Cancelled };
constexpr json::EnumEntry<OutcomeName> kOutcomeEntries[] = {{OutcomeName::Selected, "selected"},
                                                            {OutcomeName::Cancelled, "cancelled"}};
constexpr auto kOutcomeNames = json::enum_table(kOutcomeEntries);

// The outcome's object form carries no data: its one value is null, never anything else (the
// general reader lets a parsed {} stand for "no data"; a client's answer is held to the form).
json::ReadStatus read_outcome_name(const json::Node& v, OutcomeName& name) {
  // A one-member object passes only when its value is null: {"selected": null} goes on to
  // read_enum, while {"selected": {}} fails here.
  if (v->is_object() && v->size() == 1 && !v->begin().value().is_null())
    return json::invalid_type(v.child(v->begin().value()), "unit");
  return json::read_enum(v, name, kOutcomeNames);
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, RequestPermissionResult& out) {
  // Starts as cancelled so that a failed read leaves out.cancelled true. The output is written
  // even on failure, so callers must check the returned status first.
  OutcomeName name = OutcomeName::Cancelled;
  auto st = json::Record(n, "struct RequestPermissionResult")
                .field("outcome", json::Record::Presence::kRequired,
                       [&name](const json::Node& v) { return read_outcome_name(v, name); })
                .defaulted("optionId", out.option_id)
                .defaulted("updatedInput", out.updated_input)
                .finish();
  out.cancelled = name == OutcomeName::Cancelled;
  return st;
}

json::ReadStatus read_json(const json::Node& n, RequestPermissionWireResult& out) {
  return json::Record(n, "struct RequestPermissionWireResult")
      .required("outcome", out.outcome)
      .defaulted("updatedInput", out.updated_input)
      .finish();
}

namespace {

// Missing input, a non-object, a non-string member and blank text all count as no note. For
// example, "  use a copy  " gives "use a copy", and "   " gives nullopt.
std::optional<std::string> extra_text_of(const std::optional<json::Value>& input) {
  if (!input || !input->is_object()) return std::nullopt;
  auto it = input->find("permissionExtraText");
  if (it == input->end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // The trimmed text is only a view into input, so it is copied out before the caller moves input
  // away.
  return std::string(trimmed);
}

}  // namespace

Result<RequestPermissionWireResult> parse_permission_outcome(const jsonrpc::JsonRpcResponse& response) {
  // The error is checked first, so a response with both an error and a result counts as failed.
  if (response.error) {
    return Error("permission request failed (code " + std::to_string(response.error->code) +
                 "): " + response.error->message);
  }
  if (!response.result) return Error("permission request response missing result");
  // The parsed value has already kept the last of a repeated key, so an answer that says
  // "cancelled" and then "selected" would let the call run. Read from the text it came as, such
  // an answer is refused. The positions stay hidden: every other fault reads as on the value.
  std::optional<json::Document> doc;
  const json::Value* result = &*response.result;
  // Without frame text, or when it does not parse to an object with a "result" member, the read
  // falls back to the already parsed value.
  if (response.frame) {
    if (auto parsed = json::parse_document(*response.frame); parsed && parsed->root().is_object()) {
      if (auto it = parsed->root().find("result"); it != parsed->root().end()) {
        result = &*it;
        // The result pointer leads into this document, so it is kept in doc, which outlives the
        // block and the read below.
        doc = std::move(parsed).value();
      }
    }
  }
  RequestPermissionWireResult wire;
  auto st = read_json(json::Node(*result, doc ? &doc->positions() : nullptr, false), wire);
  if (!st) return Error("invalid permission request response: " + st.text());
  return wire;
}

permissions::PermissionResponse to_permission_response(const RequestPermissionWireResult& wire) {
  // Cancelling wins over the rest of the answer: an option id or updated input sent with it is
  // ignored.
  if (wire.outcome.cancelled) return permissions::PermissionResponse::cancel();
  std::optional<json::Value> input = wire.updated_input ? wire.updated_input : wire.outcome.updated_input;
  // Only a named option can let a tool run: an answer that picks nothing is a refusal.
  permissions::PermissionResponse response = permissions::PermissionResponse::selected(
      wire.outcome.option_id ? *wire.outcome.option_id : std::string(permissions::kRejectOnce));
  // The note is read before the next line moves input away. It is copied, not removed, so
  // updated_input still contains it.
  response.extra_text = extra_text_of(input);
  response.updated_input = std::move(input);
  return response;
}

async::Task<Result<permissions::PermissionResponse>> PermissionRequester::ask(PermissionQuestion question) const {
  auto [waiter, answer] = async::oneshot<jsonrpc::JsonRpcResponse>();
  PermissionRequestItem item{std::move(question.session_id),
                             std::move(question.tool_call_id),
                             std::move(question.options),
                             std::move(question.message),
                             std::move(question.tool_name),
                             std::move(question.tool_input),
                             std::move(question.metadata),
                             jsonrpc::RequestId::number(static_cast<std::int64_t>(next_id())),
                             std::move(waiter)};
  if (!send(std::move(item))) co_return Error(std::string(kPermissionReceiverGone));
  // An empty value means the waiter was destroyed unanswered, for instance when register_pending
  // replaced it under the same id.
  std::optional<jsonrpc::JsonRpcResponse> response = co_await answer.recv();
  if (!response) co_return Error(std::string(kPermissionResponseDropped));
  auto wire = parse_permission_outcome(*response);
  if (!wire) co_return std::move(wire).error();
  co_return to_permission_response(*wire);
}

PermissionChannel new_permission_channel(session::LoopWaker waker) {
  auto [tx, rx] = session::waking_channel<PermissionRequestItem>(std::move(waker));
  // Copies of the requester share this counter, but each new channel starts again at 1, so ids are
  // unique only within one channel.
  return {PermissionRequester(std::move(tx), std::make_shared<std::atomic<std::uint64_t>>(1)), std::move(rx)};
}

Result<std::string> encode_permission_request(const jsonrpc::RequestId& id, const PermissionRequestItem& item) {
  json::Value params = json::Value::object();
  params["sessionId"] = item.session_id;
  params["toolCall"] = json::Value{{"toolCallId", item.tool_call_id}};
  json::Value options = json::Value::array();
  for (const auto& option : item.options) {
    options.push_back(json::Value{{"optionId", option.id},
                                  {"name", option.label},
                                  {"kind", std::string(permissions::permission_option_kind_name(option.kind))}});
  }
  params["options"] = std::move(options);
  // Unset optionals leave their key out altogether; they are not written as null.
  if (item.message) params["message"] = *item.message;
  if (item.tool_name) params["toolName"] = *item.tool_name;
  if (item.tool_input) params["toolInput"] = *item.tool_input;
  if (item.metadata) params["metadata"] = *item.metadata;
  return jsonrpc::serialize_request(id, "session/request_permission", params);
}

void PendingPermissions::register_pending(jsonrpc::RequestId id,
                                          async::OneshotSender<jsonrpc::JsonRpcResponse> waiter) {
  table_.insert_or_assign(std::move(id), std::move(waiter));
}

bool PendingPermissions::deliver(jsonrpc::JsonRpcResponse response) {
  if (!response.id) return false;
  auto it = table_.find(*response.id);
  if (it == table_.end()) return false;
  // The waiter leaves the table before it is used, so a second response with the same id finds
  // nothing and returns false.
  auto waiter = std::move(it->second);
  table_.erase(it);
  // The id text is taken now because the send below moves the response away, id included.
  const std::string id_text = jsonrpc::request_id_display(*response.id);
  if (!waiter.send(std::move(response))) {
    log::debug("tavik_acp::server::handler", "permission requester dropped before response arrived", {{"id", id_text}});
  }
  return true;
}

}  // namespace tavik::acp
