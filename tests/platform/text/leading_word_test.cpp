/*
 * Table test of leading_word, which returns the text before the first white space, or the whole
 * text when there is none.
 */
#include "platform/text/leading_word.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::text {
namespace {

TEST(LeadingWord, EndsAtTheFirstWhiteSpaceOfAnyKind) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view word;
  };
  // The no-break space is the two bytes C2 A0, so the scan must decode characters. Leading space
  // is not skipped, hence the empty word.
  const Case cases[] = {
      {"ascii space", "model list", "model"},
      {"tab", "model\tlist", "model"},
      {"no-break space", "model\xC2\xA0list", "model"},
      {"line break", "model\nlist", "model"},
      {"whole text", "compact", "compact"},
      {"non-ascii word", "r\xC3\xA9sum\xC3\xA9 x", "r\xC3\xA9sum\xC3\xA9"},
      {"leading space", " model", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_word(c.in), c.word) << c.name;
}

}  // namespace
}  // namespace tavik::text
