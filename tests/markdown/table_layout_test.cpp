#include "markdown/table_layout.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavik::markdown::table_layout {
namespace {

struct Case {
  const char* name;
  std::vector<std::size_t> min, ideal;
  std::size_t available;
  std::vector<std::size_t> widths;
  bool squeezed;
};

TEST(TableLayout, AllocatesIdealProportionalOrScaledWidths) {
  const Case cases[] = {
      {"ideal fits", {5, 5}, {10, 20}, 40, {10, 20}, false},
      {"exactly ideal", {5, 5}, {10, 20}, 30, {10, 20}, false},
      {"extra shared by slack", {5, 5}, {10, 20}, 20, {7, 12}, false},
      {"minimums scaled down", {10, 30}, {10, 30}, 20, {5, 15}, true},
      {"scaled never below three", {4, 4}, {4, 4}, 2, {3, 3}, true},
      {"no columns", {}, {}, 10, {}, false},
  };
  for (const Case& c : cases) {
    const ColumnWidths w = allocate_widths(c.min, c.ideal, c.available);
    EXPECT_EQ(w.widths, c.widths) << c.name;
    EXPECT_EQ(w.squeezed, c.squeezed) << c.name;
  }
}

TEST(TableLayout, MismatchedListsAreAProgrammingError) {
  try {
    allocate_widths({1, 2}, {1}, 10);
    FAIL() << "expected an exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "min_widths and ideal_widths must have the same length");
  }
}

}  // namespace
}  // namespace tavik::markdown::table_layout
