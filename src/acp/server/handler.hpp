#pragma once
// The request and notification handlers of the protocol server.
//
// `dispatch_request` answers one request by its exact method name: initialize, session/new,
// session/load, session/list, session/prompt, session/set_config_option; anything else is
// -32601 "Method not found: <method>". Every session method requires a completed initialize
// (-32600 "Not initialized. Call initialize first."); methods that need params answer
// -32602 "<method> requires params" without them and "<method> params: <reader error>" for params
// that do not read. Results are generic JSON (keys in ascending order).
//
// session/load opens a stored session (<config dir>/projects/<key of cwd>/<id>.jsonl) in the
// registry so that the next prompt continues its conversation, and answers {"sessionId"}; no
// update replays the conversation. session/list answers {"sessions": [{sessionId, cwd, title when
// there is one, updatedAt}]}: the open sessions, then the stored ones of `cwd` (the current
// directory when absent); the cursor is ignored and the list is never paged. Both read files on
// the blocking pool.
//
// `handle_session_prompt` runs one prompt turn: it claims the session's single turn slot
// (-32602 "Session not found: <id>", -32600 "Session already has an active prompt turn"),
// records the prompt, applies the ultrawork rewrite, runs the turn through the state's
// PromptExecutor (the turn's interrupt signal lives in the registry, where session/cancel finds
// it) and answers {"stopReason": ...}; an executor error other than a cancellation is -32603
// "prompt executor failed: <error>". The slot is freed whatever happens, so the next prompt for
// the session is accepted.
//
// `handle_notification` acts on session/cancel only and never answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/server/jsonrpc.hpp"
#include "acp/server/server_state.hpp"
#include "commands/ceo_command.hpp"
#include "session/rpc_error.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "protocol/content_block.hpp"

namespace tavik::acp::handler {

async::Task<session::RpcResult<json::Value>> dispatch_request(SharedServerState state, std::string method,
                                                              std::optional<json::Value> params);

async::Task<session::RpcResult<json::Value>> handle_session_prompt(SharedServerState state,
                                                                   std::optional<json::Value> params);

async::Task<void> handle_notification(SharedServerState state, std::string method, std::optional<json::Value> params);

// The client's `mcpServers` entries, checked in order; the first fault is a -32602 error.
std::optional<session::JsonRpcError> validate_mcp_servers(std::string_view method,
                                                          const std::vector<json::Value>& servers);

// The ultrawork command: when the first text block, leading white space aside, is "/ulw" or
// "/ultrawork" or starts with one of them and a space, its text gets the workflow reminder in
// front. Returns whether it did.
bool apply_ultrawork_command(std::vector<protocol::acp::ContentBlock>& blocks);

// The `/ceo` command in the first text block (leading white space aside). A task given with it
// takes the command's place in that block, so the turn runs the task alone.
std::optional<commands::CeoCommand> take_ceo_command(std::vector<protocol::acp::ContentBlock>& blocks);

// Changes one option for a session: the shared value, the session's permission mode for
// "permissions", and the change callback for every accepted value. Returns the list after it.
std::vector<protocol::ConfigOption> set_session_config_option(AcpServerState& state, std::string_view session_id,
                                                              std::string_view id, std::string_view value);

// As set_session_config_option, but a change the callback could not keep is undone in the option
// store and answered with an internal error naming why.
session::RpcResult<std::vector<protocol::ConfigOption>> apply_session_config_option(AcpServerState& state,
                                                                                    std::string_view session_id,
                                                                                    std::string_view id,
                                                                                    std::string_view value);

}  // namespace tavik::acp::handler
