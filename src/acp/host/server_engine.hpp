#pragma once
// The engine of the `--acp` host, wired to the server state: the session options the client
// sees are the ones the turns report, the "context_prune" option steers the client's pruning
// layer, the user-level options are persisted to config.json, and a loaded session takes up the
// mode it was stored with. No SessionStart or SessionEnd hook runs around a session here.

#include <filesystem>
#include <functional>

#include "acp/server/server_state.hpp"
#include "engine/wiring/session_engine.hpp"
#include "launch/launch_options.hpp"
#include "mcp/client.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::acp {

// Fails with the engine's sentence that names the fix; the host then ends with it.
// `start_mcp_servers` runs once the provider is built, so a host that cannot get a provider
// starts no server; its error ends the build. `tool_count`, when given, receives the number of
// tools registered. `cron` gives the queue and store of the scheduled prompts
// (the host starts their scheduler once the engine stands).
async::Task<Result<session::SharedPromptExecutor>> build_server_engine(
    const launch::LaunchOptions& options, const std::filesystem::path& working_dir, const SharedServerState& state,
    std::function<async::Task<Result<mcp::SharedMcpClient>>()> start_mcp_servers, std::size_t* tool_count = nullptr,
    engine::wiring::SessionCron cron = {});

}  // namespace tavik::acp
