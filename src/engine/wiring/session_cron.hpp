#pragma once
// The scheduled prompts of a front end's sessions: the queue the cron scheduler fires into (the
// engine takes it into the running turn, or into the next one), the session-only task store the
// cron tools keep, and the running scheduler, which stops when the last copy is dropped.
//
// The ACP host makes one for its process, the terminal interface one for the session it wires;
// both keep it as long as they serve. Durable tasks of the folder start only while the folder is
// trusted.

#include <filesystem>
#include <memory>

#include "cron/scheduler.hpp"
#include "engine-core/query/session_control.hpp"

namespace tavik::engine::wiring {

struct SessionCron {
  std::shared_ptr<QueuedTextControl::Queue> prompts;
  std::shared_ptr<cron::SessionCronStore> store;
  std::shared_ptr<cron::CronSchedulerHandle> scheduler;
};

// Starts the scheduler for `working_dir` on the calling thread's runtime.
SessionCron start_session_cron(const std::filesystem::path& working_dir);

// The queue and the store alone, for a front end that starts the scheduler only once the engine
// that takes its prompts is built (`start_session_cron_scheduler`); `scheduler` stays null.
SessionCron new_session_cron();

// Starts the scheduler of `cron` (made by `new_session_cron`) for `working_dir`.
void start_session_cron_scheduler(SessionCron& cron, const std::filesystem::path& working_dir);

// Takes the oldest fired prompt, if any (for a front end that runs it as a turn while idle).
std::optional<std::string> take_fired_prompt(const SessionCron& cron);

}  // namespace tavik::engine::wiring
