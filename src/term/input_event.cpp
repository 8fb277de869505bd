/*
 * Turns input events into short strings for logs and test failures. Both key forms run through one
 * helper, and a flag tells it whether to print the typed character, so they cannot drift apart in
 * anything else. For whole events, the form without text handles keys itself and passes the other
 * alternatives to the plain form, which visits the variant and writes a paste as a byte count.
 */
#include "term/input_event.hpp"

#include <string_view>

#include "platform/text/text.hpp"

namespace tavik::term {
namespace {

// The switch has no default, so a compiler can warn when a new enumerator lacks a name. The "?" is
// reached only by a value outside the enumeration. The views point at string literals and stay
// valid after the call.
std::string_view code_name(KeyCode code) {
  switch (code) {
    case KeyCode::Char:
      return "Char";
    case KeyCode::Enter:
      return "Enter";
    case KeyCode::Tab:
      return "Tab";
    case KeyCode::BackTab:
      return "BackTab";
    case KeyCode::Backspace:
      return "Backspace";
    case KeyCode::Esc:
      return "Esc";
    case KeyCode::Left:
      return "Left";
    case KeyCode::Right:
      return "Right";
    case KeyCode::Up:
      return "Up";
    case KeyCode::Down:
      return "Down";
    case KeyCode::Home:
      return "Home";
    case KeyCode::End:
      return "End";
    case KeyCode::PageUp:
      return "PageUp";
    case KeyCode::PageDown:
      return "PageDown";
    case KeyCode::Insert:
      return "Insert";
    case KeyCode::Delete:
      return "Delete";
    case KeyCode::F:
      return "F";
    case KeyCode::Null:
      return "Null";
    case KeyCode::CapsLock:
      return "CapsLock";
    case KeyCode::ScrollLock:
      return "ScrollLock";
    case KeyCode::NumLock:
      return "NumLock";
    case KeyCode::PrintScreen:
      return "PrintScreen";
    case KeyCode::Pause:
      return "Pause";
    case KeyCode::Menu:
      return "Menu";
    case KeyCode::KeypadBegin:
      return "KeypadBegin";
    case KeyCode::Media:
      return "Media";
    case KeyCode::Modifier:
      return "Modifier";
  }
  return "?";
}

// The order of the tests fixes the order of the names: kShift | kControl (5) gives "Ctrl+Shift+".
// No bits give an empty string, so callers can prepend the result unconditionally.
std::string modifier_prefix(Modifiers m) {
  std::string out;
  if (m & mods::kControl) out += "Ctrl+";
  if (m & mods::kAlt) out += "Alt+";
  if (m & mods::kShift) out += "Shift+";
  if (m & mods::kSuper) out += "Super+";
  if (m & mods::kHyper) out += "Hyper+";
  if (m & mods::kMeta) out += "Meta+";
  return out;
}

std::string describe_key(const KeyEvent& key, bool with_text) {
  std::string out = "Key(" + modifier_prefix(key.modifiers);
  out += code_name(key.code);
  if (key.code == KeyCode::Char && with_text) {
    out += "('";
    // Written as two hex digits so that a raw control byte does not land in the output: 0x1B
    // splits into 1 and b and reads \x1b. Two digits are enough because this branch sees nothing
    // above 0x7F.
    if (key.ch < 0x20 || key.ch == 0x7F) {
      out += "\\x";
      static constexpr char kHex[] = "0123456789abcdef";
      out += kHex[(key.ch >> 4) & 0xF];
      out += kHex[key.ch & 0xF];
    } else {
      text::append_utf8(out, key.ch);
    }
    out += "')";
  } else if (key.code == KeyCode::F) {
    // `fn` is a one-byte integer; to_string widens it, so 5 gives "F5", where appending it
    // directly would add the character with code 5.
    out += std::to_string(key.fn);
  }
  switch (key.kind) {
    case KeyKind::Press:
      out += ", Press";
      break;
    case KeyKind::Repeat:
      out += ", Repeat";
      break;
    case KeyKind::Release:
      out += ", Release";
      break;
  }
  if (key.state & key_state::kKeypad) out += ", keypad";
  if (key.state & key_state::kCapsLock) out += ", caps";
  if (key.state & key_state::kNumLock) out += ", num";
  out += ")";
  return out;
}

}  // namespace

std::string describe(const KeyEvent& key) { return describe_key(key, true); }

// A typed character is part of what the user writes, and that can be a password: a log line
// names the key (Char, Enter, F5, with its modifiers), never the character it carries.
std::string describe_without_text(const KeyEvent& key) { return describe_key(key, false); }

std::string describe_without_text(const Event& event) {
  // The dereferenced pointer is a KeyEvent, so the call picks the key overload and does not come
  // back here.
  if (const auto* key = std::get_if<KeyEvent>(&event)) return describe_without_text(*key);
  return describe(event);
}

std::string describe(const Event& event) {
  struct Visitor {
    std::string operator()(const KeyEvent& k) const { return describe(k); }
    std::string operator()(const MouseEvent& m) const {
      // Indexed by the numeric value of MouseKind, so the names must keep the enumerators' order;
      // a new kind without a name here would index past the end. The button table below follows
      // MouseButton in the same way.
      static constexpr std::string_view kKinds[] = {"Down",     "Up",         "Drag",       "Moved",
                                                    "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
      static constexpr std::string_view kButtons[] = {"None", "Left", "Middle", "Right"};
      std::string out = "Mouse(" + modifier_prefix(m.modifiers);
      out += kKinds[static_cast<int>(m.kind)];
      out += "(";
      out += kButtons[static_cast<int>(m.button)];
      // Column comes first, and both stay 0-based: Ctrl with a left press at column 4, row 2 reads
      // "Mouse(Ctrl+Down(Left) at 4,2)".
      out += ") at " + std::to_string(m.column) + "," + std::to_string(m.row) + ")";
      return out;
    }
    std::string operator()(const PasteEvent& p) const { return "Paste(" + std::to_string(p.text.size()) + " bytes)"; }
    std::string operator()(const FocusGained&) const { return "FocusGained"; }
    std::string operator()(const FocusLost&) const { return "FocusLost"; }
    std::string operator()(const ResizeEvent& r) const {
      return "Resize(" + std::to_string(r.columns) + "x" + std::to_string(r.rows) + ")";
    }
  };
  // The visitor must accept each alternative of the variant, so a new event type without an
  // overload stops the build.
  return std::visit(Visitor{}, event);
}

}  // namespace tavik::term
