/*
 * Turns a colour text into a Color by trying one notation after another, told apart by prefix or,
 * for hex, by length and a leading '#'. The number helpers report failure as an empty optional,
 * which the parser turns into the default colour. No accepted text yields the default colour, so a
 * reset result means that the text was rejected.
 */
#include "term/style.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::term {
namespace {

// The result points into the caller's characters; all-blank input becomes empty, which parse_byte
// refuses.
std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// An optional "+", then one or more ASCII digits, value at most 255.
std::optional<std::uint8_t> parse_byte(std::string_view s) {
  // Only one sign is dropped: "++5" fails on its second plus, and a lone "+" fails as empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
    // Checking after each digit keeps v at 255 or less before the next multiplication, so a long
    // digit string cannot overflow; "256" stops at its third digit.
    if (v > 255) return std::nullopt;
  }
  return std::uint8_t(v);
}

std::optional<std::uint8_t> hex_pair(char a, char b) {
  auto h = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int x = h(a), y = h(b);
  if (x < 0 || y < 0) return std::nullopt;
  // The first digit is the high one: "1f" gives 1 * 16 + 15 = 31.
  return std::uint8_t(x * 16 + y);
}

}  // namespace

Color parse_color_spec(std::string_view spec) {
  using K = Color::Kind;
  constexpr std::string_view kRgb = "rgb(";
  if (spec.substr(0, kRgb.size()) == kRgb) {
    if (spec.size() > kRgb.size() && spec.back() == ')') {
      std::string_view inner = spec.substr(kRgb.size(), spec.size() - kRgb.size() - 1);
      std::optional<std::uint8_t> parts[3];
      std::size_t count = 0;
      bool ok = true;
      std::size_t start = 0;
      while (true) {
        std::size_t comma = inner.find(',', start);
        std::string_view piece =
            inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Pieces past the third are counted but not stored, so "1,2,3,4" stays inside the array
        // and is rejected by the count.
        if (count < 3) parts[count] = parse_byte(trim_ascii(piece));
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      if (count != 3) ok = false;
      for (std::size_t k = 0; ok && k < 3; ++k) ok = parts[k].has_value();
      if (ok) return Color::rgb(*parts[0], *parts[1], *parts[2]);
    }
    if (spec.size() == kRgb.size()) return Color::reset();
  }
  if (spec.size() == 7 && spec[0] == '#') {
    auto r = hex_pair(spec[1], spec[2]), g = hex_pair(spec[3], spec[4]), b = hex_pair(spec[5], spec[6]);
    if (r && g && b) return Color::rgb(*r, *g, *b);
    return Color::reset();
  }
  constexpr std::string_view k256 = "ansi256(";
  // Nine is the 8-character prefix plus ")", which keeps the length passed to substr from wrapping
  // below zero.
  if (spec.size() >= 9 && spec.substr(0, k256.size()) == k256 && spec.back() == ')') {
    auto v = parse_byte(trim_ascii(spec.substr(k256.size(), spec.size() - k256.size() - 1)));
    return v ? Color::indexed(*v) : Color::reset();
  }
  constexpr std::string_view kAnsi = "ansi:";
  if (spec.substr(0, kAnsi.size()) == kAnsi) {
    std::string_view name = spec.substr(kAnsi.size());
    struct Entry {
      std::string_view name;
      K kind;
    };
    // Names match exactly, case included; "white" and "whiteBright" share one kind, and "gray"
    // gives DarkGray, not Gray.
    static constexpr Entry kNames[] = {
        {"black", K::Black},     {"blackBright", K::DarkGray},
        {"red", K::Red},         {"redBright", K::LightRed},
        {"green", K::Green},     {"greenBright", K::LightGreen},
        {"yellow", K::Yellow},   {"yellowBright", K::LightYellow},
        {"blue", K::Blue},       {"blueBright", K::LightBlue},
        {"magenta", K::Magenta}, {"magentaBright", K::LightMagenta},
        {"cyan", K::Cyan},       {"cyanBright", K::LightCyan},
        {"white", K::White},     {"whiteBright", K::White},
        {"gray", K::DarkGray},   {"grey", K::DarkGray},
    };
    for (const Entry& e : kNames)
      if (e.name == name) return Color(e.kind);
    return Color::reset();
  }
  return Color::reset();
}

}  // namespace tavik::term
