/*
 * Checks how notices are posted to a list keyed by identifier, and how tips are built from their
 * lines. Posting removes an earlier notice with the same identifier and appends the new one, so
 * the list runs from oldest to latest posting. A notice with blank text is removed without being
 * replaced.
 */
#include "tui/input/prompt_tips.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::input::prompt_tips {
namespace {

// Reduces a list to its identifiers in order, so one comparison covers both which notices remain
// and where they stand.
std::vector<std::string> ids(const std::vector<PromptNotice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.id);
  return out;
}

// Each case posts its notices in order onto an empty list and checks what the list then holds.
TEST(PromptTips, APostedNoticeReplacesTheOneWithItsIdentifier) {
  const PromptNotice update{"update", "Update available: tavik 2.0.0 — /update", 100, 2};
  const PromptNotice update3{"update", "Update available: tavik 3.0.0 — /update", 100, 2};
  const PromptNotice supervisor{"supervisor", "Background supervisor not installed.", 110, 2};
  struct Case {
    const char* name;
    std::vector<PromptNotice> posted;
    std::vector<std::string> ids;
    std::string last_text;
  };
  // In the second case the list goes from update, supervisor to supervisor, update, and the last
  // text is the 3.0.0 one, which shows that the old notice is not edited in place.
  const std::vector<Case> cases = {
      {"two identifiers are both kept, in posting order",
       {update, supervisor},
       {"update", "supervisor"},
       supervisor.text},
      {"re-posting keeps one and moves it to the end",
       {update, supervisor, update3},
       {"supervisor", "update"},
       update3.text},
      {"a text of spaces withdraws the notice",
       {update, supervisor, {"update", " \t ", 100, 2}},
       {"supervisor"},
       supervisor.text},
      {"a blank notice with an unknown identifier posts nothing", {{"update", "", 0, 0}}, {}, ""},
      {"identifiers compare byte for byte", {update, {"Update", "other", 1, 0}}, {"update", "Update"}, "other"},
  };
  for (const Case& c : cases) {
    std::vector<PromptNotice> list;
    for (const PromptNotice& n : c.posted) upsert_notice(list, n);
    EXPECT_EQ(ids(list), c.ids) << c.name;
    // `back()` on an empty vector is undefined, so a case that ends with no notices is checked by
    // its identifiers alone.
    if (!list.empty()) EXPECT_EQ(list.back().text, c.last_text) << c.name;
  }
}

TEST(PromptTips, NoticeTextIsKeptUntrimmedAndOnlyTheFirstDuplicateGoes) {
  // A list that holds the identifier twice (built by hand) loses only its first copy.
  std::vector<PromptNotice> list{{"a", "one", 0, 0}, {"b", "two", 0, 0}, {"a", "three", 0, 0}};
  // The first "a" leaves and the new one joins at the end, giving "two", "three" and the padded
  // text. Blanks around real words neither withdraw the notice nor get cut off.
  upsert_notice(list, {"a", "  padded  ", 5, 1});
  ASSERT_EQ(ids(list), (std::vector<std::string>{"b", "a", "a"}));
  EXPECT_EQ(list[1].text, "three");
  EXPECT_EQ(list[2], (PromptNotice{"a", "  padded  ", 5, 1}));
}

// The idle tip brings its own fixed identifier, while `make_tip` takes the identifier as its first
// argument, ahead of the lines.
TEST(PromptTips, TipsCopyTheirLinesInOrder) {
  const PromptTip idle = idle_default_tip("one", "two", "three");
  EXPECT_EQ(idle.id, "idle-default");
  EXPECT_EQ(idle.lines, (std::vector<std::string>{"one", "two", "three"}));
  const PromptTip tip = make_tip("loading", "first", "second");
  EXPECT_EQ(tip.id, "loading");
  EXPECT_EQ(tip.lines, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace tavik::tui::input::prompt_tips
