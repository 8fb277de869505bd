#pragma once
// The protocol server's shared state: the agent's identity and capabilities, the shared option
// list, the session registry (with the initialize flag and each session's running turn), the
// engine that runs prompt turns, and the optional handles through which turns publish progress
// and ask the client for permission. Built with defaults by `AcpServerState::make`, then
// completed by the front end that embeds it before the first request is served; handlers share
// it by handle.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "session/config_options.hpp"
#include "permissions/client_asker.hpp"
#include "session/active_lock.hpp"
#include "session/prompt_executor.hpp"
#include "session/publisher.hpp"
#include "session/session_registry.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::acp {

struct AgentCapabilities {
  std::optional<bool> load_session = true;
  bool session_list = true;
  std::optional<bool> prompt_image = true;
  std::optional<bool> prompt_audio;
  std::optional<bool> prompt_embedded_context = true;
  std::optional<bool> mcp_http = true;
  std::optional<bool> mcp_sse = true;

  // {"loadSession":..,"mcpCapabilities":{..},"promptCapabilities":{..},"sessionCapabilities":{..}};
  // unset flags are left out.
  json::Value to_json() const;
};

// Applies an accepted option change beyond the option store. An error means the change was not
// kept at all: the server puts the option's previous value back and tells the client.
using ConfigChangeCallback = std::function<Status(const std::string& id, const std::string& value)>;

// A session began (session/new: "startup", session/load: "resume"). The host settles what a
// loaded session brings along through it; the reply to the request waits for it.
struct SessionLifecycleEvent {
  std::string session_id;
  std::string cwd;
  std::string source;  // "startup" or "resume"
};
using SessionLifecycleCallback = std::function<async::Task<void>(SessionLifecycleEvent)>;
// Switches the engine's coordinator mode (a `/ceo` prompt) and records it as the session's mode;
// answers whether the mode changed. The engine serves every session of the connection, so the
// mode is theirs alike.
using CoordinatorModeCallback = std::function<bool(const std::string& session_id, bool on)>;

struct AcpServerState {
  std::string agent_name = "tavik";
  std::string agent_title = "Tavik";
  std::string agent_version = "0.1.2";
  std::int32_t protocol_version = 1;
  AgentCapabilities capabilities;
  session::SharedConfigOptions config_options = std::make_shared<session::ConfigOptionStore>();
  std::shared_ptr<session::SessionRegistry> registry = std::make_shared<session::SessionRegistry>();
  session::SharedPromptExecutor prompt_executor = std::make_shared<session::NoopPromptExecutor>();
  ConfigChangeCallback on_config_change;
  SessionLifecycleCallback on_session_lifecycle;
  // Null: `/ceo` is not carried out and reaches the model as typed.
  CoordinatorModeCallback set_coordinator_mode;
  session::SharedSessionUpdatePublisher publisher;
  permissions::SharedClientPermissionAsker permission_asker;  // null until the loop is wired
  // The active-session locks of the sessions this connection opened (session/new, session/load),
  // released with the state; null: the server takes none (a state without a session store).
  std::shared_ptr<session::HeldSessionLocks> session_locks;
  // The directories the host was started with (`--add-dir`), absolute: every turn of every
  // session is granted them beside its working directory.
  std::vector<std::string> additional_directories;

  static std::shared_ptr<AcpServerState> make() { return std::make_shared<AcpServerState>(); }
};

using SharedServerState = std::shared_ptr<AcpServerState>;

}  // namespace tavik::acp
