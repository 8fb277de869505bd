/*
 * Checks that an option list keeps its focused value and its visible window in step. Most cases
 * sit in one table: a row builds a map, usually applies an action, and the resulting state is
 * flattened to one string and compared with the expected line. The tests after the table look at
 * duplicate values, neighbour lookups, focus taken from a config, descriptions and number-valued
 * lists. Windows are half-open throughout, so [1,6) shows rows 1 to 5. Each test builds its own
 * maps, so the tests can run in any order.
 */
#include "design-system/option_map.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavik::design_system {
namespace {

namespace act = select_action;

// Row i carries the value "v" plus i, so a focused value also tells its position: v7 is the row at
// index 7. The descriptions stay empty.
std::vector<SelectOption> options_of(std::size_t n) {
  std::vector<SelectOption> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"row " + std::to_string(i), "v" + std::to_string(i), {}});
  return out;
}

// The whole state in one line: the focused value and the window, so a row compares everything.
std::string state(const OptionMap& m) {
  // A dash stands for no focus, which no value from options_of can be mistaken for. The count is
  // printed beside the window because the two can disagree: after a reset to a shorter list the
  // window can be [5,8) while the count is still 5.
  std::string out = "focus=" + m.focused_value().value_or("-") + " window=[" +
                    std::to_string(m.visible_from_index()) + "," + std::to_string(m.visible_to_index()) +
                    ") count=" + std::to_string(m.visible_option_count()) + " visible=";
  // These indices come from the rows handed out, not from the window bounds printed before them,
  // so the two are checked against each other. A comma follows the last index too, and an empty
  // map prints nothing here.
  for (const auto& v : m.visible_options()) out += std::to_string(v.index) + ",";
  return out;
}

// A map of `n` options and `count` rows focused at `focus` with its window starting at `from`.
OptionMap at(std::size_t n, std::size_t count, std::size_t focus, std::size_t from = 0) {
  // at(10, 5, 4, 3) gives ten options, the window [3,8) and the focus on v4. Passing the window
  // lets a case start from a scrolled position that the focus alone would not produce. Callers
  // keep the focus inside the window and the window inside the list; the helper does not check
  // either.
  return OptionMap::build(count, options_of(n), "v" + std::to_string(focus), std::pair{from, from + count});
}

struct Case {
  const char* name;
  // Runs when the loop reaches the row, not when the table is built, so each case gets a fresh
  // map.
  std::function<OptionMap()> run;
  std::string expected;
};

