/*
 * Answers case questions about single scalars, lower-cases whole texts and gives the full upper
 * case of one scalar. utf8proc supplies the categories and the one-to-one mappings, while small
 * tables and special branches add what those leave out. Lower-casing first splits the text into
 * pieces, because a capital sigma is mapped by looking at the letters on both sides of it, and
 * then builds the output piece by piece. Upper-casing tries the expansion table first and falls
 * back to the simple mapping.
 */
#include "platform/text/letter_case.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include <utf8proc.h>

#include "platform/text/text.hpp"

namespace tavik::text {

namespace {

// One row of the table that upper_full searches by halving. Rows must stay in ascending order of
// `from`; a row out of place could make itself or others impossible to find.
struct Expansion {
  char32_t from;
  std::array<char32_t, 3> to;  // unused trailing slots hold 0
};

// The unconditional multi-scalar upper-case mappings of the Unicode character database
// (SpecialCasing), sorted by scalar. The simple mapping of each of these is the scalar itself or
// a single letter, which would drop the rest of the capital.
constexpr Expansion kExpansions[] = {
    {0x00DF, {0x0053, 0x0053, 0}}, {0x0149, {0x02BC, 0x004E, 0}}, {0x01F0, {0x004A, 0x030C, 0}}, {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552, 0}}, {0x1E96, {0x0048, 0x0331, 0}}, {0x1E97, {0x0054, 0x0308, 0}},
    {0x1E98, {0x0057, 0x030A, 0}}, {0x1E99, {0x0059, 0x030A, 0}}, {0x1E9A, {0x0041, 0x02BE, 0}}, {0x1F50, {0x03A5, 0x0313, 0}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1F80, {0x1F08, 0x0399, 0}},
    {0x1F81, {0x1F09, 0x0399, 0}}, {0x1F82, {0x1F0A, 0x0399, 0}}, {0x1F83, {0x1F0B, 0x0399, 0}}, {0x1F84, {0x1F0C, 0x0399, 0}},
    {0x1F85, {0x1F0D, 0x0399, 0}}, {0x1F86, {0x1F0E, 0x0399, 0}}, {0x1F87, {0x1F0F, 0x0399, 0}}, {0x1F88, {0x1F08, 0x0399, 0}},
    {0x1F89, {0x1F09, 0x0399, 0}}, {0x1F8A, {0x1F0A, 0x0399, 0}}, {0x1F8B, {0x1F0B, 0x0399, 0}}, {0x1F8C, {0x1F0C, 0x0399, 0}},
    {0x1F8D, {0x1F0D, 0x0399, 0}}, {0x1F8E, {0x1F0E, 0x0399, 0}}, {0x1F8F, {0x1F0F, 0x0399, 0}}, {0x1F90, {0x1F28, 0x0399, 0}},
    {0x1F91, {0x1F29, 0x0399, 0}}, {0x1F92, {0x1F2A, 0x0399, 0}}, {0x1F93, {0x1F2B, 0x0399, 0}}, {0x1F94, {0x1F2C, 0x0399, 0}},
    {0x1F95, {0x1F2D, 0x0399, 0}}, {0x1F96, {0x1F2E, 0x0399, 0}}, {0x1F97, {0x1F2F, 0x0399, 0}}, {0x1F98, {0x1F28, 0x0399, 0}},
    {0x1F99, {0x1F29, 0x0399, 0}}, {0x1F9A, {0x1F2A, 0x0399, 0}}, {0x1F9B, {0x1F2B, 0x0399, 0}}, {0x1F9C, {0x1F2C, 0x0399, 0}},
    {0x1F9D, {0x1F2D, 0x0399, 0}}, {0x1F9E, {0x1F2E, 0x0399, 0}}, {0x1F9F, {0x1F2F, 0x0399, 0}}, {0x1FA0, {0x1F68, 0x0399, 0}},
    {0x1FA1, {0x1F69, 0x0399, 0}}, {0x1FA2, {0x1F6A, 0x0399, 0}}, {0x1FA3, {0x1F6B, 0x0399, 0}}, {0x1FA4, {0x1F6C, 0x0399, 0}},
    {0x1FA5, {0x1F6D, 0x0399, 0}}, {0x1FA6, {0x1F6E, 0x0399, 0}}, {0x1FA7, {0x1F6F, 0x0399, 0}}, {0x1FA8, {0x1F68, 0x0399, 0}},
    {0x1FA9, {0x1F69, 0x0399, 0}}, {0x1FAA, {0x1F6A, 0x0399, 0}}, {0x1FAB, {0x1F6B, 0x0399, 0}}, {0x1FAC, {0x1F6C, 0x0399, 0}},
    {0x1FAD, {0x1F6D, 0x0399, 0}}, {0x1FAE, {0x1F6E, 0x0399, 0}}, {0x1FAF, {0x1F6F, 0x0399, 0}}, {0x1FB2, {0x1FBA, 0x0399, 0}},
    {0x1FB3, {0x0391, 0x0399, 0}}, {0x1FB4, {0x0386, 0x0399, 0}}, {0x1FB6, {0x0391, 0x0342, 0}}, {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399, 0}}, {0x1FC2, {0x1FCA, 0x0399, 0}}, {0x1FC3, {0x0397, 0x0399, 0}}, {0x1FC4, {0x0389, 0x0399, 0}},
    {0x1FC6, {0x0397, 0x0342, 0}}, {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399, 0}}, {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342, 0}}, {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313, 0}}, {0x1FE6, {0x03A5, 0x0342, 0}}, {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399, 0}}, {0x1FF3, {0x03A9, 0x0399, 0}}, {0x1FF4, {0x038F, 0x0399, 0}}, {0x1FF6, {0x03A9, 0x0342, 0}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399, 0}}, {0xFB00, {0x0046, 0x0046, 0}}, {0xFB01, {0x0046, 0x0049, 0}},
    {0xFB02, {0x0046, 0x004C, 0}}, {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054, 0}},
    {0xFB06, {0x0053, 0x0054, 0}}, {0xFB13, {0x0544, 0x0546, 0}}, {0xFB14, {0x0544, 0x0535, 0}}, {0xFB15, {0x0544, 0x053B, 0}},
    {0xFB16, {0x054E, 0x0546, 0}}, {0xFB17, {0x0544, 0x053D, 0}},
};

}  // namespace

