#pragma once
// The real binary in a real terminal: a tmux server of its own (a private socket, so tests never
// touch the user's tmux or each other), one pane of a fixed size running a shell command, keys
// sent as a person types them, and the screen read back as text.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/shell_run.hpp"

namespace tavik::testing {

// How long a wait gives the program by default: generous, because a loaded machine (a parallel
// test run, a 2-core CI box) can take seconds to start the binary or draw a frame. A wait that
// succeeds returns as soon as the screen shows what it waits for.
inline constexpr std::chrono::milliseconds kPaneWait = std::chrono::seconds(45);

class TmuxPane {
 public:
  // Starts `command` (run by /bin/sh) in a detached session of `columns` x `rows`.
  TmuxPane(const std::string& command, int columns = 100, int rows = 30);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  static bool available();

  // tmux key names ("Enter", "C-c", "Down") or literal text. A key right after typed text waits
  // until 200 ms have passed since the text and the text shows on the screen (up to 3 s): a text
  // sent in one go reaches the program as fast as a paste would, and a key that arrives while the
  // program still collects that paste counts as part of it. Whatever follows an Escape waits
  // 150 ms: the program tells a lone Esc from the start of a key sequence by the pause after it,
  // and a key that comes within that pause makes the two one Alt-key, as it would for a person.
  // Where the test goes on at once after an Escape, it should also wait for what the Esc does.
  void keys(const std::vector<std::string>& keys);
  void type(const std::string& text);
  // Keys and text sent in one go, the way a terminal without bracketed paste delivers a paste.
  void burst(const std::vector<std::string>& keys);
  // Waits until an Esc sent last can no longer make a double press with the next key: other
  // keys between them do not end it.
  void wait_past_double_escape();
  // A bracketed paste of `text`.
  void paste(const std::string& text);
  // A bracketed paste of the file's bytes: for a paste too big for a command line.
  void paste_file(const std::filesystem::path& file);
  // Bytes written to the program as they are, e.g. a mouse report the terminal would send.
  void raw(const std::string& bytes);
  // The newest tmux paste buffer: what the program last put on the clipboard (OSC 52), once
  // `accept_clipboard` let tmux take it.
  void accept_clipboard();
  std::string clipboard() const;
  // Changes the window's size, as a person dragging the terminal's edge does.
  void resize(int columns, int rows);
  // Presses `key` and resizes the window in one tmux command: the program gets both at nearly the
  // same moment.
  void key_and_resize(const std::string& key, int columns, int rows);
  // No status line: the pane is the whole window, as a plain terminal would be.
  void hide_status_line();

  // The visible screen; with `history`, the scrollback above it too.
  std::string screen(bool history = false) const;
  // The visible screen with the colours and attributes of its cells as SGR escape sequences.
  std::string styled_screen() const;
  // Waits until the visible screen (with `history`, the scrollback too) satisfies `ok`; the last
  // look counts, so a screen that satisfies it just at the deadline is not missed.
  bool wait_until(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds timeout = kPaneWait,
                  bool history = false) const;
  // The same over the styled screen, for what only the cells' attributes tell.
  bool wait_until_styled(const std::function<bool(const std::string&)>& ok,
                         std::chrono::milliseconds timeout = kPaneWait) const;
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = kPaneWait, bool history = false) const;
  bool wait_gone(const std::string& needle, std::chrono::milliseconds timeout = kPaneWait) const;
  // A tmux command on this pane's own server (the one the program inside it talks to); its output.
  std::string server(const std::string& args) const { return tmux(args); }
  // A pane format value, e.g. "#{alternate_on}".
  std::string format(const std::string& fmt) const;
  // Waits until the format value satisfies `ok` (or equals `value`).
  bool wait_format(const std::string& fmt, const std::function<bool(const std::string&)>& ok,
                   std::chrono::milliseconds timeout = kPaneWait) const;
  bool wait_format(const std::string& fmt, const std::string& value,
                   std::chrono::milliseconds timeout = kPaneWait) const;

 private:
  std::string tmux(const std::string& args) const;
  // A key right after typed text waits for the text (see `keys`).
  void settle_typed_text();
  std::string socket_;
  // Anything sent right after an Esc waits a moment (see `keys`).
  void settle_escape();
  std::chrono::steady_clock::time_point last_typed_{};
  std::string last_text_;  // the end of the text typed last, until a key follows it
  std::chrono::steady_clock::time_point last_escape_{};
};

// How often `needle` stands in `haystack`, occurrences not overlapping.
std::size_t count_of(const std::string& haystack, const std::string& needle);

// Whether the first `needle` in a `styled_screen` begins in reverse video (the mark of a focused
// item), going by the escapes drawn right before it.
bool drawn_reversed(const std::string& styled, const std::string& needle);

// Whether the first `glyph` on the first row of a `styled_screen` whose text (escapes left out)
// holds `row_text` is drawn dim; none when no row holds it. The attributes are followed from the
// top of the screen, since an escape only states what changed since the cell before.
std::optional<bool> drawn_dim(const std::string& styled, const std::string& row_text, const std::string& glyph);

}  // namespace tavik::testing
