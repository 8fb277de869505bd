#pragma once
// The steps every front end takes when it builds its engine and opens a session on it: the
// launch's plugins, the SessionStart hooks, a resumed session's coordinator mode and the record
// of the session's mode. The ACP host and the in-process session both take them from here, so
// the two roads cannot drift apart.
//
// Each front end names itself in the lines these steps log (its log target, and its own words
// where they differ), as it does for the tool filter in `EngineSetup`:
//
//   record_session_mode(registry.get(), projects_dir, cwd, id, coordinator->on(),
//                       {kTarget, "tavik: failed to persist initial session mode"});

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/executor/session_hooks.hpp"
#include "engine/wiring/coordinator_switch.hpp"
#include "engine-core/query/hooks.hpp"
#include "launch/launch_options.hpp"
#include "platform/async/runtime.hpp"
#include "plugins/local_plugins.hpp"
#include "session/session_registry.hpp"

namespace tavik::engine::wiring {

// Where a step logs and in which words.
struct StepLog {
  std::string_view target;
  std::string_view text;
};

// The launch's plugin directories (--plugin-dir) that can be used. Each one left out is a
// warning in the log under `log_target`; the session goes on without it.
plugins::LocalPlugins resolve_launch_plugins(const launch::LaunchOptions& options, std::string_view log_target);

// Runs the SessionStart hooks of a session (`source` as the hooks are told it: "startup",
// "resume", "tui") and queues what they said for the session's next prompt; returns those texts.
// A front end that shows the returned texts to the user passes `user_messages_shown`: a hook's
// message for the user (`systemMessage`) is then not queued for the model. A hook runtime that
// fails is logged as `on_failure` and gives no texts; without hooks there are none either.
async::Task<std::vector<std::string>> queue_session_start_hooks(SharedHookRunner hooks,
                                                                executor::SharedSessionStartTexts texts,
                                                                std::string source, std::string model,
                                                                std::filesystem::path cwd, std::string session_id,
                                                                StepLog on_failure, bool user_messages_shown = false);

// A resumed session goes on in the mode it was stored with: when that switches `coordinator`,
// the switch is logged as `on_switch` and the notice for the user comes back. No switch: none.
std::optional<std::string> match_resumed_coordinator_mode(const SharedCoordinatorSwitch& coordinator,
                                                          const std::optional<std::string>& stored_mode,
                                                          const std::string& session_id, StepLog on_switch);

// The session's mode ("coordinator" or "normal") in the registry (null: none) and in its stored
// metadata. A write that fails is logged as `on_failure`; the session goes on.
void record_session_mode(session::SessionRegistry* registry, const std::filesystem::path& projects_dir,
                         const std::string& cwd, const std::string& session_id, bool coordinator,
                         StepLog on_failure);

}  // namespace tavik::engine::wiring