// The window scrolls just far enough to show the new focus: next from v4 in [0,5) gives [1,6), and
// page down from v1 lands on v6 and gives [2,7). Previous is the exception, as it keeps one more
// option above the focus: v4 to v3 in [3,8) gives [2,7), not [3,8).
TEST(OptionMap, EveryActionMovesFocusAndWindowAsDocumented) {
  // Single steps wrap at the ends, while page moves stop there: v8 plus 5 would be 13 and becomes
  // v9, and v2 minus 5 becomes v0.
  const std::vector<Case> cases = {
      {"empty list has no focus and no rows",
       [] { return OptionMap::build(5, {}, std::nullopt, std::nullopt); }, "focus=- window=[0,0) count=0 visible="},
      {"movement on an empty list changes nothing",
       [] {
         // apply changes the map in place, so all five actions run in turn on the same empty map
         // and a change made by one of them would have to survive the others to show in the final
         // state.
         OptionMap m = OptionMap::build(5, {}, std::nullopt, std::nullopt);
         m.apply(act::FocusNextOption{});
         m.apply(act::FocusPreviousOption{});
         m.apply(act::FocusNextPage{});
         m.apply(act::FocusPreviousPage{});
         m.apply(act::SetFocus<std::string>{"v0"});
         return m;
       },
       "focus=- window=[0,0) count=0 visible="},
      {"a count above the options is clamped to them",
       [] { return OptionMap::build(8, options_of(3), std::nullopt, std::nullopt); },
       "focus=v0 window=[0,3) count=3 visible=0,1,2,"},
      {"no count shows every option",
       [] { return OptionMap::build(std::nullopt, options_of(50), std::nullopt, std::nullopt); },
       "focus=v0 window=[0,50) count=50 visible=" +
           [] {
             // This lambda is called on the spot while the table is built. It spells out 0 to 49
             // with the trailing comma that state() prints.
             std::string s;
             for (int i = 0; i < 50; ++i) s += std::to_string(i) + ",";
             return s;
           }()},
      {"build focused below the first window ends the window on the focus",
       [] { return OptionMap::build(5, options_of(10), "v9", std::nullopt); },
       "focus=v9 window=[5,10) count=5 visible=5,6,7,8,9,"},
      {"build with an unknown focus takes the first option",
       [] { return OptionMap::build(5, options_of(10), "nope", std::nullopt); },
       "focus=v0 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"next slides the window down one row when the focus leaves it",
       [] { return OptionMap::apply_action(at(10, 5, 4), act::FocusNextOption{}); },
       "focus=v5 window=[1,6) count=5 visible=1,2,3,4,5,"},
      {"next inside the window keeps it",
       [] { return OptionMap::apply_action(at(10, 5, 2), act::FocusNextOption{}); },
       "focus=v3 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"next from the last option wraps to the first window",
       [] { return OptionMap::apply_action(OptionMap::build(5, options_of(10), "v9", std::nullopt), act::FocusNextOption{}); },
       "focus=v0 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"previous onto the top row already slides the window up",
       [] { return OptionMap::apply_action(at(10, 5, 4, 3), act::FocusPreviousOption{}); },
       "focus=v3 window=[2,7) count=5 visible=2,3,4,5,6,"},
      {"previous below the top row keeps the window",
       [] { return OptionMap::apply_action(at(10, 5, 5, 3), act::FocusPreviousOption{}); },
       "focus=v4 window=[3,8) count=5 visible=3,4,5,6,7,"},
      {"previous from the first option wraps to the last window",
       [] { return OptionMap::apply_action(at(10, 5, 0), act::FocusPreviousOption{}); },
       "focus=v9 window=[5,10) count=5 visible=5,6,7,8,9,"},
      {"page down stops at the last option",
       [] { return OptionMap::apply_action(OptionMap::build(5, options_of(10), "v8", std::nullopt), act::FocusNextPage{}); },
       "focus=v9 window=[5,10) count=5 visible=5,6,7,8,9,"},
      {"page down moves by the window height",
       [] { return OptionMap::apply_action(at(10, 5, 1), act::FocusNextPage{}); },
       "focus=v6 window=[2,7) count=5 visible=2,3,4,5,6,"},
      {"page up stops at the first option",
       [] { return OptionMap::apply_action(at(10, 5, 2), act::FocusPreviousPage{}); },
       "focus=v0 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"page up from the end starts the window on the new focus",
       [] { return OptionMap::apply_action(OptionMap::build(3, options_of(10), "v9", std::nullopt), act::FocusPreviousPage{}); },
       "focus=v6 window=[6,9) count=3 visible=6,7,8,"},
      {"set focus inside the window moves only the focus",
       [] { return OptionMap::apply_action(at(10, 5, 0), act::SetFocus<std::string>{"v3"}); },
       "focus=v3 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"set focus below the window ends it on the value",
       [] { return OptionMap::apply_action(at(10, 5, 0), act::SetFocus<std::string>{"v8"}); },
       "focus=v8 window=[4,9) count=5 visible=4,5,6,7,8,"},
      {"set focus above the window starts it on the value",
       [] { return OptionMap::apply_action(OptionMap::build(5, options_of(10), "v9", std::nullopt), act::SetFocus<std::string>{"v1"}); },
       "focus=v1 window=[1,6) count=5 visible=1,2,3,4,5,"},
      {"set focus on a value not listed changes nothing",
       [] { return OptionMap::apply_action(at(10, 5, 2), act::SetFocus<std::string>{"nope"}); },
       "focus=v2 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"set focus on the focused value changes nothing",
       [] { return OptionMap::apply_action(at(10, 5, 7, 3), act::SetFocus<std::string>{"v7"}); },
       "focus=v7 window=[3,8) count=5 visible=3,4,5,6,7,"},
      {"reset keeps focus and window while the focused value stays inside it",
       [] {
         // The new list runs from v0 to v14, so v7 is still present, and the reset names no focus
         // of its own; neither focus nor window has a reason to move.
         OptionMap m = at(20, 5, 7, 5);  // window [5,10)
         return OptionMap::apply_action(std::move(m), act::Reset<std::string>{5, options_of(15), std::nullopt});
       },
       "focus=v7 window=[5,10) count=5 visible=5,6,7,8,9,"},
      {"reset cuts the window's end back to the new list",
       [] {
         // Only the end moves, from 10 to 8. The start stays at 5 instead of sliding back to 3 to
         // fill the window, so three rows show although the count remains 5.
         OptionMap m = at(20, 5, 7, 5);  // window [5,10)
         return OptionMap::apply_action(std::move(m), act::Reset<std::string>{5, options_of(8), std::nullopt});
       },
       "focus=v7 window=[5,8) count=5 visible=5,6,7,"},
      {"reset without the focused value focuses the first option at the top",
       [] {
         // The new list ends at v7, so the focused v12 is gone and the old window [10,15) lies
         // wholly past the end. Both start over from the top.
         OptionMap m = at(20, 5, 12, 10);
         return OptionMap::apply_action(std::move(m), act::Reset<std::string>{5, options_of(8), std::nullopt});
       },
       "focus=v0 window=[0,5) count=5 visible=0,1,2,3,4,"},
      {"reset with a focus above the window starts it there",
       [] {
         // The focus named by the reset replaces the current v12. Since v2 lies above [10,15), the
         // window starts on it, with no extra row above as previous would leave.
         OptionMap m = at(20, 5, 12, 10);
         return OptionMap::apply_action(std::move(m), act::Reset<std::string>{5, options_of(20), "v2"});
       },
       "focus=v2 window=[2,7) count=5 visible=2,3,4,5,6,"},
      {"reset with a focus below the window ends it there",
       [] { return OptionMap::apply_action(at(20, 5, 1), act::Reset<std::string>{5, options_of(20), "v15"}); },
       "focus=v15 window=[11,16) count=5 visible=11,12,13,14,15,"},
      {"reset with an empty list empties the map",
       [] { return OptionMap::apply_action(at(10, 5, 3), act::Reset<std::string>{5, {}, std::nullopt}); },
       "focus=- window=[0,0) count=0 visible="},
      {"reset of an empty map populates it",
       [] {
         // An empty map has no focus to carry over, so the first option takes it, and the
         // requested count of 5 is clamped to the three options.
         return OptionMap::apply_action(OptionMap::build(5, {}, std::nullopt, std::nullopt),
                                        act::Reset<std::string>{5, options_of(3), std::nullopt});
       },
       "focus=v0 window=[0,3) count=3 visible=0,1,2,"},
  };
  // The expectation does not stop the loop, so one run reports every failing row, each by its
  // name.
  for (const Case& c : cases) EXPECT_EQ(state(c.run()), c.expected) << c.name;
}

