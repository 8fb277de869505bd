#include "acp/server/transport.hpp"

#include "acp/server/jsonrpc.hpp"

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

Result<std::string> session_update_notification(const protocol::SessionUpdateParams& params) {
  auto value = protocol::serialize_session_update_params(params);
  if (!value) return Error("failed to serialize notification params: " + value.error().message());
  return jsonrpc::serialize_notification("session/update", *value);
}

}  // namespace tavik::acp::transport
