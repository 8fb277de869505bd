#pragma once
// Taking the console over for a full-screen or inline interface, and giving it back.
//
// `setup_terminal` switches on raw input, the alternate screen (full screen only), bracketed
// paste, mouse selection reporting (full screen only) and keyboard enhancement, and creates the
// terminal object frames are drawn on. `restore_terminal` undoes what its session switched on
// that is still recorded as on (terminal_restore.hpp keeps the record); a session that is
// destroyed without it (an exception unwinding) restores itself. The first set-up installs the
// crash hook, so a crash or a fatal signal gives the terminal back too.
//
// Every interactive surface (start-up dialogs, onboarding, the runner) uses this pair.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "term/console.hpp"
#include "term/terminal.hpp"

namespace tavik::term {

struct TerminalSetupOptions {
  int in_fd = 0;
  int out_fd = 1;
  InputReaderOptions input{};
};

class TerminalSession {
 public:
  TerminalSession(TerminalSession&&) noexcept;
  TerminalSession& operator=(TerminalSession&&) = delete;
  TerminalSession(const TerminalSession&) = delete;
  ~TerminalSession();

  Terminal& terminal() { return *terminal_; }
  Console& console() { return *console_; }

  // Sets the window title (sanitized; an empty result is not written), unless titles are
  // disabled. An unchanged title writes nothing.
  Status set_title(std::string_view title);
  const std::optional<std::string>& current_title() const { return current_title_; }
  bool title_disabled() const { return title_disabled_; }

  bool owns_raw_mode() const { return owns_raw_mode_; }
  bool owns_alternate_screen() const { return owns_alternate_screen_; }
  bool owns_bracketed_paste() const { return owns_bracketed_paste_; }
  bool owns_mouse_selection() const { return owns_mouse_selection_; }
  bool owns_keyboard_enhancement() const { return owns_keyboard_enhancement_; }
  bool fullscreen() const { return fullscreen_; }

 private:
  friend Result<TerminalSession> setup_terminal(bool, std::uint16_t, TerminalSetupOptions);
  friend void restore_terminal(TerminalSession&&);
  TerminalSession() = default;
  void restore();

  std::unique_ptr<Console> console_;
  std::unique_ptr<Terminal> terminal_;  // on the heap: the crash probe holds its address
  std::optional<std::string> current_title_;
  bool title_disabled_ = false;
  bool owns_raw_mode_ = false;
  bool owns_alternate_screen_ = false;
  bool owns_bracketed_paste_ = false;
  bool owns_mouse_selection_ = false;
  bool owns_keyboard_enhancement_ = false;
  bool fullscreen_ = false;
  bool restored_ = false;
};

// `inline_mode`: an inline viewport of `viewport_height` rows at the cursor; otherwise the full
// alternate screen. Returns the first failing step's error; the modes switched on before it
// are switched off again.
Result<TerminalSession> setup_terminal(bool inline_mode, std::uint16_t viewport_height,
                                       TerminalSetupOptions options = {});

// Restores what the session switched on; never fails (errors are ignored, every step runs).
// In inline mode the viewport is left as drawn and the cursor put on the row below it, so the
// shell's prompt follows the interface instead of overwriting it.
void restore_terminal(TerminalSession&& session);

// True when the variable's value, trimmed and ASCII lower-cased, is "1", "on", "yes" or
// "true" (a value that is not valid UTF-8 counts as unset).
bool env_flag_truthy(const char* value);
// Titles are disabled by TAVIK_DISABLE_TERMINAL_TITLE, else by KESHRO_DISABLE_TERMINAL_TITLE.
bool terminal_title_disabled_by_environment();

}  // namespace tavik::term
