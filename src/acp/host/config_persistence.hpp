#pragma once
// The client options that stand for the user's configuration rather than one session:
// `sub_agents`, `fast_mode` and `update_auto_install` ("on" / "off"). At start-up the host seeds
// them from config.json; a client's accepted change is applied to the running process first
// and then written to config.json, so a failed write leaves the process on the new value and the
// file on the old one. Failures are logged, never reported to the client. Every other option
// (permission mode, pruning, ...) lives in the server state only and never touches the file.
//
// In config.json (every write is read, change, write of the whole file; other keys survive):
//   sub_agents           `subAgentsEnabled` (boolean)
//   fast_mode            on: `serviceTier` "fast" and `features.fastMode` true; off: both removed,
//                        and `features` too when nothing else is left in it
//   update_auto_install  `updates.autoInstall`, the rest of the `updates` section kept

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acp/server/server_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::acp {

using FastModeFlag = std::shared_ptr<std::atomic<bool>>;

// The process-wide sub-agents switch: every session of the process reads it when it assembles
// its prompt and tools. On until start-up reads config.json.
std::atomic<bool>& sub_agents_enabled();

// `subAgentsEnabled` of config.json: true when the key is absent, is not a boolean, or the file
// cannot be read.
bool read_sub_agents_enabled(const std::filesystem::path& config_dir);
Status write_sub_agents_enabled(const std::filesystem::path& config_dir, bool enabled);

// Fast mode as config.json stores it (see above).
Status write_service_tier(const std::filesystem::path& config_dir, bool on);

// The `updates` section of config.json.
struct UpdatePreferences {
  bool disabled = false;
  bool auto_install = false;
  std::optional<std::string> channel;
  std::optional<std::string> skipped_version;
  std::optional<std::string> dismissed_version;
  std::optional<std::uint64_t> dismissed_at_ms;

  friend bool operator==(const UpdatePreferences&, const UpdatePreferences&) = default;
};

// The section as stored; the defaults when the file or the section is missing. Errors: the file
// cannot be read or parsed, or the section or one of its members has the wrong type (the message
// names the member).
Result<UpdatePreferences> read_update_preferences(const std::filesystem::path& config_dir);
// Writes the six members into `updates` (an absent optional removes its key; other members of
// the section are kept).
Status write_update_preferences(const std::filesystem::path& config_dir, const UpdatePreferences& preferences);

// Applies and stores one accepted option change (the server state's change callback). The
// configuration directory is resolved afresh at every call. Options other than the three: nothing.
void persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value);

// Start-up: sets the sub-agents switch from config.json, seeds the three options in the state's
// option store (`fast_mode` from `fast_mode`, which may be null when no provider was built: then
// from config.json) and installs persist_config_option as the state's change callback.
void install_config_persistence(AcpServerState& state, FastModeFlag fast_mode);

}  // namespace tavik::acp
