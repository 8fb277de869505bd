#pragma once
// The client options that stand for the user's configuration rather than one session:
// `sub_agents`, `fast_mode` and `update_auto_install` ("on" / "off"). At start-up the host seeds
// them from config.json; a client's accepted change is applied to the running process first
// and then written to config.json, so a failed write leaves the process on the new value and the
// file on the old one. Failures are logged, never reported to the client. Every other option
// (permission mode, pruning, ...) lives in the server state only and never touches the file.
//
// The files are read and written by the configuration component (preference keys and the
// `updates` section). A change of `update_auto_install` has no effect on the running process, so
// when it cannot be stored it is lost: that one failure is returned, and the server undoes the
// option's value and tells the client.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acp/server/server_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::acp {

using FastModeFlag = std::shared_ptr<std::atomic<bool>>;

// The sub-agents option sets the process's one switch (tool/sub_agents_switch.hpp), which the
// tool catalogue and the prompt assembly read at every turn.
//
// Applies and stores one accepted option change (the server state's change callback). The
// configuration directory is resolved afresh at every call. Options other than the three: nothing.
Status persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value);

// Start-up: sets the sub-agents switch from config.json, seeds the three options in the state's
// option store (`fast_mode` from `fast_mode`, which may be null when no provider was built: then
// from config.json) and installs persist_config_option as the state's change callback.
void install_config_persistence(AcpServerState& state, FastModeFlag fast_mode);

}  // namespace tavik::acp
