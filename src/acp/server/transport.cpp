#include "acp/server/transport.hpp"

#include "acp/server/jsonrpc.hpp"
#include "protocol/session_offers.hpp"

namespace tavik::acp::transport {

async::Task<ReadOutcome> FrameReader::read_frame() {
  for (;;) {
    framing::Decoded decoded = decoder_.next();
    if (decoded.kind == framing::DecodeKind::Frame) co_return Frame{std::move(decoded.body)};
    if (decoded.kind == framing::DecodeKind::Oversize) co_return OversizeFrame{decoded.declared};
    auto n = co_await stream_->read_some(chunk_.data(), chunk_.size());
    if (!n) co_return ReadError{std::move(n).error()};
    if (*n == 0) co_return EndOfInput{};
    decoder_.append(std::string_view(chunk_.data(), *n));
  }
}

async::Task<Status> write_message(ByteWriter& writer, std::string_view body, framing::FramingMode mode) {
  // One write per message, so messages never interleave and each leaves whole.
  const std::string framed = framing::frame_outbound(body, mode);
  co_return co_await writer.write_all(framed);
}

namespace {

std::string notification(const std::string& session_id, json::Value update) {
  return jsonrpc::serialize_notification("session/update",
                                         json::Value{{"sessionId", session_id}, {"update", std::move(update)}});
}

// A queued message the running turn took: the protocol's own user-message chunks, one per block,
// each naming the queued uuid as its message id, so a client that queued it learns it was taken
// and can place it in the conversation. Our own fields ride along under `_meta`.
std::vector<std::string> queued_message_notifications(const std::string& session_id,
                                                      const protocol::QueuedUserMessage& queued) {
  json::Value meta = {
      {"uuid", queued.uuid},
      {"imagePasteIds", queued.image_paste_ids ? json::Value(*queued.image_paste_ids) : json::Value(nullptr)}};
  std::vector<std::string> out;
  out.reserve(queued.content.size());
  for (const auto& block : queued.content) {
    json::Value update = {{"sessionUpdate", "user_message_chunk"},
                          {"content", protocol::acp::serialize_content_block(block)},
                          {"messageId", queued.uuid},
                          {"_meta", {{"queuedUserMessage", meta}}}};
    out.push_back(notification(session_id, std::move(update)));
  }
  return out;
}

}  // namespace

// Every update goes out in the one written form the job log also holds, except where the client
// cannot take that form: the protocol's client library checks each `session/update` against the
// protocol's own kinds and drops one it does not know with an error, so thinking text, the command
// list and a taken queued message go out under the protocol's kinds, and the kinds the protocol
// has no form for are not sent at all.
Result<std::vector<std::string>> session_update_notification(const protocol::SessionUpdateParams& params) {
  using Kind = protocol::SessionUpdateKind;
  switch (params.update.kind()) {
    case Kind::ThinkingDelta: {
      // The protocol's own kind for reasoning text.
      const auto* delta = params.update.get_if<protocol::ThinkingDelta>();
      return std::vector<std::string>{notification(
          params.session_id,
          {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", delta->text}}}})};
    }
    case Kind::SlashCommands: {
      // The protocol's command list; category and aliases ride along as extra keys.
      const auto* commands = params.update.get_if<protocol::SlashCommands>();
      return std::vector<std::string>{notification(
          params.session_id, {{"sessionUpdate", "available_commands_update"},
                              {"availableCommands", protocol::serialize_slash_commands(commands->commands)}})};
    }
    case Kind::QueuedUserMessage:
      return queued_message_notifications(params.session_id, *params.update.get_if<protocol::QueuedUserMessage>());
    case Kind::ThinkingEnd:
    case Kind::CompactingStarted:
    case Kind::CompactingDone:
    case Kind::ContextReset:
    case Kind::TokenUsage:
      // No form in the protocol: a client would refuse the notification as invalid params.
      // These stay for the in-process front ends and the job event log.
      return std::vector<std::string>();
    default:
      break;
  }
  auto value = protocol::serialize_session_update_params(params);
  if (!value) return Error("failed to serialize notification params: " + value.error().message());
  return std::vector<std::string>{jsonrpc::serialize_notification("session/update", *value)};
}

Result<std::vector<std::string>> ToolCallAnnouncements::notification(const protocol::SessionUpdateParams& params) {
  if (const auto* call = params.update.get_if<protocol::ToolCall>()) {
    std::string key = params.session_id + '\0' + call->tool_call_id;
    if (open_.insert(std::move(key)).second) return session_update_notification(params);
    auto value = protocol::serialize_session_update_params(params);
    if (!value) return Error("failed to serialize notification params: " + value.error().message());
    json::Value& update = (*value)["update"];
    update["sessionUpdate"] = "tool_call_update";
    update.erase("status");
    return std::vector<std::string>{jsonrpc::serialize_notification("session/update", *value)};
  }
  if (const auto* update = params.update.get_if<protocol::ToolCallUpdate>()) {
    if (update->status == protocol::ToolCallStatus::Completed || update->status == protocol::ToolCallStatus::Failed)
      open_.erase(params.session_id + '\0' + update->tool_call_id);
  }
  return session_update_notification(params);
}

}  // namespace tavik::acp::transport
