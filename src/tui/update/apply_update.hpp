#pragma once
// The one place where the engine's session updates become what the interface shows:
// `apply_session_update` applies one record to App (streamed text and thinking, tool calls,
// queued user messages, compaction, context resets, plans, catalogues, titles and token usage).
// The drains take every record waiting on the session-update channel without blocking and apply
// them in order.

#include <string>
#include <string_view>

#include "platform/async/channel.hpp"
#include "protocol/session_update.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::update {

void apply_session_update(App& app, protocol::SessionUpdateParams params);

// The name a tool call is shown under, from its title, kind and input.
std::string tool_display_name(std::string_view title, protocol::ToolKind kind, const std::optional<json::Value>& input);

// Applies every waiting record; the number applied.
std::size_t drain_pending_updates(App& app, async::Receiver<protocol::SessionUpdateParams>& updates);

// Before a new turn: the late updates of a cancelled turn are consumed under the withdrawn rule,
// the live segments cleared and the flag dropped.
void settle_withdrawn_prompt(App& app, async::Receiver<protocol::SessionUpdateParams>& updates);

}  // namespace tavik::tui::update
