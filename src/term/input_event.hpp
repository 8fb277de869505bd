#pragma once
// Terminal input events as the console back end delivers them: keys with modifiers and a kind
// (press, repeat, release), mouse reports, bracketed pastes (always one event, never keys),
// focus changes and resizes.

#include <cstdint>
#include <string>
#include <variant>

namespace tavik::term {

enum class KeyCode : std::uint8_t {
  Char,  // `KeyEvent::ch` holds the character
  Enter,
  Tab,
  BackTab,
  Backspace,
  Esc,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,  // function key; `KeyEvent::fn` holds its number (1..35)
  Null,
  CapsLock,
  ScrollLock,
  NumLock,
  PrintScreen,
  Pause,
  Menu,
  KeypadBegin,
  Media,     // a media key reported by the kitty protocol (play, volume, ...)
  Modifier,  // a modifier key pressed alone (kitty protocol only)
};

// Modifier bits; a set is a plain bitmask so it can be tested with `&`.
namespace mods {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kControl = 4;
inline constexpr std::uint8_t kSuper = 8;
inline constexpr std::uint8_t kHyper = 16;
inline constexpr std::uint8_t kMeta = 32;
}  // namespace mods
using Modifiers = std::uint8_t;

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

// Lock and keypad state; reported only by the kitty keyboard protocol.
namespace key_state {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kKeypad = 1;
inline constexpr std::uint8_t kCapsLock = 2;
inline constexpr std::uint8_t kNumLock = 4;
}  // namespace key_state

struct KeyEvent {
  KeyCode code = KeyCode::Null;
  char32_t ch = 0;      // for KeyCode::Char
  std::uint8_t fn = 0;  // for KeyCode::F
  Modifiers modifiers = mods::kNone;
  KeyKind kind = KeyKind::Press;
  std::uint8_t state = key_state::kNone;

  static KeyEvent character(char32_t c, Modifiers m = mods::kNone) {
    KeyEvent k;
    k.code = KeyCode::Char;
    k.ch = c;
    k.modifiers = m;
    return k;
  }
  static KeyEvent key(KeyCode code, Modifiers m = mods::kNone) {
    KeyEvent k;
    k.code = code;
    k.modifiers = m;
    return k;
  }
  static KeyEvent function(std::uint8_t n, Modifiers m = mods::kNone) {
    KeyEvent k;
    k.code = KeyCode::F;
    k.fn = n;
    k.modifiers = m;
    return k;
  }
  bool has(Modifiers m) const { return (modifiers & m) == m; }
  bool is_press_or_repeat() const { return kind != KeyKind::Release; }

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton : std::uint8_t { None, Left, Middle, Right };

enum class MouseKind : std::uint8_t {
  Down,   // button pressed
  Up,     // button released
  Drag,   // moved with `button` held
  Moved,  // moved with no button held (any-motion tracking only)
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight,
};

struct MouseEvent {
  MouseKind kind = MouseKind::Moved;
  MouseButton button = MouseButton::None;
  std::uint16_t column = 0;  // 0-based
  std::uint16_t row = 0;     // 0-based
  Modifiers modifiers = mods::kNone;

  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The text of one bracketed paste, whole. Line ends are normalised to "\n" (terminals send the
// carriage return a typed Enter would produce).
struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct FocusGained {
  friend bool operator==(const FocusGained&, const FocusGained&) = default;
};
struct FocusLost {
  friend bool operator==(const FocusLost&, const FocusLost&) = default;
};

struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, FocusGained, FocusLost, ResizeEvent>;

// A readable form for logs and test failures, e.g. "Key(Ctrl+Shift+Char('v'), Press)".
// Paste text is summarised by its length, never printed.
std::string describe(const Event& event);
std::string describe(const KeyEvent& key);
// The same for a log line: a character key reads "Key(Char, Press)", the character left out.
std::string describe_without_text(const Event& event);
std::string describe_without_text(const KeyEvent& key);

}  // namespace tavik::term
