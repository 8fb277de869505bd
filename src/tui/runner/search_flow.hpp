#pragma once
// The three search dialogs in the event loop: Ctrl+Shift+F (Global Search), Ctrl+Shift+P (Quick
// Open) and Ctrl+R (earlier prompts) open them; while one is open it takes every key; each pass
// starts the global search a settled query is due for and takes in the answer. One search runs at
// a time: starting a newer one aborts the older, which kills its rg, so typing never piles up
// processes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "term/input_event.hpp"
#include "term/terminal_setup.hpp"
#include "tui/app/app.hpp"
#include "tui/scan/global_search.hpp"

namespace tavik::tui::runner {

struct SearchRun {
  async::OneshotReceiver<scan::GlobalSearchResult> answer;
  async::AbortHandle abort;
  std::uint64_t generation = 0;
};

// Opens the dialog a shortcut names (the @-mention list closes). True when the key was taken.
bool open_search_by_shortcut(App& app, const term::KeyEvent& key, std::chrono::steady_clock::time_point now,
                             std::uint64_t now_ms);

// Routes a key to the open search dialog and carries out what it answers; the editor a file is
// opened in may take `terminal` until it exits. False when none is open.
bool search_dialog_key(App& app, const term::KeyEvent& key, const std::filesystem::path& cwd,
                       std::chrono::steady_clock::time_point now, std::uint16_t terminal_width,
                       term::TerminalSession* terminal = nullptr);

// Files the workspace scan found since Quick Open ranked its results join them without more
// typing, at most every quarter second while the scan goes on.
void sync_quick_open(App& app, const std::filesystem::path& cwd, std::chrono::steady_clock::time_point now,
                     std::uint16_t terminal_width);

// Inserts at the composer's cursor, with a space in front when the character before is not one.
void insert_into_composer(App& app, std::string_view text);

// One pass: start what is due, take in an answer, drop the run when the dialog closed.
void step_global_search(App& app, std::optional<SearchRun>& run, const std::filesystem::path& cwd,
                        const async::LoopHandle& runtime, std::chrono::steady_clock::time_point now);

}  // namespace tavik::tui::runner
