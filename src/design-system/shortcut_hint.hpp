#pragma once
// Key hints as the interface shows them: a key description written the way a programmer types it
// (ctrl+o, shift+tab, ctrl-c, page_down) becomes Ctrl+O, Shift+Tab, Ctrl+C, PageDown, with the
// modifier names of the platform, and a hint is that key followed by its action ("Ctrl+O to
// expand", "(Shift+Tab to cycle)"). Pure text: callers draw, measure and truncate it themselves.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::design_system {

enum class KeyLabelStyle : std::uint8_t { Mac = 0, Linux = 1, Windows = 2 };

// The style of the platform this program was built for.
constexpr KeyLabelStyle platform_key_style() {
#if defined(_WIN32)
  return KeyLabelStyle::Windows;
#elif defined(__APPLE__)
  return KeyLabelStyle::Mac;
#else
  return KeyLabelStyle::Linux;
#endif
}

struct ShortcutHint {
  std::string prefix;  // "(" when parenthesised
  std::string key;     // the key description as layout_hint_line formats it
  std::string action;  // " to " + the action, and ")" when parenthesised
  std::string text;    // prefix + key + action: what renderers draw
};

namespace shortcut_hint {

// Formats a key description: spaces around "+" are dropped, a modifier-led dash chord (ctrl-c)
// becomes a plus chord, and each key is named for `style`; the keys of one chord are joined with
// `joiner`, chords separated by blanks keep one space between them.
std::string layout_hint_line(std::string_view text, KeyLabelStyle style, std::string_view joiner);

// The hint for `key` and `action`; the action is taken as it is.
ShortcutHint render_shortcut_hints(std::string_view key, std::string_view action, bool parenthesised,
                                   KeyLabelStyle style);

// The plain hint text in the platform's style, not parenthesised: "Ctrl+O to expand".
std::string hint_text(std::string_view key, std::string_view action);

}  // namespace shortcut_hint
}  // namespace tavik::design_system