TEST(OptionMap, DuplicateValuesIndexTheLaterRow) {
  // Rows 0 and 2 share the value "x". Looking it up by value can give only one position, and that
  // is the later one, so row 0 cannot be focused by its value.
  std::vector<SelectOption> opts = {{"a", "x", {}}, {"b", "y", {}}, {"c", "x", {}}};
  // Starting on "y" makes the next SetFocus a real move, since setting the value already focused
  // changes nothing.
  OptionMap m = OptionMap::build(std::nullopt, opts, "y", std::nullopt);
  m.apply(act::SetFocus<std::string>{"x"});
  EXPECT_EQ(m.focused_position(), 2u);
  EXPECT_EQ(m.get("x")->second, 2u);
  // With no focus named, the reset looks the kept value "x" up again in the new list and must land
  // on row 2 as before.
  m.apply(act::Reset<std::string>{std::nullopt, opts, std::nullopt});
  EXPECT_EQ(m.focused_position(), 2u);
}

TEST(OptionMap, NeighboursAndLookups) {
  // The window is [0,3), yet next("v2") below finds v3 at index 3: lookups cover the whole list,
  // not just the visible rows.
  const OptionMap m = OptionMap::build(3, options_of(4), std::nullopt, std::nullopt);
  EXPECT_EQ(m.get("v2"), (std::pair<std::string, std::size_t>{"v2", 2}));
  EXPECT_EQ(m.previous("v2"), (std::pair<std::string, std::size_t>{"v1", 1}));
  EXPECT_EQ(m.next("v2"), (std::pair<std::string, std::size_t>{"v3", 3}));
  // Neighbours do not wrap at the ends, unlike the focus moves.
  EXPECT_EQ(m.previous("v0"), std::nullopt);
  EXPECT_EQ(m.next("v3"), std::nullopt);
  EXPECT_EQ(m.get("nope"), std::nullopt);
  // An unknown value gives the same empty result as the last option, so a caller cannot tell the
  // two apart from next() alone.
  EXPECT_EQ(m.next("nope"), std::nullopt);
}

