#include "tui/runner/search_flow.hpp"

#include <utility>

#include "platform/text/text.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/external_editor.hpp"
#include "tui/scan/global_search_dialog.hpp"

namespace tavik::tui::runner {
namespace {

async::Task<void> search_task(std::string query, std::filesystem::path cwd, std::uint64_t generation,
                              scan::RipgrepEnvironment env, async::OneshotSender<scan::GlobalSearchResult> reply) {
  scan::GlobalSearchResult result =
      co_await scan::run_global_search(std::move(query), std::move(cwd), generation, std::move(env));
  reply.send(std::move(result));
}

void stop(std::optional<SearchRun>& run) {
  if (run) run->abort.abort();
  run.reset();
}

std::filesystem::path editor_path(const std::filesystem::path& cwd, const std::string& path) {
  const std::filesystem::path p(path);
  return p.is_absolute() ? p : cwd / p;
}

// A graphical editor starts beside the interface; a terminal one (or "vi" when none is named)
// has the terminal until it exits. One that cannot start says so in the transcript.
void open_in_editor(App& app, const std::filesystem::path& path, std::optional<std::uint64_t> line,
                    term::TerminalSession* terminal) {
  if (Status opened = external_editor::open_file(path, terminal, line); !opened) {
    app::push_shown_error(app, opened.error().message());
  }
}

void global_search_key(App& app, const term::KeyEvent& key, const std::filesystem::path& cwd,
                       std::chrono::steady_clock::time_point now, term::TerminalSession* terminal) {
  scan::SearchDialogOutcome out = scan::handle_global_search_key(*app.global_search, key, cwd, now);
  if (out.kind == scan::SearchDialogOutcome::Kind::Stay) return;
  app.global_search.reset();
  if (out.kind == scan::SearchDialogOutcome::Kind::Insert) insert_into_composer(app, out.text);
  if (out.kind == scan::SearchDialogOutcome::Kind::Open)
    open_in_editor(app, editor_path(cwd, out.text), out.line, terminal);
}

void quick_open_key(App& app, const term::KeyEvent& key, const std::filesystem::path& cwd, std::uint16_t width,
                    term::TerminalSession* terminal) {
  scan::QuickOpenOutcome out = scan::handle_quick_open_key(*app.quick_open, key, app.file_index, cwd, width);
  if (out.kind == scan::QuickOpenOutcome::Kind::Stay) return;
  app.quick_open.reset();
  if (out.kind == scan::QuickOpenOutcome::Kind::Insert) insert_into_composer(app, out.text);
  if (out.kind == scan::QuickOpenOutcome::Kind::Open) open_in_editor(app, cwd / out.text, std::nullopt, terminal);
}

void history_search_key(App& app, const term::KeyEvent& key) {
  input::HistorySearchOutcome out = input::handle_history_search_key(*app.history_search, key);
  if (out.kind == input::HistorySearchOutcome::Kind::Stay) return;
  app.history_search.reset();
  if (out.kind == input::HistorySearchOutcome::Kind::Use) {
    // Only the text comes back: the earlier prompt's pastes are not restored, and the composer's
    // own pastes go with the text they belonged to, so a placeholder can never expand to them.
    app.composer.text = std::move(out.text);
    app.composer.cursor = app.composer.text.size();
    app.composer.pasted_contents.clear();
    app.prompt_history.end_browsing();
  }
}

}  // namespace

bool open_search_by_shortcut(App& app, const term::KeyEvent& key, std::chrono::steady_clock::time_point now,
                             std::uint64_t now_ms) {
  if (key.kind == term::KeyKind::Release || key.code != term::KeyCode::Char) return false;
  if (!key.has(term::mods::kControl)) return false;
  if (app.overlay_open()) return false;
  const bool shift = key.has(term::mods::kShift);
  const char32_t c = key.ch < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(key.ch))) : key.ch;
  if (shift && c == U'f') {
    app.global_search = scan::GlobalSearchDialog::open(now);
  } else if (shift && c == U'p') {
    app.quick_open.emplace();
  } else if (!shift && c == U'r') {
    app.history_search = input::HistorySearchDialog::open(app.prompt_history.entries, app.composer.text, now_ms);
  } else {
    return false;
  }
  // The pickers beside the composer close under the dialog; the slash picker comes back from the
  // composer's text once the dialog is gone.
  app.mention_picker.reset();
  app.slash_picker.reset();
  return true;
}

bool search_dialog_key(App& app, const term::KeyEvent& key, const std::filesystem::path& cwd,
                       std::chrono::steady_clock::time_point now, std::uint16_t terminal_width,
                       term::TerminalSession* terminal) {
  if (app.quick_open) {
    quick_open_key(app, key, cwd, terminal_width, terminal);
  } else if (app.global_search) {
    global_search_key(app, key, cwd, now, terminal);
  } else if (app.history_search) {
    history_search_key(app, key);
  } else {
    return false;
  }
  return true;
}

void sync_quick_open(App& app, const std::filesystem::path& cwd, std::chrono::steady_clock::time_point now,
                     std::uint16_t terminal_width) {
  // Ranked only on a query change, a query typed while the scan still runs would go on showing
  // "No matching files" for files the index has since found, until the next keystroke.
  static constexpr std::chrono::milliseconds kRerankDelay{250};
  if (!app.quick_open || text::is_blank(app.quick_open->query)) return;
  scan::QuickOpenDialog& d = *app.quick_open;
  if (d.ranked_index_size == app.file_index.size() || now - d.ranked_at < kRerankDelay) return;
  d.refresh_results(app.file_index, cwd, terminal_width);
  d.ranked_at = now;
}

void insert_into_composer(App& app, std::string_view piece) {
  std::string& text = app.composer.text;
  std::size_t cursor = input::normalized_cursor(text, app.composer.cursor);
  std::string insert(piece);
  if (cursor > 0 && !text::is_white_space(text::decode_at(text, text::prev_char_boundary(text, cursor)).scalar))
    insert.insert(0, 1, ' ');
  text.insert(cursor, insert);
  app.composer.cursor = cursor + insert.size();
}

void step_global_search(App& app, std::optional<SearchRun>& run, const std::filesystem::path& cwd,
                        const async::LoopHandle& runtime, std::chrono::steady_clock::time_point now) {
  if (!app.global_search) {
    stop(run);
    return;
  }
  scan::GlobalSearchDialog& dialog = *app.global_search;
  // A query change made the running search stale: it is stopped rather than left to finish.
  if (run && run->generation != dialog.generation) stop(run);
  if (auto query = dialog.take_due_search(now)) {
    stop(run);
    auto [sender, receiver] = async::oneshot<scan::GlobalSearchResult>();
    auto handle = runtime.spawn(search_task(std::move(*query), cwd, dialog.generation,
                                            scan::RipgrepEnvironment::from_process(), std::move(sender)));
    run = SearchRun{std::move(receiver), handle.abort_handle(), dialog.generation};
  }
  if (!run) return;
  if (auto answer = run->answer.try_recv()) {
    dialog.apply_results(std::move(*answer), cwd);
    run.reset();
  } else if (run->answer.is_closed()) {
    if (run->generation == dialog.generation) dialog.worker_gone();
    run.reset();
  }
}

}  // namespace tavik::tui::runner
