#pragma once
// Per-frame terminal output decisions: whether to bracket a frame in a synchronized update, the
// window title, and how many entries an inline repaint after a width change may replay.
//
// Environment values are handed in by the caller (read at the edge), so these stay pure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::tui::screen::terminal_output {

// Looks up one environment variable; nullopt when unset. A value that is not valid UTF-8 counts
// as unset for the rules that read it.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment as an EnvLookup, for the event loop to hand down.
std::optional<std::string> process_environment(std::string_view name);

// Whether this frame brackets its output in "\x1b[?2026h" … "\x1b[?2026l": forced off or on by
// TAVIK_DISABLE_SYNC_OUTPUT / TAVIK_FORCE_SYNC_OUTPUT, off inside tmux, on in terminals known
// to support it.
bool synchronized_output_enabled(const EnvLookup& env);

// A title safe to write into an OSC string: trimmed, escape sequences and control characters
// dropped, at most 120 characters. Empty means "write no title".
std::string sanitize_title(std::string_view raw);

// The window title for this frame: the session title (or "tavik"), prefixed while a turn runs
// or a permission request waits with a progress mark ("=" running, "?" waiting).
std::string compose_title(const std::optional<std::string>& session_title, bool turn_running, bool permission_pending,
                          std::uint64_t elapsed_ms);

// TAVIK_INLINE_RESIZE_REPAINT_MAX_ROWS: an unsigned decimal with an optional leading "+";
// anything else (unset, empty, a sign alone, other characters, overflow) gives 500.
std::uint64_t repaint_max_rows(const std::optional<std::string>& value);

}  // namespace tavik::tui::screen::terminal_output