TEST(OptionMap, ConfigFocusWinsOverDefault) {
  // The third member is the default and the fourth the focus. With both set the fourth wins, and
  // with neither the first option is taken.
  EXPECT_EQ(OptionMap::from_config({std::nullopt, options_of(4), "v1", "v2"}).focused_value(), "v2");
  EXPECT_EQ(OptionMap::from_config({std::nullopt, options_of(4), "v1", std::nullopt}).focused_value(), "v1");
  EXPECT_EQ(OptionMap::from_config({std::nullopt, options_of(4), std::nullopt, std::nullopt}).focused_value(), "v0");
}

TEST(OptionMap, DescriptionsTravelWithTheirRows) {
  // One visible row focused on "b" puts the window at [1,2), so the only row returned is the
  // second. Its index of 1 is the position in the full list, not within the window.
  OptionMap m = OptionMap::build(1, {{"a", "a", "first"}, {"b", "b", "second"}}, "b", std::nullopt);
  const auto rows = m.visible_options();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].option.description, "second");
  EXPECT_EQ(rows[0].index, 1u);
}

// Sessions and history entries are listed by number; the numeric list behaves as the text one.
TEST(OptionMap, NumericValuesBehaveAlike) {
  std::vector<NumericSelectOption> opts;
  // Values start at 1000 so that they cannot be confused with positions: 1004 is the row at index
  // 4.
  for (std::uint64_t i = 0; i < 10; ++i) opts.push_back({"entry", 1000 + i, {}});
  // The focus starts on the last row of [0,5), so the next step has to scroll the window to [1,6).
  NumericOptionMap m = NumericOptionMap::build(5, opts, std::uint64_t{1004}, std::nullopt);
  m.apply(act::FocusNextOption{});
  EXPECT_EQ(m.focused_value(), 1005u);
  EXPECT_EQ(m.visible_from_index(), 1u);
  EXPECT_EQ(m.visible_to_index(), 6u);
  // 1005 is still listed and inside [1,6), so the scrolled window survives the reset.
  m.apply(act::Reset<std::uint64_t>{5, opts, std::nullopt});
  EXPECT_EQ(m.visible_from_index(), 1u);
  // 1000 is row 0, just above [1,6), so the window moves up to start on it.
  m.apply(act::SetFocus<std::uint64_t>{1000});
  EXPECT_EQ(m.visible_from_index(), 0u);
}

}  // namespace
}  // namespace tavik::design_system
