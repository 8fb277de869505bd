#include <optional>
#include <cstdlib>
#include <chrono>
#include "acp/host/acp_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "acp/host/server_engine.hpp"
#include "acp/server/byte_stream.hpp"
#include "acp/server/framing.hpp"
#include "acp/server/jsonrpc.hpp"
#include "acp/server/message_loop.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/project_trust.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/base/environment.hpp"

namespace tavik::acp {
namespace {

constexpr std::string_view kTarget = "tavik::acp";

// TAVIK_ACP_WRITE_STALL_MS: how long one outgoing message may wait for a client that reads
// nothing before the connection is dropped (a positive number of milliseconds; else the default).
std::optional<std::chrono::milliseconds> write_stall_override() {
  const std::optional<std::string> value = env::get("TAVIK_ACP_WRITE_STALL_MS");
  if (!value) return std::nullopt;
  char* end = nullptr;
  const long long ms = std::strtoll(value->c_str(), &end, 10);
  if (end == value->c_str() || *end != '\0' || ms <= 0) {
    log::warn(kTarget, "tavik: ignoring TAVIK_ACP_WRITE_STALL_MS; give a positive number of milliseconds",
              {{"value", *value}});
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

// A client that goes away while a message is written must end the loop with a write error,
// not kill the process with SIGPIPE.
void ignore_sigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
}

void write_stderr_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<ListenEndpoint> listen_endpoint(std::optional<std::uint16_t> port,
                                              const std::optional<std::string>& host) {
  if (!port) return std::nullopt;
  ListenEndpoint endpoint;
  endpoint.port = *port;
  if (host) endpoint.host = *host;
  return endpoint;
}

namespace {

}  // namespace

async::Task<void> answer_start_failure(const Error& error, std::chrono::milliseconds wait) {
  // A person at a terminal has the error on standard error; nothing would send a request.
  if (::isatty(STDIN_FILENO) == 1) co_return;
  // The client may have gone already: a write must fail, not end the process.
  ignore_sigpipe();
  std::string text = "tavik could not start: " + error.message();
  for (const std::string& cause : error.causes()) text += ": " + cause;
  auto reader = make_fd_reader(STDIN_FILENO);
  auto writer = make_fd_writer(STDOUT_FILENO);
  framing::FrameDecoder decoder;
  std::string buffer(std::size_t{64} << 10, '\0');
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (auto next = decoder.next(); next.kind != framing::DecodeKind::None; next = decoder.next()) {
      if (next.kind != framing::DecodeKind::Frame) continue;
      auto value = json::parse(next.body);
      if (!value) continue;
      const jsonrpc::ParsedMessage parsed = jsonrpc::parse_message(*value);
      const auto* request = std::get_if<jsonrpc::JsonRpcRequest>(&parsed);
      if (request == nullptr) continue;
      const auto response =
          jsonrpc::error_response(request->id, jsonrpc::make_error(session::rpc_code::kInternalError, text));
      (void)co_await writer->write_all(
          framing::frame_outbound(jsonrpc::serialize_jsonrpc_response(response), decoder.mode()));
      co_return;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return;
    auto read = co_await async::timeout(left, reader->read_some(buffer.data(), buffer.size()));
    if (!read || !*read || **read == 0) co_return;
    decoder.append(std::string_view(buffer.data(), **read));
  }
}

async::Task<Status> run_acp_server(launch::LaunchOptions options, std::optional<ListenEndpoint> endpoint,
                                   bool* serving) {
  if (!options.development_channels.empty()) {
    co_return Error(
        "--dangerously-load-development-channels requires the interactive TUI warning dialog and cannot be used "
        "with --acp");
  }
  if (!options.channels.empty()) {
    co_return Error(
        "--channels cannot be used with --acp: channel messages reach only the interactive TUI; leave the option out");
  }
  std::error_code ec;
  const std::filesystem::path working_dir = std::filesystem::current_path(ec);
  // The system's text alone ("No such file or directory") would not say what is missing.
  if (ec) co_return Error(fs::os_error_text(ec.value())).context("failed to read the current directory");
  // A damaged config.json would read as "not trusted" below and send the user to the trust
  // dialog: say what is wrong with which file instead.
  if (auto st = config::require_readable_config(config::resolve_config_dir()); !st) co_return std::move(st).error();
  if (!config::is_project_trusted(working_dir)) {
    co_return Error("workspace not trusted: " + fs::path_display(working_dir) +
                    ". Run `tavik` in that directory first to accept the trust dialog.");
  }

  // Refused before anything starts; a name is judged by the address it resolves to, at bind.
  if (endpoint && is_exposed_listen_host(endpoint->host))
    co_return exposed_listen_host_error(endpoint->host, endpoint->port);

  ignore_sigpipe();
  SharedServerState state = AcpServerState::make();
  state->session_locks = std::make_shared<session::HeldSessionLocks>();
  state->additional_directories = options.add_dirs;
  std::size_t tool_count = 0;
  // The configured MCP servers start once the provider is built: a host that cannot get a
  // provider spawns no server. A configured server that cannot start ends the host: its tools
  // were asked for.
  // No channel entries (refused above). The command line's --mcp-config values and
  // --strict-mcp-config reach the loader as in every front end: their servers serve every session
  // the editor opens or loads, beside the editor's own mcpServers. The command line takes both
  // options with --acp; left out here, an option the user gave would be accepted and do nothing.
  auto start_mcp = [&options, working_dir]() {
    return engine::wiring::start_configured_mcp_servers(options, working_dir, {});
  };
  engine::wiring::SessionCron cron = engine::wiring::new_session_cron();
  auto engine = co_await build_server_engine(options, working_dir, state, start_mcp, &tool_count, cron);
  // Without a provider (or any other part of the engine) no prompt could run: the host ends with
  // the sentence that names the fix rather than serve a client every prompt of which fails.
  if (!engine) co_return std::move(engine).error();
  state->prompt_executor = std::move(engine).value();
  // Scheduled prompts fire only into an engine that can take them; the scheduler stops when this
  // function returns.
  engine::wiring::start_session_cron_scheduler(cron, working_dir);
  ServerWiring wiring = wire_server_channels(std::move(state));
  LoopInputs inputs{wiring.state, wiring.waker, std::move(wiring.updates), std::move(wiring.permissions),
                    nullptr,      nullptr};
  if (auto stall = write_stall_override()) inputs.write_stall_limit = *stall;

  if (serving) *serving = true;
  if (!endpoint) {
    log::info(kTarget, "tavik: starting ACP server on stdio (real harness path)", {{"tools", std::to_string(tool_count)}});
    inputs.reader = make_fd_reader(0);
    inputs.writer = make_fd_writer(1);
    co_return co_await serve_connection(std::move(inputs));
  }

  auto listener = co_await TcpListener::bind(endpoint->host, endpoint->port);
  if (!listener) co_return std::move(listener).error();
  auto address = listener->local_address();
  if (!address) co_return std::move(address).error();
  write_stderr_line("tavik: ACP listening on tcp://" + *address);
  log::info(kTarget, "tavik: starting ACP server on raw TCP (single connection)",
            {{"tools", std::to_string(tool_count)}, {"address", *address}});
  auto connection = co_await listener->accept();
  if (!connection) co_return std::move(connection).error();
  // One client only: nobody else is let in while it is served, nor after.
  listener->close();
  log::info(kTarget, "tavik: accepted ACP TCP connection", {{"peer", connection->peer}});
  inputs.reader = std::move(connection->reader);
  inputs.writer = std::move(connection->writer);
  co_return co_await serve_connection(std::move(inputs));
}

}  // namespace tavik::acp
