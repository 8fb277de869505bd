#pragma once
// The body of `__background-worker --job-id <id>`: serves the job's loopback endpoint for the
// worker's whole life, claims the job, runs its prompt (and each reply after it) through an
// in-process engine session, records every session update and permission question in the job's
// files, and retires once the job has been idle for an hour or is stopped. A job queued only to
// be warmed for the Agent View's peek has its session opened and is left idle, no prompt run.

#include <string>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

async::Task<Status> run_background_worker(std::string job_id);

}  // namespace tavik::background
