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

Result<std::optional<std::string>> session_update_notification(const protocol::SessionUpdateParams& params) {
  using Kind = protocol::SessionUpdateKind;
  switch (params.update.kind()) {
    case Kind::ThinkingDelta: {
      // The protocol's own kind for reasoning text.
      const auto* delta = params.update.get_if<protocol::ThinkingDelta>();
      json::Value update = {{"sessionUpdate", "agent_thought_chunk"},
                            {"content", {{"type", "text"}, {"text", delta->text}}}};
      return std::optional<std::string>(jsonrpc::serialize_notification(
          "session/update", json::Value{{"sessionId", params.session_id}, {"update", std::move(update)}}));
    }
    case Kind::SlashCommands: {
      // The protocol's command list; category and aliases ride along as extra keys.
      const auto* commands = params.update.get_if<protocol::SlashCommands>();
      json::Value update = {{"sessionUpdate", "available_commands_update"},
                            {"availableCommands", protocol::serialize_slash_commands(commands->commands)}};
      return std::optional<std::string>(jsonrpc::serialize_notification(
          "session/update", json::Value{{"sessionId", params.session_id}, {"update", std::move(update)}}));
    }
    case Kind::QueuedUserMessage:
    case Kind::ThinkingEnd:
    case Kind::CompactingStarted:
    case Kind::CompactingDone:
    case Kind::ContextReset:
    case Kind::TokenUsage:
      // No form in the protocol: a client would refuse the notification as invalid params.
      // These stay for the in-process front ends and the job event log.
      return std::optional<std::string>();
    default:
      break;
  }
  auto value = protocol::serialize_session_update_params(params);
  if (!value) return Error("failed to serialize notification params: " + value.error().message());
  return std::optional<std::string>(jsonrpc::serialize_notification("session/update", *value));
}

}  // namespace tavik::acp::transport
