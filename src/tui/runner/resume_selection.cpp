#include "tui/runner/resume_selection.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/log/log.hpp"
#include "session/session_load.hpp"
#include "session/session_meta.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/runner/transcript_replay.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::resume_selection";

}  // namespace

std::string clipboard_sequence(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(text[i])) << 16) |
                            (std::uint32_t(std::uint8_t(text[i + 1])) << 8) | std::uint8_t(text[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < text.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(text[i])) << 16;
    if (i + 1 < text.size()) n |= std::uint32_t(std::uint8_t(text[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out + "\x07";
}

namespace {

// The caches keyed by the old entries go, and inline mode starts a new scrollback record below
// what is already on screen.
void reset_transcript(App& app) {
  state::reset(app.transcript);
  state::clear_segments(app.transcript.segments);
  app.async_launched_calls.clear();
  app.hidden_tool_calls.clear();
  cache::reset_render_cache(app.render_cache);
  ++app.transcript_clear_count;
  app::clear_queued_prompts(app);
  app.transcript_follow = true;
}

void switch_to(wiring::TuiEngineSession& session, std::string id) {
  session.session_id = std::move(id);
  ::setenv("TAVIK_SESSION_ID", session.session_id.c_str(), 1);
  if (session.permission_mode_cell) session.permission_mode_cell->rebind(session.session_id);
}

}  // namespace

void start_new_session(App& app, wiring::TuiEngineSession& session) {
  if (app.transcript.entries.empty() && app.transcript.segments.empty()) return;
  std::string id = session.registry->create_session(session.cwd, {}).session_id;
  session.registry->set_session_mode(id, "normal");
  if (auto st = session::write_session_mode(session.projects_dir, session.cwd, id, "normal"); !st) {
    log::warn(kTarget, "tavik: failed to persist initial session mode",
              {{"error", st.error().message()}, {"session_id", id}, {"mode", "normal"}});
  }
  switch_to(session, std::move(id));
  reset_transcript(app);
  app.inline_banner_requested = true;
  app.session_title.reset();
  log::info(kTarget, "tavik: started a new session", {{"session_id", session.session_id}});
}

bool resume_session(App& app, wiring::TuiEngineSession& session, std::string_view session_id) {
  auto loaded = session::load_session(*session.registry, session.projects_dir, session_id, session.cwd, {});
  if (!loaded) {
    app::push_system_message(app, protocol::SystemMessageLevel::Error,
                             "Failed to resume session: " + loaded.error().message);
    app.transcript_follow = true;
    return false;
  }
  switch_to(session, loaded->session_id);

  std::vector<session::TranscriptEntry> rows;
  if (auto stored = session.registry->transcript(session.session_id)) rows = tavik::session::to_entries(*stored);
  reset_transcript(app);
  // In inline mode the resumed conversation goes under the earlier one, headed by its banner.
  app.inline_banner_requested = true;
  app.session_title = loaded->title;
  const ReplayCounts counts = replay_transcript(app.transcript, std::move(rows));
  app.composer_placeholder.reset();
  app.transcript_follow = true;
  log::info(kTarget, "tavik: resumed session via /resume dialog",
            {{"session_id", session.session_id}, {"entries", std::to_string(counts.committed)}, {"cwd", session.cwd}});
  return true;
}

}  // namespace tavik::tui::runner
