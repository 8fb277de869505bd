#pragma once
// The eight styles of message rendering for a theme, and the five node styles derived from them.
// Built fresh for every rendered message, so a change of theme shows on the next frame.
#include "messages/node_styles.hpp"
#include "protocol/enums.hpp"
#include "term/style.hpp"

namespace tavik::messages {

struct MessagePalette {
  term::Style accent;
  term::Style dim;
  term::Style plain;
  term::Style secondary;
  term::Style subtle;
  term::Style error;
  term::Style warning;
  term::Style highlight;
  friend bool operator==(const MessagePalette&, const MessagePalette&) = default;
};

// The palette of `theme`.
MessagePalette palette_for(protocol::ThemeName theme);
// The palette of the current theme.
MessagePalette theme_colors();

// {plain, subtle, error, warning, plain in bold}.
NodeStyles node_styles(const MessagePalette& palette);

}  // namespace tavik::messages
