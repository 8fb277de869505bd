#pragma once
// The interface's side of the workspace scan and the @-mention picker:
//   - `drain_file_list` merges what the scan sent into the file index, a bounded amount per call
//     so a huge repository never freezes a frame;
//   - `sync_mention_picker` keeps the picker in step with the @-word under the cursor (opens it
//     at once, refreshes it 50 ms after the word last changed, seeds a typed directory once);
//   - `mention_picker_key` gives the picker its keys and applies an accepted path to the composer;
//   - `render_mention_popup` draws the " @ mentions " list next to the composer.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/async/runtime.hpp"
#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "tui/app/app.hpp"
#include "tui/screen/palette.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::runner {

// The scan's channel, made once per start of the interface and kept across views.
struct FileScanChannel {
  scan::ScanSender sender;
  scan::ScanReceiver receiver;
};

// Takes waiting scan updates: at most 8 messages, and none more once 4096 paths were merged.
void drain_file_list(App& app, scan::ScanReceiver& receiver);

// Why an open picker may be empty, from the scan's state (the renderer's words).
std::uint8_t mention_empty_kind(const App& app, std::string_view query, bool no_candidates);

// `seeded`: the directory prefixes already seeded during this run of the loop.
void sync_mention_picker(App& app, const std::filesystem::path& cwd, FileScanChannel* scan,
                         const async::LoopHandle& runtime, std::set<std::string>& seeded,
                         std::chrono::steady_clock::time_point now);

// Whether the picker took the key (an accepted path is already in the composer).
bool mention_picker_key(App& app, const term::KeyEvent& key);

// The picker waits to refresh its rows: the loop should come back within 50 ms.
bool mention_refresh_pending(const App& app);

// Rows the popup wants (its candidates, or one for the empty-list line), 0 when closed.
std::uint16_t mention_popup_rows(const App& app);

// Draws the popup above the composer (below when there is more room there), inside `frame`.
void render_mention_popup(term::Buffer& buf, term::Rect composer, term::Rect frame, const App& app,
                          const screen::Palette& palette);

}  // namespace tavik::tui::runner
