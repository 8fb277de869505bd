#pragma once
// The `--acp` run mode: serves one protocol client on standard input and output, or on one TCP
// connection when a listen endpoint is given.
//
// Start-up, in order: refuse development channels; take the working directory; refuse a
// workspace that was never trusted ("workspace not trusted: <dir>. Run `tavik` in that directory
// first to accept the trust dialog."); build the engine (`build_server_engine`: the provider,
// then the configured MCP servers); start the scheduled prompts; wire the server state with its
// update publisher and permission requester; open the transport; run the message loop until the
// client goes away. When the engine cannot be built (no model credentials, for example) the host
// ends with the reason, which names the fix, before it serves; on standard input and output the
// caller then answers the client's first request with that reason (`answer_start_failure`).
//
// Standard output carries protocol messages only. With a listen endpoint the line
// "tavik: ACP listening on tcp://<address>" goes to standard error (with port 0 it shows the
// port the system chose). The endpoint must be a loopback one and only the user's own processes
// are served on it (see `TcpListener`); a non-loopback host is refused at start with the safe
// ways to reach the port from elsewhere.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "launch/launch_options.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::acp {

inline constexpr std::string_view kDefaultListenHost = "127.0.0.1";

struct ListenEndpoint {
  std::string host = std::string(kDefaultListenHost);
  std::uint16_t port = 0;
};

// The endpoint for `--acp-port` / `--acp-host`: none without a port; the host defaults to
// 127.0.0.1.
std::optional<ListenEndpoint> listen_endpoint(std::optional<std::uint16_t> port,
                                              const std::optional<std::string>& host);

// `serving`, when given, is set once start-up is over and the transport is opened: an error after
// that is the connection's, not the start's.
async::Task<Status> run_acp_server(launch::LaunchOptions options, std::optional<ListenEndpoint> endpoint,
                                   bool* serving = nullptr);

// An editor that started `tavik --acp` and sent `initialize` would otherwise see the pipe close
// with no reason. So when the start failed, the first request the client sends within `wait`
// (notifications and unreadable frames are passed over) is answered with a JSON-RPC error
// (-32603) whose message is "tavik could not start: " and the error with its causes, framed as
// the client frames its messages; then the caller exits. Nothing is read when standard input is
// a terminal, and nothing is written when no request comes before the input ends or `wait` runs
// out.
async::Task<void> answer_start_failure(const Error& error,
                                       std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace tavik::acp
