#pragma once
// The Global Search dialog in the event loop: Ctrl+Shift+F opens it, its keys edit the query and
// move through the hits, and each pass starts the search a settled query is due for and takes in
// the answer. One search runs at a time: starting a newer one aborts the older, which kills its
// rg, so typing never piles up processes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "term/input_event.hpp"
#include "tui/app/app.hpp"
#include "tui/scan/global_search.hpp"

namespace tavik::tui::runner {

struct SearchRun {
  async::OneshotReceiver<scan::GlobalSearchResult> answer;
  async::AbortHandle abort;
  std::uint64_t generation = 0;
};

// Ctrl+Shift+F opens the dialog (the @-mention list closes). True when the key was taken.
bool open_search_by_shortcut(App& app, const term::KeyEvent& key, std::chrono::steady_clock::time_point now);

// The open dialog's keys; Tab and Shift+Tab put the chosen hit into the composer and close it.
void global_search_key(App& app, const term::KeyEvent& key, const std::filesystem::path& cwd,
                       std::chrono::steady_clock::time_point now);

// One pass: start what is due, take in an answer, drop the run when the dialog closed.
void step_global_search(App& app, std::optional<SearchRun>& run, const std::filesystem::path& cwd,
                        const async::LoopHandle& runtime, std::chrono::steady_clock::time_point now);

}  // namespace tavik::tui::runner
