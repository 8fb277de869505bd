#include "tui/runner/supervisor_notice.hpp"

#include "platform/async/oneshot.hpp"
#include "update/service_apply.hpp"
#include "update/service_plan.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kNoticeId = "supervisor";

// True when the service manager says the supervisor's service does not exist.
async::Task<void> supervisor_check_task(async::OneshotSender<bool> sender) {
  const update::ServiceRegistrationStatus registration =
      co_await update::scheduled_task_status(update::supervisor_names());
  (void)sender.send(registration.state == update::RegistrationState::NotRegistered);
}

}  // namespace

void supervisor_status_notice(App& app) {
  input::prompt_tips::upsert_notice(app.notices, {std::string(kNoticeId), std::string(kSupervisorNotice), 110, 2});
}

void start_supervisor_check(App& app, const async::LoopHandle& runtime) {
  if (app.supervisor_check) return;
  auto [sender, receiver] = async::oneshot<bool>();
  app.supervisor_check.emplace(std::move(receiver));
  runtime.spawn(supervisor_check_task(std::move(sender)));
}

void poll_supervisor_check(App& app) {
  if (!app.supervisor_check) return;
  auto answer = app.supervisor_check->try_recv();
  if (!answer && !app.supervisor_check->is_closed()) return;
  app.supervisor_check.reset();
  if (!answer || !*answer) return;
  app.supervisor_unregistered = true;
  if (app.update_check_succeeded) supervisor_status_notice(app);
}

void supervisor_notice_after_update_check(App& app) {
  app.update_check_succeeded = true;
  if (app.supervisor_unregistered) supervisor_status_notice(app);
}

}  // namespace tavik::tui::runner
