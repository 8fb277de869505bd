#pragma once
// Real MCP servers for the tests: the reference "everything" server from npm (installed by
// scripts/install-test-peers.sh into .cache/npm-peers, or TAVIK_NPM_PEERS) over stdio, SSE and
// streamable HTTP, and a small scripted stdio server of our own whose faults are on purpose.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/async/runtime.hpp"
#include "platform/process/child.hpp"
#include "support/co_assert.hpp"

namespace tavik::testing {

inline std::string npm_peers() {
  const char* env = std::getenv("TAVIK_NPM_PEERS");
  return env && *env ? env : std::string(TAVIK_SOURCE_DIR) + "/.cache/npm-peers";
}
inline std::string everything_server() {
  return npm_peers() + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
inline std::string scripted_server() { return std::string(TAVIK_SOURCE_DIR) + "/tests/mcp/fixtures/scripted_stdio_server.mjs"; }
inline bool live_servers_available() {
  return std::filesystem::exists(everything_server()) && std::system("command -v node >/dev/null 2>&1") == 0;
}
#define REQUIRE_LIVE_SERVERS()                                                       \
  if (!::tavik::testing::live_servers_available())                                   \
  GTEST_SKIP() << "node or @modelcontextprotocol/server-everything is missing: run " \
                  "scripts/install-test-peers.sh"

// A port nobody listens on right now.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Reads the server's merged output until it says it listens on `port`; false when the output
// ends first (it could not bind).
inline async::Task<bool> says_it_listens(process::ChildOutput* out, std::string port) {
  for (;;) {
    auto line = co_await out->read_line();
    if (!line.ok() || !line->has_value()) co_return false;
    if (line->value().find("on port " + port) != std::string::npos) co_return true;
  }
}

// Keeps reading so the server never blocks on a full pipe.
inline async::Task<void> drain(process::ChildOutput out) {
  while (co_await out.read_some()) {
  }
}

// The everything server in "sse" or "streamableHttp" mode on a free port; killed with its
// process group when the handle goes. Its own line saying it listens is the proof that it has the
// port: a port that merely accepts connections may belong to another test's server that took it
// between our probe and the reference server's bind (that one then exits, and we try another).
struct NetworkServer {
  std::optional<process::Child> child;
  int port = 0;
};
inline async::Task<NetworkServer> start_network_server(std::string mode) {
  NetworkServer server;
  for (int attempt = 0; attempt < 5 && !server.child; ++attempt) {
    const int port = free_port();
    process::Command command;
    command.program = "node";
    command.args = {everything_server(), mode};
    command.env = {{"PORT", std::to_string(port)}};
    command.merge_stderr = true;
    auto spawned = co_await process::Child::spawn(std::move(command));
    if (!spawned) co_return server;
    auto out = spawned->take_stdout();
    if (!out) co_return server;
    auto listening = co_await async::timeout(std::chrono::seconds(60), says_it_listens(&*out, std::to_string(port)));
    if (!listening || !*listening) continue;  // dropping the child kills it
    async::spawn(drain(std::move(*out))).detach();
    server.child = std::move(spawned).value();
    server.port = port;
  }
  co_return server;
}

}  // namespace tavik::testing
