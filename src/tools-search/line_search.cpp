/*
 * Tests a file's text line by line against an RE2 pattern and reports the hits, either by one scan
 * of the whole text or by a match on each line. Compiling decides per pattern whether the scan is
 * available, and searching then decides per text whether to use it. Both roads number lines from
 * 1, stop early when only a first match is wanted, and check the encoding last, so a text without
 * a match never pays for that check. The reader and the UTF-8 check also stand alone.
 */
#include "tools-search/line_search.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tavik::tools_search {

namespace {

// Patterns whose meaning changes when the text is more than one line.
bool needs_line_road(std::string_view pattern) {
  // An escape is consumed as a pair, so in `\\A` the second backslash is skipped and the plain A
  // after it is not mistaken for the `\A` anchor.
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      const char n = pattern[i + 1];
      if (n == 'A' || n == 'z' || n == 'C') return true;
      ++i;
      continue;
    }
    // `(?i)x` keeps the fast road, `(?-m)^x` does not. A group name holding an `m` also lands on
    // the line road, which costs speed but gives the same answer.
    if (pattern[i] == '(' && pattern[i + 1] == '?') {
      // A flag group: any flag change involving `m` takes the line road.
      for (std::size_t j = i + 2; j < pattern.size() && pattern[j] != ')' && pattern[j] != ':'; ++j) {
        if (pattern[j] == 'm') return true;
      }
    }
  }
  return false;
}

// The limit is in bytes: a line of 500 is kept whole, one of 501 is replaced by the note, so no
// character is ever cut in half.
void add_hit(FileMatches& out, std::uint64_t number, std::string_view line) {
  LineHit hit;
  hit.number = number;
  if (line.size() <= kLongestShownLine) {
    hit.text.assign(line);
  } else {
    hit.text = "[line omitted: " + std::to_string(line.size()) + " bytes with match]";
  }
  out.lines.push_back(std::move(hit));
}

}  // namespace

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // The mask picks the top bit of each of the eight bytes; one set bit means a non-ASCII byte
      // is among them, and the code below steps to it singly.
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    // `min` is the smallest code point that needs this many bytes. It rejects overlong forms: C0
    // 80 decodes to 0, below 0x80.
    std::uint32_t min;
    std::uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      n = 2, min = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, min = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, min = 0x10000, cp = b & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Surrogates and values past the Unicode range fail here too: F4 90 80 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n;
  }
  return true;
}

bool read_whole_file(const char* path, std::string& buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  // The spare byte lets the read that finds the end of the file run without growing the buffer.
  // The size is only a first guess: reading goes on until `read` returns 0, so a file that grows
  // or reports size 0 is still read whole.
  buffer.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
    const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the unused tail, which would otherwise be searched as zero bytes.
  buffer.resize(have);
  return true;
}

Result<LineMatcher> LineMatcher::compile(std::string_view pattern, bool ignore_case) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  auto line_re = std::make_shared<const re2::RE2>(pattern, options);
  // The pattern is judged as the caller wrote it, so the error text never mentions the wrapper
  // added below.
  if (!line_re->ok()) return Error(line_re->error());
  LineMatcher matcher;
  matcher.line_re_ = std::move(line_re);
  if (!needs_line_road(pattern)) {
    RE2::Options whole = options;
    whole.set_never_nl(true);
    auto whole_re = std::make_shared<const re2::RE2>("(?m)(?:" + std::string(pattern) + ")", whole);
    // Wrapping can break a valid pattern: an unterminated `\Q` swallows the closing parenthesis.
    // The scan is then left out and the line road serves alone.
    if (whole_re->ok()) matcher.whole_re_ = std::move(whole_re);
  }
  return matcher;
}

std::optional<FileMatches> LineMatcher::search_by_line(std::string_view text, LineDetail detail) const {
  FileMatches out;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return directly before a line feed is dropped; one at the end of an
    // unterminated last line stays part of it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (re2::RE2::PartialMatch(line, *line_re_)) {
      ++out.count;
      if (detail == LineDetail::Lines) add_hit(out, number, line);
      if (detail == LineDetail::FirstMatch) break;
    }
    start = end + 1;
  }
  // The whole text is checked, also when the loop stopped at the first match, so an invalid byte
  // after the hit still discards the file.
  if (out.count == 0 || !valid_utf8(text)) return std::nullopt;
  return out;
}

std::optional<FileMatches> LineMatcher::search(std::string_view text, LineDetail detail) const {
  // With a carriage return in the text, `b$` would fail on "ab\r\n" in the scan, because the
  // return stands between the b and the line end.
  if (!whole_re_ || std::memchr(text.data(), '\r', text.size()) != nullptr) return search_by_line(text, detail);

  FileMatches out;
  std::uint64_t number = 1;  // the number of the line that starts at `counted`
  std::size_t counted = 0;
  std::size_t pos = 0;
  const char* base = text.data();
  // `pos` is the start of a line at each turn, so the walk back to the line's start needs to go no
  // further than `pos`.
  while (pos < text.size()) {
    re2::StringPiece m;
    if (!whole_re_->Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    const std::size_t at = static_cast<std::size_t>(m.data() - base);
    // An empty match after the final line feed is not on any line.
    if (at == text.size() && text.back() == '\n') break;
    std::size_t line_start = at;
    while (line_start > pos && base[line_start - 1] != '\n') --line_start;
    const void* nl = std::memchr(base + at, '\n', text.size() - at);
    const std::size_t line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : text.size();
    ++out.count;
    if (detail == LineDetail::Lines) {
      // Counts only the feeds since the last hit, so the text is passed over once for numbering.
      // In "x\nab\nb" with pattern `b`, the first hit's line starts at 2 after one feed and gets
      // number 2; the next starts at 5, one feed later, and gets 3.
      number += static_cast<std::uint64_t>(std::count(base + counted, base + line_start, '\n'));
      counted = line_start;
      add_hit(out, number, text.substr(line_start, line_end - line_start));
    }
    if (detail == LineDetail::FirstMatch) break;
    // Going on after the line's end counts a line once however many matches it holds.
    pos = line_end + 1;
  }
  if (out.count == 0 || !valid_utf8(text)) return std::nullopt;
  return out;
}

}  // namespace tavik::tools_search
