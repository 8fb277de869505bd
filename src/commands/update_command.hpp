#pragma once
// `/update`: which of its forms a line is. `/update` alone and `/update status` show the update
// status; `check` asks the registry; `skip` skips the announced version; `channel latest|stable`
// and `auto on|off|status` change the preferences. Anything else is answered with the usage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::commands {

struct UpdateCommand {
  enum class Kind : std::uint8_t { Status, Check, Skip, Channel, Auto, Invalid };
  enum class AutoMode : std::uint8_t { On, Off, Status };
  UpdateCommand() = default;
  explicit UpdateCommand(Kind k, std::string value = {}, AutoMode mode = AutoMode::Status)
      : kind(k), channel(std::move(value)), auto_mode(mode) {}

  Kind kind = Kind::Status;
  std::string channel;  // Channel: the value, lower-cased
  AutoMode auto_mode = AutoMode::Status;
  friend bool operator==(const UpdateCommand&, const UpdateCommand&) = default;
};

inline constexpr std::string_view kUpdateUsage =
    "Usage: /update [status|check|skip|channel <latest|stable>|auto <on|off|status>]";

// nullopt when the line is not an /update command at all.
std::optional<UpdateCommand> parse_update_command(std::string_view line);

}  // namespace tavik::commands
