#pragma once
// The message loop that serves one client over one connection until its input ends.
//
// Three sources, served in this priority: the session updates that turns publish (written as
// `session/update` notifications), the permission requests that turns make (written as
// `session/request_permission` requests, their waiters filed by id), and the replies of
// requests that finished. The frames the client sends take turns with the updates, one each, so
// a stream of updates never holds them back. Requests run as tasks
// of their own, so the loop keeps reading while a prompt turn runs: `session/cancel` and the
// client's answers to permission requests reach their targets during the turn, and a second
// prompt for the same session is refused unless it comes in the queued-input form. Every outgoing
// message is written by the loop, whole and one at a time, in the framing the client uses.
//
// Memory stays bounded whatever the client does: the reader stays at most a few dozen frames
// ahead of the loop (a client sending faster than we answer waits on its own pipe), and a client
// that takes none of a message for the write-stall limit is dropped with a warning in the log.
//
// Frames that are not JSON, or not JSON-RPC messages, get error replies (-32700, -32600) and
// the loop goes on; a frame larger than the size limit is discarded and answered with -32600.
// At end of input the loop stops reading, cancels running prompt turns, drops questions nobody
// can answer any more, writes the replies of the requests it had received (waiting up to five
// seconds for them) and ends with success; it ends with the error at the first failed read or
// write.

#include <chrono>
#include <memory>

#include "acp/server/byte_stream.hpp"
#include "acp/server/framing.hpp"
#include "acp/server/permission_requests.hpp"
#include "acp/server/server_state.hpp"
#include "session/waking_channel.hpp"
#include "platform/async/channel.hpp"
#include "protocol/session_update.hpp"

namespace tavik::acp {

inline constexpr std::chrono::steady_clock::duration kDefaultWriteStallLimit = std::chrono::seconds(120);

struct LoopInputs {
  SharedServerState state;
  session::LoopWaker waker;  // the waker the update and permission channels were made with
  async::Receiver<protocol::SessionUpdateParams> updates;
  async::Receiver<PermissionRequestItem> permissions;
  std::unique_ptr<ByteReader> reader;
  std::unique_ptr<ByteWriter> writer;
  std::size_t max_frame_bytes = framing::kDefaultMaxFrameBytes;
  // How long one outgoing message may wait for the client to take any of it before the client
  // counts as gone (TAVIK_ACP_WRITE_STALL_MS overrides it for the host).
  std::chrono::steady_clock::duration write_stall_limit = kDefaultWriteStallLimit;
};

async::Task<Status> serve_connection(LoopInputs inputs);

// Everything a front end needs to serve a connection: a state with its publisher and permission
// requester installed over fresh channels, and the loop's ends of those channels.
struct ServerWiring {
  SharedServerState state;
  session::LoopWaker waker;
  async::Receiver<protocol::SessionUpdateParams> updates;
  async::Receiver<PermissionRequestItem> permissions;
};

// Installs a ChannelSessionUpdatePublisher and a PermissionRequester into `state`.
ServerWiring wire_server_channels(SharedServerState state);

}  // namespace tavik::acp
