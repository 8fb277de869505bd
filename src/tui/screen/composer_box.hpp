#pragma once
// The composer box: the bordered frame around the prompt editor with its title (a working
// spinner with the turn's elapsed time and tokens, or the "bash" / "help" mode label), an
// optional notification and badge on the top border, the prompt glyph, the text, the argument
// hint of a bare slash command and the mouse selection inside the box.
//
// The editable text itself is drawn by the composer's own renderer (`PromptTextRenderer`), which
// also says where the cursor stands; the box records the text area for mouse hit-testing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "tui/screen/overlays.hpp"
#include "tui/screen/palette.hpp"
#include "tui/screen/scroll.hpp"

namespace tavik::tui::screen {

struct Notification {
  std::string key;
  std::string text;
  std::int16_t priority = 0;
  std::uint8_t level = 0;  // 0 info, 1 success, higher: warning
};

struct RetryStatus {
  std::uint32_t attempt = 0;
  std::uint32_t limit = 0;
  std::string error;  // the failure being retried; may be empty
};

struct ComposerBoxState {
  std::string_view text;
  std::size_t cursor = 0;      // byte offset into text
  std::string_view mode_text;  // "bash" switches to bash mode
  bool help = false;
  bool turn_in_flight = false;
  std::string_view spinner_verb = "Working";
  std::optional<RetryStatus> retry;
  std::uint32_t turn_tokens = 0;
  std::vector<Notification> notifications;
  Overlays overlays;
  bool notifications_held = false;  // the further overlay flag that holds notifications back
  // The argument hint of the slash command the text names, when it has one.
  std::optional<std::string> argument_hint;
};

struct ComposerBadge {
  std::string text;
  term::Color background;
};

// Draws the composer text in `area`; returns the cursor cell when the cursor is visible.
using PromptTextRenderer = std::function<std::optional<term::Position>(term::Buffer&, term::Rect area,
                                                                       std::string_view text, std::size_t cursor)>;

struct ComposerBoxResult {
  term::Rect text_area;  // recorded by the caller as the composer area for mouse handling
  std::optional<term::Position> cursor;
  std::optional<std::string> copied;  // a finished selection's text, to send to the clipboard
};

// A composer line is a shell command when the composer is in bash mode or its text begins with
// "!" (a pasted block that holds a line break keeps its "!" and stays in prompt mode). The box's
// title and glyph and what Enter does both ask this, so what the box shows is what Enter runs.
bool is_shell_line(std::string_view text, std::string_view mode_text);

// Twelve frames of 80 ms each.
std::string_view spinner_frame(std::uint64_t elapsed_ms);

// The title while a turn runs: spinner, verb, retry, duration (from 1 s on) and tokens. A retry's
// failure goes beside its count, cut with "…" so that the whole title fits in `width` columns.
std::string busy_title(std::string_view verb, const std::optional<RetryStatus>& retry, std::uint32_t tokens,
                       std::uint64_t elapsed_ms, std::size_t width = SIZE_MAX);

// The notification shown: the highest priority, then the lowest key, then the later entry.
const Notification* pick_notification(const std::vector<Notification>& list);

ComposerBoxResult render_composer_box(term::Buffer& buffer, term::Rect area, const ComposerBoxState& state,
                                      MouseSelection& selection, bool busy, std::uint64_t turn_elapsed_ms,
                                      const std::optional<ComposerBadge>& badge, const Palette& palette,
                                      const PromptTextRenderer& render_text);

// A plain renderer for the composer text: wrapped at the area's width, a line feed starts a new
// row, the view scrolled so the cursor row is visible.
std::optional<term::Position> render_plain_prompt(term::Buffer& buffer, term::Rect area, std::string_view text,
                                                  std::size_t cursor);

}  // namespace tavik::tui::screen
