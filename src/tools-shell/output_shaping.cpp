/*
 * Turns one captured output text into the text of a display block. The text is split at line feeds
 * and each line that is JSON is pretty-printed when nothing but layout would change. Verbose
 * output then only loses its underline sequences, while collapsed output is trimmed, wrapped and
 * cut to its first lines with a marker counting the rest. The helpers pass string views into their
 * caller's text, so that text must outlive the pieces.
 */
#include "tools-shell/output_shaping.hpp"

#include <cstdint>

#include "design-system/shortcut_hint.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::tools_shell {

namespace {

// The limit holds for both signs and is itself accepted: 9007199254740991 passes, 9007199254740992
// does not.
constexpr std::uint64_t kMaxExactInteger = 9007199254740991ULL;  // 2^53 - 1
constexpr std::size_t kCollapsedLines = 3;

// The result has at least one piece: an empty text gives one empty piece, and "a\n" gives "a" and
// "". Joining the pieces with line feeds restores the text exactly.
std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// Doubles lose integers beyond 2^53, so a line holding one would be printed back differently.
bool has_inexact_integer(const json::Value& value) {
  // Unsigned values are read first and as unsigned, so one above the signed 64-bit range is not
  // forced through std::int64_t.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > kMaxExactInteger;
  if (value.is_number_integer()) {
    std::int64_t n = value.get<std::int64_t>();
    // The cast comes before the negation because negating the smallest std::int64_t would
    // overflow; in unsigned arithmetic it gives 2^63.
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return magnitude > kMaxExactInteger;
  }
  if (value.is_array() || value.is_object()) {
    // For an object this visits the member values, at any depth. Fractional numbers are not judged
    // here; a change in how they are written shows up in the comparison made by format_json_line.
    for (const auto& item : value) {
      if (has_inexact_integer(item)) return true;
    }
  }
  return false;
}

// The text with every "\/" read as "/" and every white space scalar gone.
std::string normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
      out += '/';
      i += 2;
      continue;
    }
    text::DecodedScalar d = text::decode_at(text, i);
    if (!text::is_white_space(d.scalar)) out.append(text.substr(i, d.length));
    i += d.length;
  }
  return out;
}

// `count` may exceed the number of lines. Line feeds go between lines only, so the result gains
// none at its end.
std::string join_lines(const std::vector<std::string>& lines, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string format_json_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::string(line);
  const json::Value& value = *parsed;
  // This needs its own test: 9007199254740993 is held as a 64-bit integer and can print back digit
  // for digit, so the comparison below would not stop it.
  if (has_inexact_integer(value)) return std::string(line);
  std::string pretty = json::dump_pretty(value);
  // Anything the parser or printer rewrites, such as a number in another notation or a dropped
  // duplicate key, makes the two forms differ and keeps the original line.
  if (normalised(line) != normalised(pretty)) return std::string(line);
  return pretty;
}

std::string format_json_lines(std::string_view text) {
  // The limit counts the bytes of the whole text, not of one line; a text of exactly 10000 bytes
  // is still formatted.
  if (text.size() > kJsonFormatMaxBytes) return std::string(text);
  std::string out;
  bool first = true;
  for (std::string_view line : split_at_line_feeds(text)) {
    // A flag is used instead of testing `out` for emptiness, so that a text starting with an empty
    // line keeps its first line feed.
    if (!first) out += '\n';
    first = false;
    out += format_json_line(line);
  }
  return out;
}

std::vector<std::string> wrap_lines(std::string_view text, std::size_t wrap_width) {
  std::vector<std::string> lines;
  for (std::string_view piece : split_at_line_feeds(text)) {
    std::size_t start = 0;
    std::size_t count = 0;
    std::size_t pos = 0;
    bool emitted = false;
    while (pos < piece.size()) {
      pos += text::decode_at(piece, pos).length;
      // A cut is made only when more text follows, so a piece of exactly `wrap_width` scalars
      // stays one line with no empty line after it. With a width of 10, 25 letters give lines of
      // 10, 10 and 5. A width of 0 never matches the count and leaves pieces uncut.
      if (++count == wrap_width && pos < piece.size()) {
        lines.emplace_back(text::trim_end(piece.substr(start, pos - start)));
        start = pos;
        count = 0;
        emitted = true;
      }
    }
    // An empty piece never enters the loop and is added here, which keeps blank lines in the
    // result.
    if (!emitted || start < piece.size()) lines.emplace_back(text::trim_end(piece.substr(start)));
  }
  return lines;
}

std::string strip_underline_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b' && i + 2 < text.size() && text[i + 1] == '[') {
      // Looks for the byte from 0x40 to 0x7e that ends the sequence. Bytes of 0x80 and above fail
      // the test whether char is signed or not.
      std::size_t final_at = i + 2;
      while (final_at < text.size() && !(text[final_at] >= 0x40 && text[final_at] <= 0x7e)) ++final_at;
      // A sequence with no final byte is copied through like ordinary text.
      if (final_at < text.size()) {
        std::string_view params = text.substr(i + 2, final_at - i - 2);
        bool underline = false;
        std::size_t from = 0;
        while (true) {
          std::size_t semi = params.find(';', from);
          std::string_view piece = params.substr(from, semi == std::string_view::npos ? semi : semi - from);
          // The whole parameter must match: "\x1b[4m" and "\x1b[1;4m" are removed entirely, while
          // "\x1b[24m" stays.
          if (piece == "4") underline = true;
          if (semi == std::string_view::npos) break;
          from = semi + 1;
        }
        if (underline) {
          i = final_at + 1;
          continue;
        }
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

std::string shape_output_text(std::string_view text, std::size_t width, bool verbose) {
  std::string formatted = format_json_lines(text);
  if (verbose) return strip_underline_sequences(formatted);
  std::string_view trimmed = text::trim_end(formatted);
  if (trimmed.empty()) return {};
  // The threshold keeps the unsigned subtraction from wrapping around and the width at 10 or more:
  // 80 gives 70, 21 gives 11, and 20 or less gives 10.
  std::size_t wrap_width = width >= 21 ? width - 10 : 10;
  std::vector<std::string> lines = wrap_lines(trimmed, wrap_width);
  std::size_t n = lines.size();
  std::string shown;
  // Four lines are shown whole, since a marker would take up the row of the one line it hides.
  // Five lines become three and a marker for 2.
  if (n == kCollapsedLines + 1) {
    shown = std::string(text::trim_end(join_lines(lines, n)));
  } else {
    shown = std::string(text::trim_end(join_lines(lines, kCollapsedLines)));
    if (n > kCollapsedLines + 1) {
      std::string hidden = "\xE2\x80\xA6 +" + std::to_string(n - kCollapsedLines) + " lines (" +
                           design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
      // The first three lines can be blank and trim to nothing; the marker then stands alone
      // without a line feed before it.
      shown = shown.empty() ? hidden : shown + "\n" + hidden;
    }
  }
  return strip_underline_sequences(shown);
}

}  // namespace tavik::tools_shell
