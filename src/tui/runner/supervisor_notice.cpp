#include "tui/runner/supervisor_notice.hpp"

#include <filesystem>

#include "background/supervisor.hpp"
#include "config/config_dir.hpp"
#include "platform/async/oneshot.hpp"
#include "update/service_apply.hpp"
#include "update/service_plan.hpp"

namespace tavik::tui::runner {
namespace {

// True when the notice is due. The service manager is asked only when queued jobs are stuck.
async::Task<void> supervisor_check_task(std::filesystem::path config_dir, async::OneshotSender<bool> sender) {
  const bool stalled =
      co_await async::blocking([dir = std::move(config_dir)] { return background::queued_jobs_stalled(dir); });
  bool due = false;
  if (stalled) {
    const update::ServiceRegistrationStatus registration =
        co_await update::scheduled_task_status(update::supervisor_names());
    due = registration.state == update::RegistrationState::NotRegistered;
  }
  (void)sender.send(due);
}

}  // namespace

void supervisor_status_notice(App& app) {
  input::prompt_tips::upsert_notice(app.notices, {"supervisor", std::string(kSupervisorNotice), 110, 2});
}

void start_supervisor_check(App& app, const async::LoopHandle& runtime) {
  if (app.supervisor_check) return;
  auto [sender, receiver] = async::oneshot<bool>();
  app.supervisor_check.emplace(std::move(receiver));
  runtime.spawn(supervisor_check_task(config::resolve_config_dir(), std::move(sender)));
}

void poll_supervisor_check(App& app) {
  if (!app.supervisor_check) return;
  auto answer = app.supervisor_check->try_recv();
  if (!answer && !app.supervisor_check->is_closed()) return;
  app.supervisor_check.reset();
  if (answer && *answer) supervisor_status_notice(app);
}

}  // namespace tavik::tui::runner