bool is_upper(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  // Title-case letters such as U+01C5 count as capitals here, and is_lower rejects them, so no
  // letter of that category answers yes to both.
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
}

bool is_lower(char32_t c) {
  // The category settles ordinary small letters at once; the ranges below are scanned only for the
  // rest. Both ends of a range are included, so a single scalar is written as a pair with itself.
  if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LL) return true;
  // Other_Lowercase of the Unicode character database.
  static constexpr std::pair<char32_t, char32_t> kOther[] = {
      {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4}, {0x0345, 0x0345},
      {0x037A, 0x037A}, {0x10FC, 0x10FC}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF}, {0x2071, 0x2071},
      {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2170, 0x217F}, {0x24D0, 0x24E9}, {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D},
      {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F}};
  return std::any_of(std::begin(kOther), std::end(kOther),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

namespace {

// Cased and case-ignorable as the final-sigma rule reads them: letters with case (Lu, Ll, Lt and
// the few other letters with a case form), and the marks, format characters, modifiers and
// in-word punctuation that are passed over when looking for one.
bool is_cased(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT)
    return true;
  // A scalar that either simple mapping changes also has case, though its category is not a letter
  // with case: the circled small letter U+24D0 is a symbol but has a capital.
  return utf8proc_tolower(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c) ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c);
}

