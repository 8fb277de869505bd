#pragma once
// A job's one-line summary written by its own model: one small call (96 output tokens, 8 s at
// most) that reads the job's prompt and its newest session updates. While the job runs the
// worker asks now and then and the line replaces the progress line; after a turn that ended
// well the line is the job's summary.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "background/job_events.hpp"
#include "background/job_state.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/session_update.hpp"

namespace tavik::background {

// The system text of the summary call.
extern const std::string_view kAgentViewSummaryPrompt;

// The update of the first event of `events` whose kind is "session_update" (exactly) and whose
// data reads as one, taken off the front with the events before it (those of other kinds and
// those that do not read are passed over unreported); none when no such event is left.
std::optional<protocol::SessionUpdateParams> next_session_update(std::span<const JobEvent>& events);

// One summary, or none (no usable input, an empty model name, a model error, a time-out or an
// answer without a summary). Never fails.
async::Task<std::optional<std::string>> generate_agent_view_summary(std::filesystem::path config_dir,
                                                                    std::string job_id, std::string prompt,
                                                                    std::shared_ptr<api::ModelClient> client,
                                                                    std::string model);

// A running job takes the summary (and its time); true when the state changed.
bool apply_agent_view_summary(JobState& state, std::uint64_t now_ms, const std::string& summary);

// Generates a summary and stores it on the job while it still runs, with the event
// "agent_view_summary_updated" (phase "running"). Errors are dropped.
async::Task<void> refresh_job_summary(std::filesystem::path config_dir, std::string job_id, std::string prompt,
                                      std::string model, std::shared_ptr<api::ModelClient> client);

// The text that stands for the job, from its newest 200 events: the newest final model summary
// (a phase other than "running"), else the newest progress line of a session update; none when
// neither is there or the events cannot be read.
std::optional<std::string> latest_job_summary(const std::filesystem::path& config_dir, std::string_view job_id);

// The line a job closes a run that ended well with: `latest_job_summary`, else the line it holds
// (not the placeholder of a session still running in a terminal), else `fallback`.
std::string closing_summary(const std::filesystem::path& config_dir, const JobState& job, std::string fallback);

}  // namespace tavik::background
