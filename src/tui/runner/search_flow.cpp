#include "tui/runner/search_flow.hpp"

#include <utility>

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

}  // namespace

bool open_search_by_shortcut(App& app, const term::KeyEvent& key, std::chrono::steady_clock::time_point now) {
  if (key.kind == term::KeyKind::Release || key.code != term::KeyCode::Char) return false;
  if (!key.has(term::mods::kControl) || !key.has(term::mods::kShift)) return false;
  if (app.overlay_open() || app.global_search) return false;
  const char32_t c = key.ch < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(key.ch))) : key.ch;
  if (c != U'f') return false;
  app.global_search = scan::GlobalSearchDialog::open(now);
  app.mention_picker.reset();
  return true;
}

void global_search_key(App& app, const term::KeyEvent& key, const std::filesystem::path& cwd,
                       std::chrono::steady_clock::time_point now) {
  scan::SearchDialogOutcome out = scan::handle_global_search_key(*app.global_search, key, cwd, now);
  switch (out.kind) {
    case scan::SearchDialogOutcome::Kind::Stay:
      return;
    case scan::SearchDialogOutcome::Kind::Insert: {
      std::string& text = app.composer.text;
      const std::size_t cursor = input::normalized_cursor(text, app.composer.cursor);
      text.insert(cursor, out.text);
      app.composer.cursor = cursor + out.text.size();
      [[fallthrough]];
    }
    case scan::SearchDialogOutcome::Kind::Close:
      app.global_search.reset();
      return;
  }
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
