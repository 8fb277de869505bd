#include "engine/wiring/session_cron.hpp"

#include <mutex>

#include "config/project_trust.hpp"

namespace tavik::engine::wiring {

SessionCron new_session_cron() {
  SessionCron out;
  out.prompts = std::make_shared<QueuedTextControl::Queue>();
  out.store = std::make_shared<cron::SessionCronStore>();
  return out;
}

void start_session_cron_scheduler(SessionCron& cron, const std::filesystem::path& working_dir) {
  cron::CronSchedulerConfig config;
  config.project_dir = working_dir;
  // The task file comes with the folder: in one the user has not trusted, whoever wrote the
  // folder would have their prompts reach the model as the user's. Its tasks wait for the trust.
  config.trusted = [working_dir] { return config::is_project_trusted(working_dir); };
  auto enqueue = [queue = cron.prompts](std::string text) {
    std::lock_guard lock(queue->mutex);
    queue->texts.push_back(std::move(text));
  };
  cron.scheduler =
      std::make_shared<cron::CronSchedulerHandle>(cron::start_scheduler(std::move(config), std::move(enqueue), cron.store));
}

SessionCron start_session_cron(const std::filesystem::path& working_dir) {
  SessionCron out = new_session_cron();
  start_session_cron_scheduler(out, working_dir);
  return out;
}

std::optional<std::string> take_fired_prompt(const SessionCron& cron) {
  if (!cron.prompts) return std::nullopt;
  std::lock_guard lock(cron.prompts->mutex);
  if (cron.prompts->texts.empty()) return std::nullopt;
  std::string text = std::move(cron.prompts->texts.front());
  cron.prompts->texts.pop_front();
  return text;
}

}  // namespace tavik::engine::wiring
