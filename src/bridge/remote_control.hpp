#pragma once
// The Remote Control connection: registers the session with the server named in config.json's
// `remoteControl.serverUrl`, then keeps it alive with a heartbeat; the session's bridge state
// follows it (connecting, active, reconnecting while heartbeats fail, failed with the error).
// Disconnecting unregisters it. The server speaks JSON over HTTPS (plain HTTP only on a loopback
// address):
//
//   POST   <server>/v1/environments                {"workspace","branch","sessionId"}
//          -> {"environmentId","sessionId","webUrl","appUrl"}
//   POST   <server>/v1/environments/<id>/heartbeat  (any 2xx answer keeps it active)
//   DELETE <server>/v1/environments/<id>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_state.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::bridge {

struct RemoteControlSettings {
  std::string server_url;  // without a trailing "/"
  std::chrono::milliseconds heartbeat{std::chrono::seconds(15)};
  std::chrono::milliseconds request_deadline{std::chrono::seconds(10)};
};

// From `remoteControl` of config.json: nullopt when no server is configured; an error when the
// section or its address is unusable: not https, http to a host other than loopback, a user name
// or password before the host, a query or a fragment.
Result<std::optional<RemoteControlSettings>> read_remote_control_settings(const std::filesystem::path& config_dir);

struct RegistrationRequest {
  std::string workspace;
  std::string branch;
  std::string session_id;
};

// Attaches a runtime to `state` at once (status connecting) and runs the connection on the
// runtime until it is disconnected.
void start_remote_control(const async::LoopHandle& loop, std::shared_ptr<BridgeState> state,
                          RemoteControlSettings settings, RegistrationRequest request);

// A runtime that failed before it could start (the settings were unusable): it only reports.
std::shared_ptr<RemoteControlRuntime> failed_runtime(std::string error);

}  // namespace tavik::bridge