// A scalar can be both ignorable and cased, such as the mark U+0345, which has a capital form. The
// sigma scan asks this question first, so such a scalar is passed over and does not count as a
// letter.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case U'\'':
    case U'.':
    case U':':
    case U'^':
    case U'`':
    case U'\u00b7':
    case U'\u2018':
    case U'\u2019':
    case U'\u2024':
    case U'\u2027':
      return true;
    default:
      break;
  }
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME || category == UTF8PROC_CATEGORY_CF ||
         category == UTF8PROC_CATEGORY_LM || category == UTF8PROC_CATEGORY_SK;
}

}  // namespace

// Works in two passes: the first records where each scalar sits, the second maps them in order.
// With the list in hand, the sigma rule can step backwards and forwards by index without decoding
// UTF-8 in reverse.
std::string to_lower(std::string_view s) {
  // A byte range of `s` with its decoded value. A real NUL byte also carries 0 and shares the path
  // of malformed bytes, which is harmless to the result: it is copied unchanged and ends a sigma
  // scan as something without case.
  struct Piece {
    std::size_t at, length;
    char32_t scalar;  // 0 for bytes that are not valid UTF-8
  };
  std::vector<Piece> pieces;
  // A piece covers at least one byte, so this reservation is never outgrown.
  pieces.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const unsigned char byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      pieces.push_back({pos, 1, static_cast<char32_t>(byte)});
      ++pos;
      continue;
    }
    const DecodedScalar d = decode_at(s, pos);
    pieces.push_back({pos, d.length, d.valid ? static_cast<char32_t>(d.scalar) : char32_t{0}});
    pos += d.length;
  }
  // A capital sigma that ends a word (a cased letter before it, none after) is the final form.
  auto final_sigma = [&](std::size_t i) {
    bool before = false;
    // The decrement sits in the condition so that the unsigned index can reach 0 without wrapping;
    // for a sigma at the very start the body does not run and `before` stays false.
    for (std::size_t j = i; j-- > 0;) {
      // The first piece that cannot be ignored decides, and malformed bytes decide as a
      // non-letter.
      if (pieces[j].scalar == 0 || !is_case_ignorable(pieces[j].scalar)) {
        before = pieces[j].scalar != 0 && is_cased(pieces[j].scalar);
        break;
      }
    }
    if (!before) return false;
    // The same search runs forwards with the opposite outcome: a cased letter makes the sigma
    // medial, anything else or the end of the text makes it final. For U+039F U+03A3 and a full
    // stop, the stop is skipped, the end is reached and U+03C2 is chosen; with U+0391 after the
    // stop, the result is U+03C3.
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      if (pieces[j].scalar == 0 || !is_case_ignorable(pieces[j].scalar))
        return !(pieces[j].scalar != 0 && is_cased(pieces[j].scalar));
    }
    return true;
  };
  std::string out;
  // A starting size only, since lower case can take more bytes: U+0130 is two bytes and becomes
  // three.
  out.reserve(s.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // Malformed bytes are copied raw from the source, because append_utf8 would need a scalar and
    // could not reproduce them.
    if (p.scalar == 0) {
      out.append(s.substr(p.at, p.length));
    } else if (p.scalar < 0x80) {
      const char c = static_cast<char>(p.scalar);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (p.scalar == 0x0130) {
      // The full mapping of the dotted capital I keeps its dot as a combining mark.
      out += "i\u0307";
    } else if (p.scalar == 0x03A3) {
      append_utf8(out, final_sigma(i) ? U'\u03c2' : U'\u03c3');
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(p.scalar))));
    }
  }
  return out;
}

std::string upper_full(char32_t c) {
  std::string out;
  // The search stops at the first row not below c, so c expands only if that row matches exactly.
  // U+FB03 finds its row and gives "FFI".
  const auto* it = std::lower_bound(std::begin(kExpansions), std::end(kExpansions), c,
                                    [](const Expansion& e, char32_t v) { return e.from < v; });
  if (it != std::end(kExpansions) && it->from == c) {
    // A zero is an unused slot and must be skipped, or a NUL byte would end up in the label.
    for (char32_t part : it->to)
      if (part != 0) append_utf8(out, part);
    return out;
  }
  append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  return out;
}

}  // namespace tavik::text
