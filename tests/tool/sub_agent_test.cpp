// Path entries of a worker's activity: an access word in front ("reading ", "editing ",
// "writing ") is dropped, so what is left is the path alone, or nothing.
#include <gtest/gtest.h>

#include "tool/sub_agent.hpp"

namespace tavik::tool {
namespace {

TEST(AllowedRootEntry, AnAccessWordInFrontIsDroppedAndNothingBlankIsKept) {
  struct Row {
    const char* name;
    const char* entry;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"plain path", "/tmp/a.txt", {"/tmp/a.txt"}},
      {"path trimmed", " \t/tmp/a.txt \n", {"/tmp/a.txt"}},
      {"reading", "reading /tmp/a.txt", {"/tmp/a.txt"}},
      {"editing relative", "editing src/app", {"src/app"}},
      {"writing, rest trimmed", "writing   out dir/f.md  ", {"out dir/f.md"}},
      {"access word after blanks", "  reading x", {"x"}},
      {"capital letter kept whole", "Editing src", {"Editing src"}},
      {"no space after the word", "reading\tx", {"reading\tx"}},
      {"word alone", "reading", {"reading"}},
      // Trimmed first: the word's own blank goes with the trim, and the word stays as a path.
      {"word and blanks", "writing \t ", {"writing"}},
      {"word, one space, then a blank rest", "writing \t x", {"x"}},
      {"another word", "deleting /x", {"deleting /x"}},
      {"empty", "", {}},
      {"blanks only", " \t\r\n", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_allowed_root_entry(row.entry), row.want) << row.name;
}

}  // namespace
}  // namespace tavik::tool
