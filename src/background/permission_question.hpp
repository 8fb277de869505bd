#pragma once
// A permission question that waits in a job: its snapshot in `pendingPermission`, the job shown
// as needing input with "needs input: allow <tool>?", and a `permission_requested` event with the
// question's options, as a worker and a terminal running a detached turn both record it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "background/job_state.hpp"
#include "permissions/client_asker.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::background {

// How a job records an option's kind: "AllowOnce", "AllowAlways", "RejectOnce", "RejectAlways".
std::string_view job_option_kind_name(permissions::PermissionOptionKind kind);

PermissionQuerySnapshot permission_snapshot(const permissions::ClientPermissionRequest& request,
                                            std::uint64_t query_id);

// The data of the `permission_requested` event.
json::Value permission_requested_data(const permissions::ClientPermissionRequest& request, std::uint64_t query_id);

// Marks the job as waiting on the question (replacing an earlier one), then appends the event
// after the lock is released.
Status record_permission_question(const std::filesystem::path& config_dir, std::string_view job_id,
                                  const permissions::ClientPermissionRequest& request, std::uint64_t query_id);

}  // namespace tavik::background
