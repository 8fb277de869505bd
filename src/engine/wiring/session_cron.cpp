#include "engine/wiring/session_cron.hpp"

#include <mutex>

#include "config/project_trust.hpp"

namespace tavik::engine::wiring {

SessionCron start_session_cron(const std::filesystem::path& working_dir) {
  SessionCron out;
  out.prompts = std::make_shared<QueuedTextControl::Queue>();
  out.store = std::make_shared<cron::SessionCronStore>();
  cron::CronSchedulerConfig config;
  config.project_dir = working_dir;
  config.trusted = [working_dir] { return config::is_project_trusted(working_dir); };
  auto enqueue = [queue = out.prompts](std::string text) {
    std::lock_guard lock(queue->mutex);
    queue->texts.push_back(std::move(text));
  };
  out.scheduler =
      std::make_shared<cron::CronSchedulerHandle>(cron::start_scheduler(std::move(config), std::move(enqueue), out.store));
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
