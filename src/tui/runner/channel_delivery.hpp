#pragma once
// Channel messages that approved MCP servers push into the session reach the model as turns of
// their own. While no turn runs, the loop collects what the servers queued since its last look;
// when nothing else waits to be sent, the collected texts go out together as one turn.

#include <optional>
#include <set>
#include <string>

#include "coordinator/task_registry.hpp"

#include "mcp/client.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// Appends the messages queued since the last call, oldest first. No client: nothing.
void collect_channel_messages(App& app, mcp::McpClient* client);

// The text of the delivery turn: the waiting messages joined with a blank line, and the list
// emptied; none when nothing waits or a typed prompt is queued (it goes first and carries them).
std::optional<std::string> take_channel_delivery(App& app);

// Background agents that ended while the interface waits reach the model as a turn of their own:
// the text of their task notifications, none when nothing new is due or a typed prompt is queued
// (it carries them). Each task is sent once: `sent` keeps the ids already handed to a turn (the
// engine marks them delivered when that turn has run).
std::optional<std::string> take_task_notifications(App& app, const coordinator::TaskRegistry* registry,
                                                   std::set<std::string>& sent);

}  // namespace tavik::tui::runner
