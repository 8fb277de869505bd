/*
 * Decides from environment variables whether to use synchronized output, builds the window title
 * and reads the repaint row limit. The environment comes in through a lookup function, so the
 * decision depends only on what that returns. Titles pass through sanitize_title, which removes
 * control sequences and limits the length, before and after compose_title adds its progress
 * prefix.
 */
#include "tui/screen/terminal_output.hpp"

#include <array>
#include <cstdlib>
#include <limits>

#include "platform/text/text.hpp"
#include "tui/screen/scroll.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::screen::terminal_output {

namespace {

// A value that is not valid UTF-8 is treated as if the variable were unset.
std::optional<std::string> valid(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env(name);
  if (v && !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

bool truthy(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string_view t = text::trim(*v);
  return t == "1" || text::ascii_iequals(t, "on") || text::ascii_iequals(t, "yes") || text::ascii_iequals(t, "true");
}

// Digits only: a sign, a space or an empty string gives no value.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    // Tested before multiplying, so v never wraps: 18446744073709551615 is accepted, and a last
    // digit of 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Skips a control string body (after its introducer) up to its terminator: BEL, ST (ESC \ or
// U+009C); returns the index after it.
std::size_t skip_control_string(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    text::DecodedScalar d = text::decode_at(s, i);
    if (d.scalar == 0x07 || d.scalar == 0x9C) return i + d.length;
    if (d.scalar == 0x1B) {
      if (i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
      // An ESC without a backslash ends the string too; whatever follows it is then read as
      // ordinary text. An unterminated string runs to the end of the input.
      return i + 1;
    }
    i += d.length;
  }
  return i;
}

std::size_t skip_control_sequence(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    ++i;
    // Parameters lie below this range and bytes of multi-byte characters above it, so "31m" ends
    // after the "m" and the index returned stays on a character boundary.
    if (c >= 0x40 && c <= 0x7E) return i;
  }
  return i;
}

std::string take_chars(std::string_view s, std::size_t n) { return std::string(text::take_scalars(s, n)); }

}  // namespace

std::optional<std::string> process_environment(std::string_view name) { return env::get(name); }

// The first check that matches decides, so order matters: disabling beats forcing, and TMUX rules
// the feature out before any terminal is recognised. TMUX, WT_SESSION and KITTY_WINDOW_ID count by
// presence, whatever their value.
bool synchronized_output_enabled(const EnvLookup& env) {
  if (truthy(valid(env, "TAVIK_DISABLE_SYNC_OUTPUT"))) return false;
  if (truthy(valid(env, "TAVIK_FORCE_SYNC_OUTPUT"))) return true;
  if (env("TMUX")) return false;
  if (env("WT_SESSION")) return true;
  if (auto p = valid(env, "TERM_PROGRAM")) {
    static constexpr std::array<std::string_view, 7> kKnown = {"vscode",    "WezTerm",   "ghostty",     "contour",
                                                               "iTerm.app", "alacritty", "WarpTerminal"};
    for (std::string_view k : kKnown)
      if (*p == k) return true;
  }
  if (env("KITTY_WINDOW_ID")) return true;
  if (auto t = valid(env, "TERM")) {
    // A substring match, so "xterm-kitty" and "foot-extra" both qualify.
    if (t->find("kitty") != std::string::npos || t->find("foot") != std::string::npos) return true;
  }
  if (auto z = valid(env, "ZED_TERM"); z && *z == "true") return true;
  if (auto v = env("VTE_VERSION")) {
    if (!text::is_valid_utf8(*v)) return false;
    std::optional<std::uint64_t> n = parse_unsigned(text::trim(*v));
    return n && *n >= 6800;
  }
  return false;
}

std::string sanitize_title(std::string_view raw) {
  // Repaired first, so the decoding below walks over valid UTF-8.
  std::string repaired = text::to_valid_utf8(text::trim(raw));
  std::string_view s = repaired;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    text::DecodedScalar d = text::decode_at(s, i);
    char32_t c = d.scalar;
    if (c == 0x1B) {
      if (i + 1 >= s.size()) break;
      char next = s[i + 1];
      if (next == 'P' || next == 'X' || next == ']' || next == '^' || next == '_') {
        i = skip_control_string(s, i + 2);
      } else if (next == '[') {
        i = skip_control_sequence(s, i + 2);
      } else {
        // Any other escape drops ESC and the one character after it, whatever its length in bytes.
        i += 1 + text::decode_at(s, i + 1).length;
      }
      continue;
    }
    // The single-character forms of the string introducers handled above; U+009B below is that of
    // ESC [.
    if (c == 0x90 || c == 0x9D || c == 0x9E || c == 0x9F) {
      i = skip_control_string(s, i + d.length);
      continue;
    }
    if (c == 0x9B) {
      i = skip_control_sequence(s, i + d.length);
      continue;
    }
    // Remaining controls vanish without a space in their place: a tab between "a" and "b" leaves
    // "ab".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      i += d.length;
      continue;
    }
    out.append(s.substr(i, d.length));
    i += d.length;
  }
  // Trimmed after the cut, since removed sequences or the 120-character limit can leave spaces at
  // the ends.
  return std::string(text::trim(take_chars(out, 120)));
}

std::string compose_title(const std::optional<std::string>& session_title, bool turn_running, bool permission_pending,
                          std::uint64_t elapsed_ms) {
  std::string base = sanitize_title(session_title ? *session_title : std::string("tavik"));
  if (base.empty()) return {};
  if (!turn_running && !permission_pending) return base;
  // A pending permission with no running turn passes 0, so its "?" stands still in the first cell.
  std::string prefix = progress_dots(turn_running ? elapsed_ms : 0, permission_pending ? '?' : '=');
  // The title, not the prefix, gives up the room: an 11-byte prefix leaves it 109 characters.
  return sanitize_title(prefix + take_chars(base, 120 - prefix.size()));
}

std::uint64_t repaint_max_rows(const std::optional<std::string>& value) {
  constexpr std::uint64_t kDefault = 500;
  if (!value) return kDefault;
  std::string_view t = text::trim(*value);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // " +200 " gives 200 and "0" gives 0; "-1", "+" alone or a number too large for 64 bits falls
  // back to 500.
  return parse_unsigned(t).value_or(kDefault);
}

}  // namespace tavik::tui::screen::terminal_output
