#pragma once
// Channel messages that approved MCP servers push into the session reach the model as turns of
// their own. While no turn runs, the loop collects what the servers queued since its last look;
// when nothing else waits to be sent, the collected texts go out together as one turn.

#include <optional>
#include <string>

#include "mcp/client.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// Appends the messages queued since the last call, oldest first. No client: nothing.
void collect_channel_messages(App& app, mcp::McpClient* client);

// The text of the delivery turn: the waiting messages joined with a blank line, and the list
// emptied; none when nothing waits or a typed prompt is queued (it goes first and carries them).
std::optional<std::string> take_channel_delivery(App& app);

}  // namespace tavik::tui::runner
