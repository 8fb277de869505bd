#pragma once
// The process-wide record of the terminal modes tavik switched on, the commands that switch them,
// and the crash restore that gives the terminal back when the process dies.
//
// Every surface that changes a mode (set-up and restoration, the Agent View, the inline pager,
// the event loop's overlay) goes through these functions, so the record is always true. Each
// flag is cleared by an atomic exchange: a mode is undone at most once however many undo paths
// run (restoration, the crash hook, exit), even when they race on different threads.
//
// The alternate screen is shared through a holder count: entered when the count goes from 0 to
// 1, left when it returns to 0.
//
// The crash hook (installed once per process by the first set-up) restores the terminal on
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT (then the previous handler runs, or the default
// action), on SIGTERM, SIGINT, SIGHUP and SIGQUIT when their action was the default (then the
// default action: the process ends as the signal asked), on an exception that escapes
// (`std::terminate`), and at `exit`. The handler is async-signal-safe: it only reads atomics,
// formats into a stack buffer, write(2)s the bytes and tcsetattr(3)s the saved attributes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "term/backend.hpp"

namespace tavik::term {

// The bytes of the terminal commands tavik writes.
namespace seq {
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kEnableBracketedPaste = "\x1b[?2004h";
inline constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";
// Button press and release, motion while a button is held, extended (SGR) coordinates.
inline constexpr std::string_view kEnableMouseSelection = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
inline constexpr std::string_view kDisableMouseSelection = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kEnableFocusChange = "\x1b[?1004h";
inline constexpr std::string_view kDisableFocusChange = "\x1b[?1004l";
inline constexpr std::string_view kPopKeyboardFlags = "\x1b[<1u";
inline constexpr std::string_view kClearTitle = "\x1b]0;\x07";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kClearLine = "\x1b[2K";
inline constexpr std::string_view kClearBelow = "\x1b[J";
}  // namespace seq

// Keyboard enhancement flags pushed at set-up: disambiguate escape codes (Shift+Enter, Ctrl+I
// and Tab, Esc are told apart), report event types (repeat and release) and report alternate
// keys (Ctrl+Shift+o arrives as "O").
inline constexpr std::uint32_t kKeyboardEnhancementFlags = 1 | 2 | 4;

// "CSI > flags u"
std::string push_keyboard_flags_sequence(std::uint32_t flags);
// "CSI {n} A", "CSI {n} B", "CSI {col} G" (columns counted from 1).
std::string cursor_up_sequence(std::uint16_t n);
std::string cursor_down_sequence(std::uint16_t n);
std::string cursor_column_sequence(std::uint16_t column_from_one);
// The window title; `title` must already be sanitized.
std::string set_title_sequence(std::string_view title);

// The two mouse-selection commands: write their bytes (and flush) and return the writer's error.
Status enable_mouse_selection(Backend& out);
Status disable_mouse_selection(Backend& out);

namespace terminal_modes {

// Raw input on the terminal `fd`: no echo, no line editing, no signals from keys (Ctrl+C
// arrives as a key), no input or output translation (the kit writes "\r\n" itself), reads
// return every byte. The attributes before are saved once per raw period and put back by
// `disable_raw_mode` and by the crash restore.
Status enable_raw_mode(int fd);
Status disable_raw_mode();  // only when the flag was set
bool raw_mode();

// Adds a holder; the first enters the alternate screen. On failure the holder is taken back.
Status acquire_alternate_screen(Backend& out);
// Takes a holder away (never below zero); the last one leaves the alternate screen.
Status release_alternate_screen(Backend& out);
std::uint32_t alternate_screen_holders();

Status enable_bracketed_paste(Backend& out);
Status disable_bracketed_paste(Backend& out);  // only when the flag was set
bool bracketed_paste();

Status enable_mouse(Backend& out);
Status disable_mouse(Backend& out);  // only when the flag was set
bool mouse();

// Pushes `flags`; the flag is recorded only when the write succeeded.
Status push_keyboard_enhancement(Backend& out, std::uint32_t flags = kKeyboardEnhancementFlags);
Status pop_keyboard_enhancement(Backend& out);  // only when the flag was set
bool keyboard_enhancement();

// The inline viewport the crash restore clears: its height (0: none) and, when the terminal
// object knows it, its top row on the screen (0-based; -1: unknown, then the cursor is taken to
// be on the viewport's last row).
void set_inline_viewport(std::uint16_t height, std::int32_t top = -1);
void set_inline_viewport_top(std::int32_t top);
std::uint16_t inline_viewport_height();

// Where the inline viewport is at the moment of a crash, asked of the object that moves it (the
// terminal object): the probe fills its top row and height and returns true. It must only read
// plain members (it runs in a signal handler). Cleared (nullptr) before that object goes away;
// without a probe the values given to `set_inline_viewport` are used.
using InlineViewportProbe = bool (*)(const void* context, std::uint16_t* top, std::uint16_t* height);
void set_inline_viewport_probe(InlineViewportProbe probe, const void* context);

// The descriptor the crash restore writes to (standard output unless set).
void set_output_fd(int fd);

// Installs the crash hook once per process (later calls do nothing).
void install_crash_hook();

// What the crash hook does, callable from anywhere (async-signal-safe): pops the keyboard
// flags, switches mouse reporting and bracketed paste off, leaves the alternate screen whatever
// the holder count, clears the inline viewport, shows the cursor, and leaves raw mode. Only
// modes still recorded as on are undone.
void restore_after_crash();

}  // namespace terminal_modes
}  // namespace tavik::term
