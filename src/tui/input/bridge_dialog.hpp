#pragma once
// The Remote Control dialog that /remote-control (or /bridge) opens: the state of the session's
// Remote Control connection (connecting, active, reconnecting or failed), the address to open,
// the environment and session identifiers, and `d` to disconnect. Its view is built afresh from
// the bridge state on every frame and key.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/bridge_state.hpp"
#include "term/buffer.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::input {

struct RemoteControlDialogState {
  std::string workspace_label;
  std::string branch;  // empty when git gives none
  bool show_qr = false;
};

struct RemoteControlView {
  std::optional<std::string> error;
  std::optional<std::string> code_url;
  std::optional<std::string> app_url;
  std::optional<std::string> environment;
  std::optional<std::string> session;
  bool connected = false;
  bool reconnecting = false;
  friend bool operator==(const RemoteControlView&, const RemoteControlView&) = default;
};

enum class RemoteControlKeyOutcome : std::uint8_t { Stay, Close, Disconnect };

inline constexpr std::string_view kNotAttached = "Remote Control runtime is not attached in this session.";

// The working directory's last component (the whole path when it has none) and its git branch.
RemoteControlDialogState remote_control_seed(const std::filesystem::path& cwd);

RemoteControlView view_model(const bridge::BridgeState& bridge);

// The dialog's notice: the error sentence, or the link for the connected or the waiting state
// (none when that link is missing).
std::optional<std::string> status_text(const RemoteControlView& view);
// The non-empty texts joined by " · ", with " · " in front; empty when both are.
std::string detail_suffix(const std::string& first, const std::string& second);
// "Remote Control failed" / "... reconnecting" / "... active" / "... connecting…".
std::string status_title(const RemoteControlView& view);

RemoteControlKeyOutcome handle_remote_control_key(RemoteControlDialogState& state, const term::KeyEvent& key,
                                                  const bridge::BridgeState& bridge);

void render_remote_control_dialog(const RemoteControlDialogState& state, const bridge::BridgeState& bridge,
                                  term::Buffer& buf, term::Rect area);

}  // namespace tavik::tui::input
