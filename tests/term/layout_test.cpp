/*
 * Checks how a Layout divides a rectangle among constraints along one axis. A table pairs
 * constraints and an amount of space with the expected sizes, and the loop behind it also checks
 * that the segments are ordered and stay inside the area. The second test looks at positions
 * instead of sizes: margin, spacing, flex placement, nested splits and coordinates near the 16-bit
 * limit.
 */
#include "term/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::term {
namespace {

using C = Constraint;

// Keeps only the extent along the split axis; the other one is covered by the containment check.
std::vector<std::uint16_t> sizes(const std::vector<Rect>& rs, bool vertical) {
  std::vector<std::uint16_t> out;
  for (const Rect& r : rs) out.push_back(vertical ? r.height : r.width);
  return out;
}

TEST(Layout, SplitsByConstraints) {
  // Sizes along the split axis. In "screen rows" the fixed lengths take 2 + 0 + 3 + 1 = 6 of 24
  // and min gets the other 18. In "percentages tile exactly" the inner edges fall at 3.6 and 20.4;
  // rounded to 4 and 20 they give 4, 16, 4, whereas rounding each size alone would add up to 25.
  const struct {
    const char* name;
    Direction dir;
    std::vector<Constraint> constraints;
    Flex flex;
    std::uint16_t space;
    std::vector<std::uint16_t> want;
  } cases[] = {
      {"screen rows",
       Direction::Vertical,
       {C::length(2), C::min(1), C::length(0), C::length(3), C::length(1)},
       Flex::Start,
       24,
       {2, 18, 0, 3, 1}},
      {"rows on a tiny screen",
       Direction::Vertical,
       {C::length(2), C::min(1), C::length(3), C::length(1)},
       Flex::Start,
       4,
       {1, 1, 2, 0}},
      {"percentages tile exactly",
       Direction::Vertical,
       {C::percentage(15), C::percentage(70), C::percentage(15)},
       Flex::Start,
       24,
       {4, 16, 4}},
      {"gutter", Direction::Horizontal, {C::length(2), C::min(0)}, Flex::Start, 10, {2, 8}},
      {"lengths shrink evenly", Direction::Horizontal, {C::length(5), C::length(5)}, Flex::Start, 6, {3, 3}},
      {"min holds over length", Direction::Horizontal, {C::min(4), C::length(10)}, Flex::Start, 8, {4, 4}},
      {"fill weights", Direction::Horizontal, {C::fill(1), C::fill(3)}, Flex::Start, 8, {2, 6}},
      {"ratios", Direction::Horizontal, {C::ratio(1, 3), C::ratio(2, 3)}, Flex::Start, 9, {3, 6}},
      {"max then rest", Direction::Horizontal, {C::max(3), C::min(0)}, Flex::Start, 10, {3, 7}},
      {"max shrinks before min", Direction::Horizontal, {C::max(8), C::min(5)}, Flex::Start, 10, {5, 5}},
      {"min grows when alone",
       Direction::Horizontal,
       {C::length(3), C::min(2), C::length(3)},
       Flex::Start,
       20,
       {3, 14, 3}},
      {"fill and min share", Direction::Horizontal, {C::fill(1), C::min(6)}, Flex::Start, 10, {4, 6}},
      {"free space at the end", Direction::Horizontal, {C::length(2), C::length(2)}, Flex::Start, 10, {2, 2}},
      {"legacy gives the last the rest", Direction::Horizontal, {C::length(2), C::length(2)}, Flex::Legacy, 10, {2, 8}},
      {"zero space", Direction::Vertical, {C::length(2), C::min(1)}, Flex::Start, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    const bool vertical = c.dir == Direction::Vertical;
    // The extent of 7 across the split is the same for each case and plays no part in the expected
    // sizes.
    Rect area = vertical ? Rect{0, 0, 7, c.space} : Rect{0, 0, c.space, 7};
    std::vector<Rect> rs = Layout(c.dir, c.constraints).flex(c.flex).split(area);
    EXPECT_EQ(sizes(rs, vertical), c.want) << c.name;
    // Segments follow each other without overlap and stay inside the area.
    for (std::size_t i = 1; i < rs.size(); ++i) {
      // A gap between neighbours is allowed, an overlap is not.
      if (vertical)
        EXPECT_GE(rs[i].y, rs[i - 1].bottom()) << c.name;
      else
        EXPECT_GE(rs[i].x, rs[i - 1].right()) << c.name;
    }
    // A rectangle equals its intersection with the area only if it lies wholly inside it.
    for (const Rect& r : rs) EXPECT_EQ(r.intersection(area), r) << c.name;
  }
}

TEST(Layout, MarginSpacingAndFlexPlacement) {
  EXPECT_EQ(Layout::vertical({C::min(0)}).margin(1).split(Rect{0, 0, 10, 10})[0], (Rect{1, 1, 8, 8}));
  // One column of spacing puts the second segment at 2 + 1 = 3.
  auto spaced = Layout::horizontal({C::length(2), C::length(2)}).spacing(1).split(Rect{0, 0, 10, 1});
  EXPECT_EQ(spaced[0], (Rect{0, 0, 2, 1}));
  EXPECT_EQ(spaced[1], (Rect{3, 0, 2, 1}));
  // The two lengths use 4 of 10 columns, so the 6 free ones go in front.
  auto end = Layout::horizontal({C::length(2), C::length(2)}).flex(Flex::End).split(Rect{0, 0, 10, 1});
  EXPECT_EQ(end[0].x, 6);
  EXPECT_EQ(end[1].x, 8);
  auto center = Layout::horizontal({C::length(4)}).flex(Flex::Center).split(Rect{0, 0, 10, 1});
  EXPECT_EQ(center[0], (Rect{3, 0, 4, 1}));
  // All 6 free columns go between the two, so the second starts at 2 + 6 = 8 and ends at the edge.
  auto between = Layout::horizontal({C::length(2), C::length(2)}).flex(Flex::SpaceBetween).split(Rect{0, 0, 10, 1});
  EXPECT_EQ(between[1], (Rect{8, 0, 2, 1}));
  // A centred dialog: the middle 70% of the rows, the middle 90% of the columns.
  Rect screen{0, 0, 100, 30};
  // 15% and 85% of 30 rows are 4.5 and 25.5; the expected edges are 5 and 26, hence a height of
  // 21.
  Rect mid = Layout::vertical({C::percentage(15), C::percentage(70), C::percentage(15)}).split(screen)[1];
  Rect box = Layout::horizontal({C::percentage(5), C::percentage(90), C::percentage(5)}).split(mid)[1];
  EXPECT_EQ(box, (Rect{5, 5, 90, 21}));
  // An area far from the origin keeps its offsets.
  auto off = Layout::vertical({C::length(1), C::min(0)}).split(Rect{65000, 65530, 10, 5});
  // The bottom edge is 65530 + 5 = 65535, the largest 16-bit value, so one more row would
  // overflow.
  EXPECT_EQ(off[1], (Rect{65000, 65531, 10, 4}));
}

}  // namespace
}  // namespace tavik::term
