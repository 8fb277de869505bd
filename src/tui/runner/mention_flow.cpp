#include "tui/runner/mention_flow.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

#include "platform/log/log.hpp"
#include "term/block.hpp"
#include "tui/runner/picker_popup.hpp"
#include "tui/scan/scan_tasks.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kDrainTarget = "tavik::tui::runner::render::updates";
constexpr std::string_view kPickerTarget = "tavik::tui::at_mention_picker";
constexpr std::chrono::milliseconds kRefreshDelay{50};

bool has_separator(std::string_view q) { return q.find('/') != q.npos; }

void set_status(App& app, FileScanStatus status, std::string detail) {
  if (app.file_scan_status == FileScanStatus::Complete) return;
  app.file_scan_status = status;
  app.file_scan_detail = std::move(detail);
}

void recompute(App& app, const std::filesystem::path& cwd, std::chrono::steady_clock::time_point now) {
  scan::MentionPicker& picker = *app.mention_picker;
  picker.index_size = app.file_index.size();
  picker.loaded_at = now;
  auto candidates = scan::mention_candidates(cwd, app.file_index, picker.query);
  picker.empty_kind = mention_empty_kind(app, picker.query, candidates.empty());
  // A refresh keeps the highlight on the entry it was on while that entry is still listed (the
  // first row otherwise), so the list does not jump under the user's arrow keys.
  picker.select.apply(screen::select_action::Reset<std::string>{scan::kMentionPickerRows,
                                                                scan::candidates_to_options(candidates), std::nullopt});
  picker.loaded = true;
}

// A directory typed into the mention is listed ahead of the full scan, once per run.
void seed_typed_directory(const App& app, const std::filesystem::path& cwd, const scan::ScanSender* sender,
                          const async::LoopHandle& runtime, std::set<std::string>& seeded, std::string_view query) {
  if (!sender || !has_separator(query)) return;
  auto split = scan::split_local_query(query);
  if (!split || split->dir.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(cwd / split->dir, ec)) return;
  std::string key = split->dir + "/" + split->name_prefix;
  if (!seeded.insert(std::move(key)).second) return;
  (void)app;
  (void)runtime.spawn(scan::prefix_seed(cwd, split->dir, split->name_prefix, *sender));
}

}  // namespace

void drain_file_list(App& app, scan::ScanReceiver& receiver) {
  std::size_t updates = 0;
  std::size_t paths = 0;
  while (true) {
    if (updates >= 8 || paths > 4095) {
      log::debug(kDrainTarget, "drain_file_list: per-frame budget reached",
                 {{"updates_drained", std::to_string(updates)}, {"paths_drained", std::to_string(paths)}});
      return;
    }
    std::optional<scan::FileScanUpdate> update = receiver.try_recv();
    if (!update) return;
    ++updates;
    std::visit(
        [&](auto& u) {
          using T = std::decay_t<decltype(u)>;
          if constexpr (std::is_same_v<T, scan::RootSeed>) {
            log::debug(
                kDrainTarget, "drain_file_list: merging root seed",
                {{"directories", std::to_string(u.directories.size())}, {"files", std::to_string(u.files.size())}});
            paths += u.directories.size() + u.files.size();
            app.file_index.add_entries(std::move(u.directories), true);
            app.file_index.apply_batch(std::move(u.files));
          } else if constexpr (std::is_same_v<T, scan::TrackedFiles> || std::is_same_v<T, scan::UntrackedFiles> ||
                               std::is_same_v<T, scan::PrefixScanFiles>) {
            const char* what = std::is_same_v<T, scan::TrackedFiles>     ? "drain_file_list: merging tracked files"
                               : std::is_same_v<T, scan::UntrackedFiles> ? "drain_file_list: merging untracked files"
                                                                         : "drain_file_list: merging prefix scan files";
            log::debug(kDrainTarget, what, {{"count", std::to_string(u.paths.size())}});
            paths += u.paths.size();
            app.file_index.apply_batch(std::move(u.paths));
          } else if constexpr (std::is_same_v<T, scan::ScanComplete>) {
            log::debug(kDrainTarget, "drain_file_list: scanner complete");
            app.file_scan_status = FileScanStatus::Complete;
            app.file_scan_detail.clear();
          } else if constexpr (std::is_same_v<T, scan::ScanFailed>) {
            log::debug(kDrainTarget, "drain_file_list: scanner failed", {{"reason", u.message}});
            set_status(app, FileScanStatus::Failed, std::move(u.message));
          } else {
            static_assert(std::is_same_v<T, scan::ScanTimedOut>);
            log::debug(kDrainTarget, "drain_file_list: scanner timed out", {{"phase", u.phase}});
            set_status(app, FileScanStatus::TimedOut, std::move(u.phase));
          }
        },
        *update);
  }
}

std::uint8_t mention_empty_kind(const App& app, std::string_view query, bool no_candidates) {
  if (!no_candidates || query.empty() || app.file_index.size() != 0 || has_separator(query)) return 1;
  switch (app.file_scan_status) {
    case FileScanStatus::Scanning:
      return 0;
    case FileScanStatus::Complete:
      return 1;
    case FileScanStatus::Failed:
    case FileScanStatus::TimedOut:
      return 2;
  }
  return 1;
}

