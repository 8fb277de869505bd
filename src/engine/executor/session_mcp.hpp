#pragma once
// The MCP servers of a turn: those the ACP client named for the session, kept alive across the
// session's turns for as long as its list stays the same (compared by a canonical fingerprint),
// joined with the executor's own configured servers (the session's first). Starting stdio
// servers and handshaking costs processes and round trips, so an unchanged list reuses the
// session's client; a changed list connects afresh and, only when that succeeds, replaces it.

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "session/prompt_executor.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/query/run_loop.hpp"
#include "mcp/client.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {

class SessionMcpCache {
 public:
  // The turn's client (null when neither the session nor the executor has servers), or the
  // error that ends the turn.
  async::Task<std::variant<mcp::SharedMcpClient, session::PromptExecutorError>> resolve(
      std::string session_id, std::vector<json::Value> servers, mcp::SharedMcpClient executor_client);

 private:
  struct Entry {
    std::string fingerprint;
    mcp::SharedMcpClient client;
  };
  std::map<std::string, Entry> entries_;
};

// The tools of a turn's MCP servers, in the three forms the turn hands on: to the prompt and the
// tool set, to the query loop (deferred tools reach the server through the generic tool), and to
// the tool context (dynamic tools are made from it when the model calls one).
struct TurnMcpTools {
  std::vector<tool_projection::McpToolListing> listings;
  std::vector<McpToolRef> refs;
  tool::SharedListedMcpTools listed = std::make_shared<const std::vector<tool::ListedMcpTool>>();
};
// Server by server in name order, each server's tools by name; a server whose listing fails
// adds nothing.
async::Task<TurnMcpTools> list_turn_mcp_tools(mcp::McpClient& client);

// The session's client joined with the executor's: the session's alone when the executor has
// none.
mcp::SharedMcpClient with_base_mcp_client(mcp::SharedMcpClient session, const mcp::SharedMcpClient& base);

}  // namespace tavik::engine::executor
