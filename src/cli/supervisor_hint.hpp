#pragma once
// The one-time hint that the background supervisor is not registered with the per-user
// scheduler, given by the Agent View and `--bg` starts. Once shown, a marker file
// (`<config>/daemon/supervisor-service-hint-shown`) keeps it quiet; deleting it re-arms the hint.
// Only a definite "not registered" answer leads to the hint: registered or unknown give none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/runtime.hpp"
#include "update/service_apply.hpp"

namespace tavik::cli {

using SchedulerState = update::RegistrationState;
using SchedulerStatus = update::ServiceRegistrationStatus;

// "registered", "not registered", "unknown".
inline std::string_view scheduler_state_name(SchedulerState state) { return update::registration_state_name(state); }

inline constexpr std::string_view kSupervisorTimerUnit = "tavik-background-supervisor.timer";

inline constexpr std::string_view kSupervisorHint =
    "tavik: background supervisor scheduler is not installed. Run `tavik bg install` to keep "
    "queued jobs moving after login or on the next scheduler tick.";

// Asks systemd's user manager whether a unit is enabled (update/service_apply.hpp).
using update::systemd_user_unit_status;

// The marker's path under a configuration directory.
std::filesystem::path supervisor_hint_marker(const std::filesystem::path& config_dir);

// After the scheduler answered: for "not registered", writes the marker (failures are logged at
// debug level) and returns the hint; otherwise nothing.
std::optional<std::string> supervisor_hint_after_query(const std::filesystem::path& config_dir,
                                                       const SchedulerStatus& status);

// The whole decision on the resolved configuration directory: no hint while the marker exists
// (the scheduler is not even asked).
async::Task<std::optional<std::string>> supervisor_service_hint();

}  // namespace tavik::cli
