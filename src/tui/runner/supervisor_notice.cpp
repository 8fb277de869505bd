#include "tui/runner/supervisor_notice.hpp"

#include <algorithm>
#include <filesystem>

#include "background/supervisor.hpp"
#include "config/config_dir.hpp"
#include "platform/async/oneshot.hpp"
#include "update/service_apply.hpp"
#include "update/service_plan.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kNoticeId = "supervisor";
// How often a posted notice is checked again: a file read, so cheap, and soon enough that the
// notice does not outlive the stall by much.
constexpr std::chrono::seconds kRecheckEvery{5};

// The notice's next step: post it (queued jobs stuck and the service not registered), withdraw
// it (nothing stuck), or leave it (stuck, and the service registered or its state unknown). The
// service manager is asked only when jobs are stuck, and only when `ask_service`.
async::Task<void> supervisor_check_task(std::filesystem::path config_dir, bool ask_service,
                                        async::OneshotSender<std::optional<bool>> sender) {
  const bool stalled =
      co_await async::blocking([dir = std::move(config_dir)] { return background::queued_jobs_stalled(dir); });
  std::optional<bool> step;
  if (!stalled) {
    step = false;
  } else if (ask_service) {
    const update::ServiceRegistrationStatus registration =
        co_await update::scheduled_task_status(update::supervisor_names());
    if (registration.state == update::RegistrationState::NotRegistered) step = true;
  }
  (void)sender.send(step);
}

bool notice_posted(const App& app) {
  return std::any_of(app.notices.begin(), app.notices.end(),
                     [](const input::prompt_tips::PromptNotice& n) { return n.id == kNoticeId; });
}

void spawn_check(App& app, const async::LoopHandle& runtime, bool ask_service) {
  auto [sender, receiver] = async::oneshot<std::optional<bool>>();
  app.supervisor_check.emplace(std::move(receiver));
  runtime.spawn(supervisor_check_task(config::resolve_config_dir(), ask_service, std::move(sender)));
}

}  // namespace

void supervisor_status_notice(App& app) {
  input::prompt_tips::upsert_notice(app.notices, {std::string(kNoticeId), std::string(kSupervisorNotice), 110, 2});
}

void start_supervisor_check(App& app, const async::LoopHandle& runtime) {
  if (app.supervisor_check) return;
  spawn_check(app, runtime, true);
}

void poll_supervisor_check(App& app) {
  if (!app.supervisor_check) return;
  auto answer = app.supervisor_check->try_recv();
  if (!answer && !app.supervisor_check->is_closed()) return;
  app.supervisor_check.reset();
  if (!answer || !*answer) return;
  if (**answer) {
    supervisor_status_notice(app);
  } else if (notice_posted(app)) {
    input::prompt_tips::upsert_notice(app.notices, {std::string(kNoticeId), "", 0, 0});
  }
}

void recheck_supervisor_notice(App& app, const async::LoopHandle& runtime, std::chrono::steady_clock::time_point now) {
  if (app.supervisor_check || now < app.supervisor_recheck_at || !notice_posted(app)) return;
  app.supervisor_recheck_at = now + kRecheckEvery;
  spawn_check(app, runtime, false);
}

}  // namespace tavik::tui::runner
