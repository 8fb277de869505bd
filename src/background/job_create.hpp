#pragma once
// A new job on disk (queued, with its `created` event), the launch settings it stores and their
// way back into launch options, and the copy of a job for a respawn.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "launch/launch_options.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// "bg-" + the time in ms + 8 lowercase hex digits of 32 random bits.
std::string new_job_id(std::uint64_t now_ms);

// What a caller makes of a fresh record before anything is written: a job is never on disk in a
// shape its maker did not mean, since a supervisor that saw a bare queued job would start a worker
// for it (for a session the interface still holds, or without the prompt's images).
using JobShape = std::function<void(JobState&)>;

// Fails with "background prompt is too short" for fewer than 4 characters after trimming, unless
// `shape` gave the record images to send. `shape` runs on the queued record before its first
// write. A job with neither a name nor prompt text is named "background job".
Result<JobState> create_job(const std::filesystem::path& config_dir, const std::string& prompt,
                            const std::filesystem::path& cwd, RuntimeFields runtime,
                            const std::optional<std::string>& name, const JobShape& shape = {});

// The launch options a job keeps.
RuntimeFields runtime_fields_from_options(const launch::LaunchOptions& options);
// Back into launch options; names outside the known spellings fail ("unknown background job ...").
Result<launch::LaunchOptions> launch_options_from_runtime(const RuntimeFields& runtime);
Result<std::optional<launch::EffortLevel>> parse_effort_level(const RuntimeFields& runtime);
Result<std::optional<launch::PermissionMode>> parse_permission_mode(const std::optional<std::string>& name);

// The prompt's images and the agent type a job runs with, in place of the record's own.
void attach_images_and_agent_type(JobState& s, std::vector<ImageAttachment> images,
                                  std::optional<std::string> agent_type);

// A fresh queued job with the source's waiting reply (else its prompt), folder, settings, name,
// images and agent type.
Result<JobState> clone_job_for_respawn(const std::filesystem::path& config_dir, const JobState& source);

}  // namespace tavik::background
