#pragma once
// Coordinator mode switched from the interface (/ceo): the engine's switch (the conversation's
// tools and prompt, the workers' tools, from the next turn on), the composer's badge, and the
// session's stored mode, which a resume reads back. A stored mode that cannot be written is
// logged; the switch stands for the running session.

#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// Switches to `on`; switching to the mode the interface is in does nothing.
void set_coordinator_mode(App& app, local_session::LocalEngineSession& session, bool on);

// Records the session's mode ("coordinator" or "normal") in the registry and its meta file.
void persist_session_mode(local_session::LocalEngineSession& session, bool coordinator);

}  // namespace tavik::tui::runner
