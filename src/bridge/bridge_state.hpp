#pragma once
// What the session knows about its Remote Control connection: the connection's description, the
// live runtime that keeps it and whether it is attached (and so may be disconnected). One
// reader-writer lock guards the three; each operation holds it only for a copy or a swap, and the
// runtime's own operations run outside it.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tavik::bridge {

struct BridgeInfo {
  std::string environment_id;
  std::string session_id;     // the server's session for this connection
  std::string web_base_url;   // the web client; "/code?bridge=<environment>" is appended
  std::string app_base_url;   // the app link; "?bridge=<environment>" is appended
  std::string server_url;     // where the connection was registered
  friend bool operator==(const BridgeInfo&, const BridgeInfo&) = default;
};

// The live connection. Status 0: reconnecting; 1: connecting; 2: connected.
class RemoteControlRuntime {
 public:
  virtual ~RemoteControlRuntime() = default;
  virtual void disconnect() = 0;
  virtual std::uint8_t status() const = 0;
  virtual std::optional<std::string> last_error() const = 0;
  virtual std::optional<std::string> session_id() const = 0;
};

struct BridgeSnapshot {
  std::optional<BridgeInfo> info;
  std::shared_ptr<RemoteControlRuntime> runtime;
  bool attached = false;
};

class BridgeState {
 public:
  BridgeSnapshot read_state() const;
  bool is_attached() const;
  // Clears everything and hands the runtime out (null when there was none) for disconnecting.
  std::shared_ptr<RemoteControlRuntime> detach();

  // Used by the runtime as its connection comes and goes.
  void set_runtime(std::shared_ptr<RemoteControlRuntime> runtime);
  // Ignored unless `owner` is still the attached runtime (it may have been detached meanwhile).
  void set_connected(const RemoteControlRuntime* owner, std::optional<BridgeInfo> info, bool attached);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<BridgeInfo> info_;
  std::shared_ptr<RemoteControlRuntime> runtime_;
  bool attached_ = false;
};

}  // namespace tavik::bridge
