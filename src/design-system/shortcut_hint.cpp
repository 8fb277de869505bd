/*
 * Turns a typed key description into its display form by three passes over plain text, each taking
 * the string the previous one returned. Blanks around plus signs go first, then dash chords become
 * plus chords, and last the pieces between plus signs and slashes are looked up and named for the
 * platform. The order matters, since the later passes split on blanks and would see "ctrl + o" as
 * three words. Nothing is kept between calls, and unknown keys pass through unchanged.
 */
#include "design-system/shortcut_hint.hpp"

#include <array>
#include <vector>

#include "platform/text/text.hpp"

namespace tavik::design_system::shortcut_hint {
namespace {

// Drops every blank whose nearest non-blank neighbour on either side is "+".
std::string glue_plus_signs(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const text::DecodedScalar cp = text::decode_at(text, i);
    if (!text::is_white_space(cp.scalar)) {
      out += text.substr(i, cp.length);
      i += cp.length;
      continue;
    }
    // Finds the end of the whole run of blanks before deciding, so the run is kept or dropped as
    // one: "ctrl  +  o" gives "ctrl+o", while "ctrl+x  ctrl+s" keeps both blanks here. A run at
    // the start or end of the text has no neighbour on that side, which counts as no plus.
    std::size_t end = i;
    while (end < text.size()) {
      const text::DecodedScalar next = text::decode_at(text, end);
      if (!text::is_white_space(next.scalar)) break;
      end += next.length;
    }
    // The blanks are whole scalars, so the bytes next to the run are the neighbours' own.
    const bool plus_before = i > 0 && text[i - 1] == '+';
    const bool plus_after = end < text.size() && text[end] == '+';
    if (!plus_before && !plus_after) out += text.substr(i, end - i);
    i = end;
  }
  return out;
}

// Expects lower case; the caller folds the word first.
bool is_modifier(std::string_view lower) {
  static constexpr std::array<std::string_view, 9> kModifiers = {"cmd",   "alt",    "ctrl",    "meta",   "shift",
                                                                 "super", "option", "control", "command"};
  for (std::string_view m : kModifiers) {
    if (lower == m) return true;
  }
  return false;
}

// ctrl-shift-k: every dash of a word whose text before its first dash is a modifier.
std::string dash_chords(std::string_view text) {
  std::string out;
  for (std::string_view view : text::split_white_space(text)) {
    std::string word(view);
    const std::size_t dash = word.find('-');
    // Testing just the text before the first dash leaves named keys alone: "page-down" starts with
    // "page", which is no modifier, so it reaches the key table whole. In "ctrl-shift-k" the test
    // passes on "ctrl" and both dashes turn, giving "ctrl+shift+k".
    if (dash != std::string::npos && dash > 0 && is_modifier(text::ascii_lower(std::string_view(word).substr(0, dash)))) {
      for (char& c : word) {
        if (c == '-') c = '+';
      }
    }
    // Words are rejoined with one space, so longer runs of blanks between chords collapse here.
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

struct KeyName {
  std::string_view piece;
  std::array<std::string_view, 3> names;  // Mac, Linux, Windows
};

// Pieces must be in lower case, because the lookup compares them with a lowered key. Spellings of
// one key need a row each, and the first match wins.
constexpr std::array<KeyName, 26> kKeyNames = {{
    {"cmd", {"Cmd", "Ctrl", "Ctrl"}},
    {"command", {"Cmd", "Ctrl", "Ctrl"}},
    {"ctrl", {"Ctrl", "Ctrl", "Ctrl"}},
    {"control", {"Ctrl", "Ctrl", "Ctrl"}},
    {"alt", {"Option", "Alt", "Alt"}},
    {"option", {"Option", "Alt", "Alt"}},
    {"meta", {"Cmd", "Meta", "Win"}},
    {"super", {"Cmd", "Meta", "Win"}},
    {"shift", {"Shift", "Shift", "Shift"}},
    {"esc", {"Esc", "Esc", "Esc"}},
    {"escape", {"Esc", "Esc", "Esc"}},
    {"enter", {"Enter", "Enter", "Enter"}},
    {"return", {"Return", "Return", "Return"}},
    {"tab", {"Tab", "Tab", "Tab"}},
    {"space", {"Space", "Space", "Space"}},
    {"backspace", {"Backspace", "Backspace", "Backspace"}},
    {"del", {"Delete", "Delete", "Delete"}},
    {"delete", {"Delete", "Delete", "Delete"}},
    {"home", {"Home", "Home", "Home"}},
    {"end", {"End", "End", "End"}},
    {"pageup", {"PageUp", "PageUp", "PageUp"}},
    {"page_up", {"PageUp", "PageUp", "PageUp"}},
    {"page-up", {"PageUp", "PageUp", "PageUp"}},
    {"pagedown", {"PageDown", "PageDown", "PageDown"}},
    {"page_down", {"PageDown", "PageDown", "PageDown"}},
    {"page-down", {"PageDown", "PageDown", "PageDown"}},
}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Tries the table, then a single ASCII letter, then a function key, and otherwise returns the
// piece with its own case. So "esc" gives "Esc", "o" gives "O", "f12" gives "F12" and "up" stays
// "up".
std::string map_piece(std::string_view piece, KeyLabelStyle style) {
  if (piece.empty()) return {};
  const std::string lower = text::ascii_lower(piece);
  for (const KeyName& k : kKeyNames) {
    // The style's numeric value is the column, so the order of the names must follow the enum's
    // values; the remainder keeps the index inside the three columns.
    if (k.piece == lower) return std::string(k.names[static_cast<std::size_t>(style) % 3]);
  }
  if (piece.size() == 1 && is_ascii_letter(piece[0])) {
    return std::string(1, static_cast<char>(lower[0] - 'a' + 'A'));
  }
  // The length check leaves a lone "f" to the letter rule above, and the search from index 1
  // demands digits to the end, so "foo" is not taken for a function key.
  if (lower.size() >= 2 && lower[0] == 'f' && lower.find_first_not_of("0123456789", 1) == std::string::npos) {
    return "F" + lower.substr(1);
  }
  return std::string(piece);
}

// Keeps empty pieces, and an empty string gives one empty piece. That is what preserves a literal
// plus key: "ctrl++" splits into "ctrl", "" and "", which joined with "+" again read "Ctrl++". The
// views point into the argument and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string name_keys(std::string_view text, KeyLabelStyle style, std::string_view joiner) {
  std::string out;
  bool first_word = true;
  for (std::string_view word : text::split_white_space(text)) {
    if (!first_word) out += ' ';
    first_word = false;
    bool first_piece = true;
    for (std::string_view piece : split(word, '+')) {
      if (!first_piece) out += joiner;
      first_piece = false;
      // A slash separates alternatives within one piece and stays a slash whatever the joiner is:
      // "enter/esc" becomes "Enter/Esc".
      if (piece.find('/') == std::string_view::npos) {
        out += map_piece(piece, style);
        continue;
      }
      bool first_part = true;
      for (std::string_view part : split(piece, '/')) {
        if (!first_part) out += '/';
        first_part = false;
        out += map_piece(part, style);
      }
    }
  }
  return out;
}

}  // namespace

std::string layout_hint_line(std::string_view text, KeyLabelStyle style, std::string_view joiner) {
  return name_keys(dash_chords(glue_plus_signs(text)), style, joiner);
}

ShortcutHint render_shortcut_hints(std::string_view key, std::string_view action, bool parenthesised,
                                   KeyLabelStyle style) {
  ShortcutHint hint;
  hint.key = layout_hint_line(key, style, "+");
  hint.prefix = parenthesised ? "(" : "";
  hint.action = " to " + std::string(action) + (parenthesised ? ")" : "");
  hint.text = hint.prefix + hint.key + hint.action;
  return hint;
}

std::string hint_text(std::string_view key, std::string_view action) {
  return render_shortcut_hints(key, action, false, platform_key_style()).text;
}

}  // namespace tavik::design_system::shortcut_hint