void sync_mention_picker(App& app, const std::filesystem::path& cwd, FileScanChannel* scan,
                         const async::LoopHandle& runtime, std::set<std::string>& seeded,
                         std::chrono::steady_clock::time_point now) {
  const std::string& text = app.composer.text;
  const std::size_t cursor = input::normalized_cursor(text, app.composer.cursor);
  std::optional<scan::MentionToken> token;
  // Dialogs and a recalled history entry leave no picker open (the slash step closed it and
  // skips this one).
  if (!app.overlay_open()) token = scan::find_mention_at_cursor(text, cursor);
  // A typed directory is listed ahead of the full scan whether or not a list shows below.
  if (token) seed_typed_directory(app, cwd, scan ? &scan->sender : nullptr, runtime, seeded, token->query);
  // No list in a shell command: "@" is the shell's own text there ("npm i @scope/pkg"), and an open
  // list would take the Enter that runs the command and put a file's path in place of the word.
  if (app.composer.mode != input::kPromptMode) token.reset();
  if (!token) {
    app.mention_picker.reset();
    app.mention_dismissed_at.reset();
    return;
  }
  // A list Esc closed stays closed while its word stands: opened again on the next pass, it would
  // take the Enter that sends the prompt, and a prompt with an "@" word under the cursor could
  // never be sent as typed.
  if (app.mention_dismissed_at) {
    if (*app.mention_dismissed_at == token->anchor) return;
    app.mention_dismissed_at.reset();
  }
  if (has_separator(token->query)) {
    log::debug(kPickerTarget, "@ mention: sync local-only query", {{"cwd", cwd.string()}, {"query", token->query}});
  }
  if (!app.mention_picker) {
    app.mention_picker.emplace();
    app.mention_picker->query = token->query;
    app.mention_picker->anchor = token->anchor;
    app.mention_picker->query_changed_at = now;
    recompute(app, cwd, now);
    return;
  }
  scan::MentionPicker& picker = *app.mention_picker;
  if (picker.query != token->query) {
    picker.query = token->query;
    picker.anchor = token->anchor;
    picker.query_changed_at = now;
    picker.loaded = false;
  }
  const bool waited = now - picker.query_changed_at >= kRefreshDelay;
  if (!picker.select.options().empty()) {
    if (!picker.loaded && waited) recompute(app, cwd, now);
  } else if (picker.loaded) {
    if (app.file_index.size() != 0 || mention_empty_kind(app, picker.query, true) != picker.empty_kind)
      recompute(app, cwd, now);
  } else if (waited) {
    recompute(app, cwd, now);
  }
}

bool mention_refresh_pending(const App& app) {
  const auto& p = app.mention_picker;
  return p && (!p->loaded || p->select.options().empty());
}

bool mention_picker_key(App& app, const term::KeyEvent& key) {
  if (!app.mention_picker) return false;
  scan::MentionKeyOutcome out = scan::handle_mention_key(app.mention_picker, key);
  switch (out.kind) {
    case scan::MentionKeyKind::NotHandled:
      return false;
    case scan::MentionKeyKind::Handled:
      return true;
    case scan::MentionKeyKind::Closed:
      // Esc (or accepting an empty list) leaves this word alone until it is gone.
      if (auto token = scan::find_mention_at_cursor(app.composer.text,
                                                    input::normalized_cursor(app.composer.text, app.composer.cursor)))
        app.mention_dismissed_at = token->anchor;
      return true;
    case scan::MentionKeyKind::AcceptedEnter:
    case scan::MentionKeyKind::AcceptedTab: {
      std::string& text = app.composer.text;
      const std::size_t cursor = input::normalized_cursor(text, app.composer.cursor);
      const std::size_t start = std::min(out.start, cursor);
      text.replace(start, cursor - start, out.text);
      app.composer.cursor = start + out.text.size();
      return true;
    }
  }
  return false;
}

std::uint16_t mention_popup_rows(const App& app) {
  if (!app.mention_picker) return 0;
  const auto& s = app.mention_picker->select;
  if (s.options().empty()) return app.mention_picker->loaded ? 1 : 0;
  return static_cast<std::uint16_t>(s.visible_options().size());
}

void render_mention_popup(term::Buffer& buf, term::Rect a, term::Rect b, const App& app, const screen::Palette& p) {
  using screen::Role;
  const auto box = draw_picker_box(buf, a, b, mention_popup_rows(app), " @ mentions ", p);
  if (!box) return;
  const term::Rect inner = *box;
  const auto rows = scan::picker::rebuild_candidates(app.mention_picker);
  if (!rows) return;
  std::vector<PickerPopupRow> drawn;
  drawn.reserve(rows->size());
  for (const auto& r : *rows) drawn.push_back({r.text, {}, r.selected, r.selectable});
  draw_picker_rows(buf, inner, drawn, p, false);
}

}  // namespace tavik::tui::runner
