#pragma once
// Warming a job for the Agent View's peek: a job that rests with a session but no live worker
// goes back to the supervisor's queue marked `resumeOnly`, so a worker opens its session without
// running any prompt and holds it, idle, ready for a reply; the peek then shows that worker's
// events and log. The interface queues the warm-up; the worker's warm-only run ends it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// Whether a warm-up would give the job a worker it lacks: it has a session, rests idle,
// succeeded or failed (never stopped, never queued or running), and no recorded process of it
// runs. A pid that may still run counts as live, so nothing warms a job twice.
bool needs_peek_warm(const JobState& job);

// The job back in the queue only to load its session again: no follow-up prompt, no worker, no
// outcome of an earlier run. The supervisor starts a worker for it like any queued job.
JobState requeue_job(JobState job, std::uint64_t now_ms);

enum class PeekWarm : std::uint8_t { Queued, NotNeeded };

// Reads and reconciles the job, and when it needs a warm-up requeues it under its lock (checked
// again there, so a job that a reply or a worker took meanwhile is left alone), appends
// `peek_warm_queued` and makes sure a supervisor runs. Read, parse and write failures are the
// job store's texts.
Result<PeekWarm> warm_job_for_peek(const std::filesystem::path& config_dir, std::string_view job_id);

// The worker has opened the session of a `resumeOnly` job: the job is idle with that worker
// still recorded, and nothing of a run (prompt, question, outcome) is left on it.
JobState warm_idle(JobState job, std::uint64_t now_ms);
// warm_idle under the job's lock, only while the job is still the warm-up the worker claimed:
// false, leaving the record as it is, when a reply took the job over meanwhile (it holds the
// reply as its next prompt) or the user stopped it.
Result<bool> mark_job_warm_idle(const std::filesystem::path& config_dir, std::string_view job_id,
                                std::uint64_t now_ms);

}  // namespace tavik::background
