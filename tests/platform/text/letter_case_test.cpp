/*
 * Checks Unicode case mapping where one letter's result depends on its neighbours or grows longer.
 * to_lower works on whole UTF-8 text, because a sigma needs its context. upper_full takes a single
 * code point and yields text, since one letter can become up to three.
 */
#include "platform/text/letter_case.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tavik::text {
namespace {

TEST(ToLower, TakesTheFullMappingWithTheFinalSigma) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // A capital sigma becomes the final form U+03C2 when a letter precedes it and none follows;
  // alone it becomes U+03C3. The lookahead passes over combining marks, so in the U+0301 row the
  // omicron after the mark keeps the sigma non-final.
  const Case cases[] = {
      {"ascii", "Hello.TXT", "hello.txt"},
      {"accented latin", "\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"sigma ending a word", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
      {"sigma inside a word", "\u03a3\u039f\u03a3\u039f", "\u03c3\u03bf\u03c3\u03bf"},
      {"sigma before a blank ends the word", "\u039f\u03a3 A", "\u03bf\u03c2 a"},
      {"sigma before a mark and a letter", "\u039f\u03a3\u0301\u039f", "\u03bf\u03c3\u0301\u03bf"},
      {"sigma alone", "\u03a3", "\u03c3"},
      {"dotted capital i keeps its dot", "\u0130stanbul", "i\u0307stanbul"},
      {"bytes that are not utf-8 kept", "A\xff" "B", "a\xff" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.name;
}

TEST(UpperFull, ExpandsTheLettersWhoseCapitalIsLonger) {
  struct Case {
    const char* name;
    char32_t in;
    std::string_view out;
  };
  // Letters without a single-character capital expand, such as U+01F0 into J plus a combining
  // caron; characters without case come back unchanged.
  const Case cases[] = {
      {"ascii", U'a', "A"},
      {"already a capital", U'Q', "Q"},
      {"digit has no case", U'7', "7"},
      {"accented latin", U'\u00e9', "\u00c9"},
      {"sharp s doubles", U'\u00df', "SS"},
      {"fi ligature", U'\ufb01', "FI"},
      {"ffl ligature, three letters", U'\ufb04', "FFL"},
      {"n preceded by apostrophe", U'\u0149', "\u02bcN"},
      {"j with caron keeps its mark", U'\u01f0', "J\u030c"},
      {"greek with dialytika and tonos", U'\u0390', "\u0399\u0308\u0301"},
      {"greek with ypogegrammeni", U'\u1fb3', "\u0391\u0399"},
      {"armenian ligature", U'\u0587', "\u0535\u0552"},
      {"last armenian ligature", U'\ufb17', "\u0544\u053d"},
      {"greek small sigma", U'\u03c3', "\u03a3"},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_full(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace tavik::text
