/*
 * Runs update checks beside the interface and carries out the /update command. start_update_check
 * spawns a task and keeps the receiving end in app.update_checks; poll_update_checks, which has to
 * be called again and again, collects finished outcomes and hands them to take_outcome. That
 * function answers in the transcript if the user asked, and otherwise only logs and raises the
 * notice. The notice in app.update_notice is what the skip and dismiss actions later consume.
 * Settings are read from disk afresh by each command that needs them.
 */
#include "tui/runner/update_flow.hpp"

#include "config/config_dir.hpp"
#include "config/update_preferences.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/log/log.hpp"
#include "update/installation.hpp"
#include "tui/runner/supervisor_notice.hpp"
#include "tui/screen/system_lines.hpp"

namespace tavik::tui::runner {
namespace {

// The updater's own lines go under its module's name, whatever file holds them.
constexpr std::string_view kTarget = "tavik::tui::runner::updater_ui";

// Also turns following back on, so the answer comes into view even if the user had scrolled up.
void reply(App& app, std::string text) {
  screen::inline_commit_cursor::push_notice(app.transcript, "update", text);
  app.transcript_follow = true;
}

// Takes both arguments by value: the coroutine outlives the call that spawned it, so its frame
// must own them across the wait.
async::Task<void> update_check_task(update::UpdateCheckInputs inputs,
                                    async::OneshotSender<Result<update::UpdateCheckResult>> sender) {
  Result<update::UpdateCheckResult> outcome = co_await update::check_for_update(std::move(inputs));
  // A receiver that is gone (the interface ended) just drops the outcome.
  (void)sender.send(std::move(outcome));
}

// Sets the stored notice first and derives the prompt's line from it, so both name the same
// version.
void push_update_notice(App& app, const update::UpdateCheckResult& r) {
  app.update_notice = UpdateNotice{r.current_version, r.latest_version, r.package_name, r.install_command,
                                   r.completed_at_ms};
  input::prompt_tips::upsert_notice(app.notices, update_prompt_notice(*app.update_notice));
}

// A failed check is answered only when the user asked for it; one from start-up leaves just a
// debug line. Either way a failure returns before the supervisor notice and leaves an earlier
// update notice in place.
void take_outcome(App& app, Result<update::UpdateCheckResult> outcome, bool user_requested) {
  if (!outcome) {
    if (user_requested) {
      log::debug(kTarget, "tavik-cli: user-requested update check failed", {{"error", outcome.error().message()}});
      reply(app, "Update check failed: " + outcome.error().message());
    } else {
      log::debug(kTarget, "tavik-cli: update check failed", {{"err", outcome.error().message()}});
    }
    return;
  }
  supervisor_notice_after_update_check(app);
  const update::UpdateCheckResult& r = *outcome;
  const bool available = r.decision.kind == update::UpdateDecision::Kind::Available;
  if (!user_requested) {
    // How the program was installed is looked up only when the line is written.
    if (log::enabled(log::Level::Debug, kTarget)) {
      log::debug(kTarget, "tavik-cli: startup update check completed",
                 {{"decision", std::string(update::decision_name(r.decision.kind))},
                  {"current_version", r.current_version},
                  {"latest_version", r.latest_version},
                  {"package_name", r.package_name},
                  {"source", std::string(update::installation_source_name(
                                 update::detect_install_location().installation_source))}});
    }
    // A start-up check writes nothing to the transcript itself: an available version shows as a
    // notice, and any other decision only in the log.
    if (available) push_update_notice(app, r);
    return;
  }
  if (available) {
    reply(app, "Update available: " + r.package_name + " " + r.latest_version + " (current " + r.current_version +
                   "). Manual update command (not run): " + r.install_command);
    push_update_notice(app, r);
  } else {
    reply(app, "No visible update: current=" + r.current_version + ", selected latest=" + r.latest_version +
                   ", decision=" + std::string(update::decision_name(r.decision.kind)) + ".");
  }
}

Result<config::UpdatePreferences> load_preferences() {
  return config::read_update_preferences(config::resolve_config_dir());
}

// Writes the whole set of preferences, so callers load first and change single fields; saving a
// fresh value would reset the others.
Status save_preferences(const config::UpdatePreferences& p) {
  return config::write_update_preferences(config::resolve_config_dir(), p);
}

}  // namespace

void start_update_check(App& app, const async::LoopHandle& runtime, bool user_requested) {
  auto [sender, receiver] = async::oneshot<Result<update::UpdateCheckResult>>();
  // The task knows nothing of who asked, so that flag is kept here beside the receiver. Several
  // checks may be pending at once, each with its own flag.
  app.update_checks.push_back(PendingUpdateCheck{std::move(receiver), user_requested});
  runtime.spawn(update_check_task(update::update_check_inputs(), std::move(sender)));
  // Asked beside every update check so a slow service manager adds nothing to the wait; its
  // notice is posted only once an update check has succeeded.
  start_supervisor_check(app, runtime);
}

void poll_update_checks(App& app) {
  poll_supervisor_check(app);
  for (auto it = app.update_checks.begin(); it != app.update_checks.end();) {
    auto outcome = it->outcome.try_recv();
    // No value on an open channel means the task is still running, so the entry stays for the next
    // poll. No value on a closed one means the task ended without sending, which is handled below.
    if (!outcome && !it->outcome.is_closed()) {
      ++it;
      continue;
    }
    // Copied out before the erase, which destroys the entry. The erase hands back the next
    // position, so the loop must not advance `it` again on this path.
    const bool user_requested = it->user_requested;
    it = app.update_checks.erase(it);
    if (!outcome) {
      log::debug(kTarget, "tavik-cli: update check task ended without a result");
      // The user asked and waits for an answer: silence would read as a check still under way.
      if (user_requested) reply(app, "Update check failed: the check ended without a result");
      continue;
    }
    take_outcome(app, std::move(*outcome), user_requested);
  }
}

// Returns whether a notice was there to dismiss, not whether the dismissal was saved; a failed
// save is only logged.
bool dismiss_update_notice(App& app, std::uint64_t now_ms) {
  std::optional<UpdateNotice> notice = app::take_update_notice(app);
  if (!notice) return false;
  // The notice is gone for this run either way; only the next start-up would show it again.
  if (Status st = config::dismiss_update_version(notice->latest_version, now_ms); !st) {
    log::debug(kTarget, "failed to persist update notice dismissal",
               {{"err", st.error().message()}, {"latest_version", notice->latest_version}});
  }
  return true;
}

// A failure to load comes back as the text itself, so the caller shows it like any other status.
// The notice part describes this session's memory, not the saved settings.
std::string update_status_text(const App& app) {
  auto preferences = load_preferences();
  if (!preferences) return "Failed to load update settings: " + preferences.error().message();
  std::string out = update::update_status_text(*preferences, update::detect_install_location());
  out += "\nupdate notice visible: ";
  out += app.update_notice ? "yes" : "no";
  if (const auto& n = app.update_notice) {
    out += "\npackage: " + n->package_name + "\ncurrent: " + n->current_version + "\nlatest: " + n->latest_version +
           "\nmanual command (not run): " + n->install_command;
  }
  return out;
}

input::prompt_tips::PromptNotice update_prompt_notice(const UpdateNotice& notice) {
  return {"update", "Update available: tavik " + notice.latest_version + " — /update", 100, 2};
}

// Each command ends in a reply, errors included. The branches that change settings load them,
// alter some fields and save once; a failed load returns before the save, so settings that
// couldn't be read are not overwritten.
void handle_update_command(App& app, const async::LoopHandle& runtime, const commands::UpdateCommand& command) {
  using K = commands::UpdateCommand::Kind;
  switch (command.kind) {
    case K::Invalid:
      reply(app, std::string(commands::kUpdateUsage));
      return;
    case K::Status:
      reply(app, update_status_text(app));
      return;
    case K::Check:
      // The check is a network request of up to its deadline: waited for here, it would freeze
      // the interface meanwhile (no keys, no Esc or Ctrl+C, a running turn's output and questions
      // not drawn). It runs beside the interface instead, and its answer follows this line as
      // soon as it comes.
      reply(app, "Checking for Tavik updates...");
      // Passing true makes take_outcome answer in the transcript even when there is no update or
      // the check fails.
      start_update_check(app, runtime, true);
      return;
    case K::Skip: {
      // The version to skip comes from the visible notice, not from the command, so without a
      // notice there is nothing to skip. Taking it also removes it from the app.
      std::optional<UpdateNotice> notice = app::take_update_notice(app);
      if (!notice) {
        reply(app, "No update notice is visible to skip. Run /update check first.");
        return;
      }
      auto preferences = load_preferences();
      if (!preferences) {
        reply(app, "Failed to load update settings: " + preferences.error().message());
        return;
      }
      preferences->skipped_version = notice->latest_version;
      // A skip replaces any earlier dismissal, so the version and time of that dismissal are
      // cleared in the same save.
      preferences->dismissed_version.reset();
      preferences->dismissed_at_ms.reset();
      if (Status st = save_preferences(*preferences); !st) {
        reply(app, "Failed to persist skipped update: " + st.error().message());
      } else {
        reply(app, "Skipped Tavik update " + notice->latest_version + ".");
      }
      return;
    }
    case K::Channel: {
      // Compared exactly, so "Stable" gets the usage text and nothing is loaded or saved.
      if (command.channel != "latest" && command.channel != "stable") {
        reply(app, std::string(commands::kUpdateUsage));
        return;
      }
      auto preferences = load_preferences();
      if (!preferences) {
        reply(app, "Failed to load update settings: " + preferences.error().message());
        return;
      }
      preferences->channel = command.channel;
      // Skips and dismissals made under the previous channel are dropped in the same save that
      // changes it, even when the channel named is the one already set.
      preferences->skipped_version.reset();
      preferences->dismissed_version.reset();
      preferences->dismissed_at_ms.reset();
      if (Status st = save_preferences(*preferences); !st) {
        reply(app, "Failed to save update channel: " + st.error().message());
      } else {
        reply(app, "Update channel set to " + command.channel + "; skipped/dismissed versions cleared.");
      }
      return;
    }
    case K::Auto: {
      auto preferences = load_preferences();
      if (!preferences) {
        reply(app, "Failed to load update settings: " + preferences.error().message());
        return;
      }
      using A = commands::UpdateCommand::AutoMode;
      // Asking for the status only reads: it reports the saved preference and the detected
      // installation source, then returns before anything is written.
      if (command.auto_mode == A::Status) {
        const update::DetectedInstallation installation = update::detect_install_location();
        reply(app, "Auto install updates: " + std::string(preferences->auto_install ? "on" : "off") +
                       ". installationSource: " +
                       std::string(update::installation_source_name(installation.installation_source)) +
                       "; autoInstallSupported: no; autoInstallSupport: " +
                       std::string(update::auto_install_support(installation.installation_source)) +
                       ". Background runner registration is explicit: run `tavik update service install` to "
                       "register the per-user scheduler. Package installation remains inactive until installer "
                       "support lands.");
        return;
      }
      // Status has returned above, so any mode other than On turns the setting off.
      preferences->auto_install = command.auto_mode == A::On;
      // Only the preference is stored here. The replies below depend on the value just saved, and
      // turning it on registers no background runner.
      if (Status st = save_preferences(*preferences); !st) {
        reply(app, "Failed to save auto install update setting: " + st.error().message());
      } else if (preferences->auto_install) {
        reply(app, "Auto install updates: on. Preference saved; background runner registration is explicit via "
                   "`tavik update service install`. Package installation remains inactive until installer support "
                   "lands.");
      } else {
        reply(app, "Auto install updates: off.");
      }
      return;
    }
  }
}

}  // namespace tavik::tui::runner
