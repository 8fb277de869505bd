#include "design-system/shortcut_hint.hpp"

#include <array>
#include <vector>

namespace tavik::design_system::shortcut_hint {
namespace {

// The Unicode White_Space characters, as standard trimming knows them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CodePoint {
  char32_t value;
  std::string_view bytes;
};

// Decodes well-formed UTF-8; a stray byte stands for itself and is never white space.
std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t value = b;
    if (b >= 0xC0 && b < 0xE0)
      len = 2, value = b & 0x1F;
    else if (b >= 0xE0 && b < 0xF0)
      len = 3, value = b & 0x0F;
    else if (b >= 0xF0 && b < 0xF8)
      len = 4, value = b & 0x07;
    if (len > 1) {
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        ok = (c & 0xC0) == 0x80;
        value = (value << 6) | (c & 0x3F);
      }
      if (!ok) len = 1, value = 0xFFFD;
    }
    out.push_back({value, s.substr(i, len)});
    i += len;
  }
  return out;
}

// Drops every blank whose nearest non-blank neighbour on either side is "+".
std::string glue_plus_signs(std::string_view text) {
  const std::vector<CodePoint> cps = code_points(text);
  std::string out;
  for (std::size_t i = 0; i < cps.size();) {
    if (!is_white_space(cps[i].value)) {
      out += cps[i++].bytes;
      continue;
    }
    std::size_t end = i;
    while (end < cps.size() && is_white_space(cps[end].value)) ++end;
    const bool plus_before = i > 0 && cps[i - 1].value == U'+';
    const bool plus_after = end < cps.size() && cps[end].value == U'+';
    if (!plus_before && !plus_after) {
      for (std::size_t k = i; k < end; ++k) out += cps[k].bytes;
    }
    i = end;
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (const CodePoint& cp : code_points(text)) {
    if (is_white_space(cp.value)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += cp.bytes;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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
  for (std::string& word : words(text)) {
    const std::size_t dash = word.find('-');
    if (dash != std::string::npos && dash > 0 && is_modifier(ascii_lower(std::string_view(word).substr(0, dash)))) {
      for (char& c : word) {
        if (c == '-') c = '+';
      }
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

struct KeyName {
  std::string_view piece;
  std::array<std::string_view, 3> names;  // Mac, Linux, Windows
};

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

std::string map_piece(std::string_view piece, KeyLabelStyle style) {
  if (piece.empty()) return {};
  const std::string lower = ascii_lower(piece);
  for (const KeyName& k : kKeyNames) {
    if (k.piece == lower) return std::string(k.names[static_cast<std::size_t>(style) % 3]);
  }
  if (piece.size() == 1 && is_ascii_letter(piece[0])) {
    return std::string(1, static_cast<char>(lower[0] - 'a' + 'A'));
  }
  if (lower.size() >= 2 && lower[0] == 'f' && lower.find_first_not_of("0123456789", 1) == std::string::npos) {
    return "F" + lower.substr(1);
  }
  return std::string(piece);
}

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
  for (const std::string& word : words(text)) {
    if (!first_word) out += ' ';
    first_word = false;
    bool first_piece = true;
    for (std::string_view piece : split(word, '+')) {
      if (!first_piece) out += joiner;
      first_piece = false;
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
