#include "term/terminal_setup.hpp"

#include <cstdlib>
#include <string>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "term/sanitize.hpp"
#include "term/terminal_restore.hpp"
#include "platform/base/environment.hpp"

namespace tavik::term {

bool env_flag_truthy(const char* value) {
  if (value == nullptr) return false;
  std::string_view raw(value);
  if (!text::is_valid_utf8(raw)) return false;
  std::string v(text::trim(raw));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool terminal_title_disabled_by_environment() {
  const std::optional<std::string> disabled = env::get("TAVIK_DISABLE_TERMINAL_TITLE");
  const std::optional<std::string> legacy = env::get("KESHRO_DISABLE_TERMINAL_TITLE");
  return env_flag_truthy(disabled ? disabled->c_str() : nullptr) || env_flag_truthy(legacy ? legacy->c_str() : nullptr);
}

TerminalSession::TerminalSession(TerminalSession&& o) noexcept
    : console_(std::move(o.console_)),
      terminal_(std::move(o.terminal_)),
      current_title_(std::move(o.current_title_)),
      title_disabled_(o.title_disabled_),
      owns_raw_mode_(o.owns_raw_mode_),
      owns_alternate_screen_(o.owns_alternate_screen_),
      owns_bracketed_paste_(o.owns_bracketed_paste_),
      owns_mouse_selection_(o.owns_mouse_selection_),
      owns_keyboard_enhancement_(o.owns_keyboard_enhancement_),
      fullscreen_(o.fullscreen_),
      restored_(o.restored_) {
  o.restored_ = true;  // the moved-from husk has nothing left to give back
}

TerminalSession::~TerminalSession() {
  if (!restored_) restore();
}

Status TerminalSession::set_title(std::string_view title) {
  if (title_disabled_) return ok_status();
  std::string clean = sanitize(title, SanitizeMode::SingleLine);
  if (clean.empty()) return ok_status();
  if (current_title_ && *current_title_ == clean) return ok_status();
  if (auto st = console_->write(set_title_sequence(clean)); !st) return st;
  if (auto st = console_->flush(); !st) return st;
  current_title_ = std::move(clean);
  return ok_status();
}

void TerminalSession::restore() {
  restored_ = true;
  if (!console_) return;
  Console& out = *console_;
  if (!title_disabled_ && current_title_) {
    current_title_.reset();
    // A failure here cannot be shown anywhere useful; the remaining steps matter more.
    Status st = out.write(seq::kClearTitle);
    if (st) st = out.flush();
    if (!st) {
      log::debug("tavik::tui::terminal", "tavik-cli: failed to clear terminal title", {{"err", st.error().message()}});
    }
  }
  if (owns_keyboard_enhancement_) (void)terminal_modes::pop_keyboard_enhancement(out);
  if (owns_mouse_selection_) (void)terminal_modes::disable_mouse(out);
  if (owns_bracketed_paste_) (void)terminal_modes::disable_bracketed_paste(out);
  if (owns_alternate_screen_) {
    (void)terminal_modes::release_alternate_screen(out);
  } else {
    terminal_modes::set_inline_viewport_probe(nullptr, nullptr);
    terminal_modes::set_inline_viewport(0);
    if (terminal_ && terminal_->viewport().is_inline()) {
      // Below the viewport: the cursor rests where the last frame put it (on the composer's row,
      // above the footer), and the shell's prompt written there would overwrite the frame the
      // area is left with.
      Rect area = terminal_->viewport_area();
      if (area.height > 0) {
        std::string move = "\x1b[" + std::to_string(area.bottom()) + ";1H\r\n";
        (void)out.write(move);
        (void)out.flush();
      }
    }
  }
  if (owns_raw_mode_) (void)terminal_modes::disable_raw_mode();
  terminal_.reset();  // shows the cursor again when it was hidden
  (void)out.flush();
}

void restore_terminal(TerminalSession&& session) {
  TerminalSession owned(std::move(session));
  owned.restore();
}

Result<TerminalSession> setup_terminal(bool inline_mode, std::uint16_t viewport_height, TerminalSetupOptions options) {
  terminal_modes::set_output_fd(options.out_fd);
  terminal_modes::install_crash_hook();

  auto console = Console::open(options.in_fd, options.out_fd, options.input);
  if (!console) return std::move(console).error();

  TerminalSession s;
  s.console_ = std::move(*console);
  s.fullscreen_ = !inline_mode;
  // Until the session is handed over, a failing step gives back what the earlier ones took:
  // the caller receives no session to restore.
  auto fail = [&s](Error e) -> Result<TerminalSession> {
    s.restore();
    return e;
  };

  if (auto st = terminal_modes::enable_raw_mode(s.console_->input_fd()); !st) {
    return fail(std::move(st).error());
  }
  s.owns_raw_mode_ = true;

  if (!inline_mode) {
    if (auto st = terminal_modes::acquire_alternate_screen(*s.console_); !st) {
      return fail(std::move(st).error());
    }
    s.owns_alternate_screen_ = true;
  }

  if (auto st = terminal_modes::enable_bracketed_paste(*s.console_); !st) {
    return fail(std::move(st).error());
  }
  s.owns_bracketed_paste_ = true;

  if (!inline_mode) {
    if (auto st = terminal_modes::enable_mouse(*s.console_); !st) {
      return fail(std::move(st).error());
    }
    s.owns_mouse_selection_ = true;
  }

  // A terminal that does not know the protocol ignores the push; only a failed write is an
  // error, and even then the interface works with legacy keys.
  if (auto st = terminal_modes::push_keyboard_enhancement(*s.console_); !st) {
    log::debug("tavik::tui::terminal", "kitty keyboard protocol push failed", {{"err", st.error().message()}});
  } else {
    s.owns_keyboard_enhancement_ = true;
  }

  if (inline_mode) {
    terminal_modes::set_inline_viewport(viewport_height);
    auto t = Terminal::create(*s.console_, Viewport::inline_rows(viewport_height));
    if (!t) return fail(std::move(t).error());
    s.terminal_ = std::make_unique<Terminal>(std::move(*t));
    terminal_modes::set_inline_viewport(s.terminal_->viewport_area().height, s.terminal_->viewport_area().y);
    // The viewport moves as lines are committed above it and as it is resized; a crash clears
    // it where it is then.
    terminal_modes::set_inline_viewport_probe(
        [](const void* context, std::uint16_t* top, std::uint16_t* height) {
          Rect area = static_cast<const Terminal*>(context)->viewport_area();
          *top = area.y;
          *height = area.height;
          return true;
        },
        s.terminal_.get());
  } else {
    auto t = Terminal::create(*s.console_, Viewport::fullscreen());
    if (!t) return fail(std::move(t).error());
    s.terminal_ = std::make_unique<Terminal>(std::move(*t));
    if (auto st = s.terminal_->clear(); !st) return fail(std::move(st).error());
  }

  s.title_disabled_ = terminal_title_disabled_by_environment();
  return Result<TerminalSession>(std::move(s));
}

}  // namespace tavik::term
