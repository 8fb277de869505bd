#pragma once
// UTF-8 text helpers, terminal display width and grapheme segmentation.
//
// Every function takes UTF-8 bytes as std::string_view and tolerates invalid input: an invalid
// sequence counts as one U+FFFD per maximal subpart (the same split a lossy decoder makes), so
// widths, counts and cuts agree with what `to_valid_utf8` would produce. Offsets are byte
// offsets. Nothing here allocates except the functions that return std::string or a vector;
// the render path uses `GraphemeIterator`, `display_width` and the cuts, which never allocate.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// ---- Decoding ----------------------------------------------------------------------------------

// One decoded scalar: its value (U+FFFD for an invalid sequence), how many bytes it took, and
// whether those bytes were a valid encoding.
struct DecodedScalar {
  char32_t scalar;
  std::size_t length;
  bool valid;
};

// Decodes the scalar that starts at byte `pos` (< s.size()). An invalid sequence yields
// U+FFFD covering its maximal subpart: the longest prefix of a valid sequence, at least 1 byte.
DecodedScalar decode_at(std::string_view s, std::size_t pos);

// Appends the UTF-8 encoding of `scalar` (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

// ---- Validity and lossy decoding ---------------------------------------------------------------

bool is_valid_utf8(std::string_view s);

// Byte length of the longest valid prefix of `s`.
std::size_t valid_prefix_length(std::string_view s);

// `s` with every maximal invalid subpart replaced by U+FFFD (returns `s` itself when valid).
std::string to_valid_utf8(std::string_view s);

// Appends `s` to `out`, repaired as `to_valid_utf8` does.
void append_valid_utf8(std::string& out, std::string_view s);

// ---- Boundaries and cuts -----------------------------------------------------------------------

// Whether byte `index` starts a scalar (or is the end). Indexes past the end are not boundaries.
bool is_char_boundary(std::string_view s, std::size_t index);

// The largest boundary at or before `index` (clamped to the length): where a cut "moves back".
std::size_t floor_char_boundary(std::string_view s, std::size_t index);

// The smallest boundary at or after `index` (clamped to the length): where a cut "moves forward".
std::size_t ceil_char_boundary(std::string_view s, std::size_t index);

// The boundary just before / just after the scalar at `index` (0 / s.size() at the ends).
std::size_t prev_char_boundary(std::string_view s, std::size_t index);
std::size_t next_char_boundary(std::string_view s, std::size_t index);

// The longest prefix of at most `max_bytes` bytes that does not split a scalar.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes);

// The longest suffix of at most `max_bytes` bytes that does not split a scalar.
std::string_view truncate_bytes_front(std::string_view s, std::size_t max_bytes);

// Number of scalars (invalid subparts count one each).
std::size_t scalar_count(std::string_view s);

// The prefix made of the first `n` scalars (all of `s` when it has fewer).
std::string_view take_scalars(std::string_view s, std::size_t n);

// Byte offset of scalar number `n` (s.size() when there are fewer).
std::size_t scalar_offset(std::string_view s, std::size_t n);

// ---- Debug form ------------------------------------------------------------------------------

// Appends `s` as a quoted debug text: a double quote, the text, a double quote; inside, \\ \" \t
// \r \n and \0 escapes, and \u{hex} (lowercase, no leading zeros) for every character that does
// not print (controls, format characters, separators other than the space, unassigned and
// private-use code points, surrogates) or only extends the one before it (combining marks).
// Single quotes and everything else stay as they are; bytes that are not UTF-8 show as \xHH.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

// ---- Lines -----------------------------------------------------------------------------------

// The lines of a text: split at line feeds, a carriage return right before a line feed dropped
// with it, no empty piece after a final line feed; the empty text has no lines. Views into `s`.
std::vector<std::string_view> split_lines(std::string_view s);

// ---- White space -------------------------------------------------------------------------------

// The Unicode White_Space property: tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `s` without White_Space scalars at the start, the end, or both.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Whether `s` is empty or holds only White_Space scalars.
bool is_blank(std::string_view s);

// The words of `s`: the pieces between runs of White_Space scalars, none of them empty. Views
// into `s`.
std::vector<std::string_view> split_white_space(std::string_view s);
// Those words joined by single spaces: one line without leading or trailing white space.
std::string collapse_white_space(std::string_view s);

// Equality with ASCII letters compared case-insensitively and every other byte as it is: the rule
// for protocol tokens such as header names, whatever the locale.
bool ascii_iequals(std::string_view a, std::string_view b);

// `s` with the ASCII capitals A-Z made small and every other byte as it is, whatever the locale:
// for keywords, file extensions and option values that are matched without regard to case.
std::string ascii_lower(std::string_view s);

// ---- Display width -----------------------------------------------------------------------------

// Whether the scalar is a format character (Unicode category Cf): the zero-width spaces and
// joiners, the bidirectional marks, embeddings and isolates, U+2060..U+2064, U+FEFF, the tag
// characters. They draw nothing of their own, yet can hide or reorder the text around them.
bool is_format_character(char32_t c);

// Terminal columns of one scalar: 0 for control characters, combining marks, format characters
// and other zero-width scalars; 2 for East Asian wide and fullwidth scalars and wide emoji;
// 1 otherwise (U+FFFD included).
int scalar_width(char32_t c);

// Columns of one grapheme cluster: its widest scalar, and 2 for emoji presentation sequences
// (a pictograph followed by U+FE0F) and flags (a pair of regional indicators).
std::size_t grapheme_width(std::string_view grapheme);

// Columns of a string: the sum of its graphemes' widths.
std::size_t display_width(std::string_view s);

// ---- Grapheme segmentation ---------------------------------------------------------------------

// One extended grapheme cluster of a string.
struct Grapheme {
  std::string_view text;  // view into the segmented string
  std::size_t offset;     // byte offset of `text` in the string
  std::size_t width;      // display width of the cluster

  std::size_t end() const { return offset + text.size(); }
};

// Walks the extended grapheme clusters of a string without allocating:
//   for (const Grapheme& g : Graphemes(s)) ...
class GraphemeIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Grapheme;
  using difference_type = std::ptrdiff_t;
  using pointer = const Grapheme*;
  using reference = const Grapheme&;

  GraphemeIterator() = default;
  explicit GraphemeIterator(std::string_view s, std::size_t offset = 0);

  reference operator*() const { return current_; }
  pointer operator->() const { return &current_; }
  GraphemeIterator& operator++();
  GraphemeIterator operator++(int) {
    GraphemeIterator copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const GraphemeIterator& a, const GraphemeIterator& b) {
    return a.current_.offset == b.current_.offset && a.current_.text.size() == b.current_.text.size();
  }

 private:
  void load();

  std::string_view s_;
  Grapheme current_{{}, 0, 0};
};

class Graphemes {
 public:
  explicit Graphemes(std::string_view s) : s_(s) {}
  GraphemeIterator begin() const { return GraphemeIterator(s_); }
  GraphemeIterator end() const { return GraphemeIterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// Byte length of the grapheme cluster that starts at `offset` (0 at the end).
std::size_t grapheme_length_at(std::string_view s, std::size_t offset);

// All grapheme clusters of `s` (allocates; prefer `Graphemes` on hot paths).
std::vector<Grapheme> graphemes(std::string_view s);

// The longest prefix of whole graphemes whose display width is at most `max_width`.
std::string_view truncate_width(std::string_view s, std::size_t max_width);

}  // namespace tavik::text
