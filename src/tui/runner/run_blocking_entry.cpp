#include "tui/runner/run_blocking_entry.hpp"

#include <cstdio>
#include <utility>

#include "config/project_settings.hpp"
#include "platform/log/log.hpp"
#include "term/terminal_setup.hpp"
#include "tui/runner/event_loop.hpp"
#include "tui/runner/transcript_replay.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::run_blocking_entry";

EffortLevel effort_from_launch(launch::EffortLevel e) {
  switch (e) {
    case launch::EffortLevel::Low:
      return EffortLevel::Low;
    case launch::EffortLevel::Medium:
      return EffortLevel::Medium;
    case launch::EffortLevel::High:
      return EffortLevel::High;
    case launch::EffortLevel::XHigh:
      return EffortLevel::XHigh;
  }
  return EffortLevel::None;
}

bool openai_style(const std::optional<std::string>& provider) {
  if (!provider) return false;
  std::string lower = *provider;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"openai", "codex", "gpt", "deepseek"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::optional<EffortLevel> parse_effort_level(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "low") return EffortLevel::Low;
  if (lower == "medium") return EffortLevel::Medium;
  if (lower == "high") return EffortLevel::High;
  if (lower == "xhigh") return EffortLevel::XHigh;
  return std::nullopt;
}

std::string resume_hint(std::string_view session_id, bool inline_mode) {
  return std::string(inline_mode ? "" : "\n") + "To resume this conversation:\n  tavik --resume " +
         std::string(session_id) + "\n\n";
}

App build_app(wiring::TuiEngineSession& session, bool inline_mode) {
  App app;
  app.started_at_ms = app::now_ms();
  app.cwd = session.cwd;
  app.inline_mode = inline_mode;
  app.model = session.model;
  app.provider = session.provider.value_or("");
  app.permission_mode_cell = session.permission_mode_cell;
  app.thinking_label = openai_style(session.provider);

  auto settings = config::project_settings::read_settings_json(session.cwd);
  if (!settings) {
    log::warn(kTarget, "failed to load persisted effort level", {{"error", settings.error().message()}});
  } else if (settings->is_object()) {
    auto it = settings->find("effortLevel");
    if (it != settings->end() && it->is_string()) {
      if (auto level = parse_effort_level(it->get<std::string>())) app.effort_level = *level;
    }
  }
  if (session.effort) app.effort_level = effort_from_launch(*session.effort);
  if (session.permission_mode) app::set_permission_mode(app, *session.permission_mode);

  if (!session.resumed_rows.empty()) {
    replay_transcript(app.transcript, std::move(session.resumed_rows));
    session.resumed_rows.clear();
    app.composer_placeholder.reset();
  }
  return app;
}

Status run_blocking_entry(wiring::TuiEngineSession session, async::LoopHandle runtime, RunnerOptions options) {
  auto terminal = term::setup_terminal(options.inline_mode, options.viewport_height);
  if (!terminal) return std::move(terminal).error();

  App app = build_app(session, options.inline_mode);

  LoopInputs inputs;
  inputs.terminal = &*terminal;
  inputs.app = &app;
  inputs.session = &session;
  inputs.runtime = runtime;
  inputs.inline_viewport = options.inline_mode;
  inputs.initial_prompt = std::move(session.initial_prompt);
  LoopExit exit = run_event_loop(std::move(inputs));

  if (options.inline_mode) {
    // What finished during the last frames still goes to the scrollback, then the live area is
    // cleared so the shell's prompt and the resume hint follow the conversation.
    if (auto st = terminal->terminal().clear(); !st) {
      log::debug("tavik::tui::terminal", "tavik-cli: failed to clear inline prompt before resume hint",
                 {{"err", st.error().message()}});
    }
  }
  term::restore_terminal(std::move(*terminal));
  write_stdout(resume_hint(session.session_id, options.inline_mode));
  if (exit.error) return std::move(*exit.error);
  return ok_status();
}

}  // namespace tavik::tui::runner
