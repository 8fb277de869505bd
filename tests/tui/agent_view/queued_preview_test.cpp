#include "tui/agent_view/queued_preview.hpp"

#include <gtest/gtest.h>

#include "term/grid.hpp"

namespace tavik::tui::agent_view {
namespace {

using Rows = std::vector<std::string>;

Rows trimmed(const term::Buffer& buf) {
  Rows rows = term::grid(buf);
  for (std::string& r : rows)
    while (!r.empty() && r.back() == ' ') r.pop_back();
  return rows;
}

// The messages are cut to the composer's width less four; a composer of 4 columns or fewer
// leaves the preview's own limit of 60.
TEST(QueuedPreview, EachMessageIsCutToTheComposersWidth) {
  const std::string long_text(100, 'x');
  struct Case {
    const char* name;
    std::uint16_t width;
    std::size_t kept;  // characters of the message before "…"
  } cases[] = {
      {"a wide composer", 100, 95},
      {"a narrow composer", 30, 25},
      {"no room: the default", 4, 59},
  };
  for (const Case& c : cases) {
    const auto preview = queued_preview({long_text}, c.width);
    ASSERT_TRUE(preview) << c.name;
    ASSERT_EQ(preview->rows.size(), 1u) << c.name;
    EXPECT_EQ(preview->rows[0].text, std::string(c.kept, 'x') + "\u2026") << c.name;
  }
  EXPECT_FALSE(queued_preview({}, 80));
}

TEST(QueuedPreview, EveryLineIsOneColumnInAndDimmed) {
  term::Buffer buf(term::Rect{0, 0, 30, 4});
  const screen::Palette palette = screen::Palette::for_theme(0);
  render_queued_preview(buf, buf.area(), queued_preview({"first", "second", "third"}, 30), palette);
  EXPECT_EQ(trimmed(buf), (Rows{" 3 queued messages", " \u23bf first", " \u23bf second", " \u23bf third"}));
  for (std::uint16_t y = 0; y < 4; ++y) {
    EXPECT_TRUE(buf.at(1, y).modifier & term::Modifier::Dim) << y;
    EXPECT_EQ(buf.at(1, y).fg, *palette.style(screen::Role::Inactive).fg) << y;
  }
  // The rows stop at the area's bottom.
  term::Buffer two(term::Rect{0, 0, 30, 2});
  render_queued_preview(two, two.area(), queued_preview({"first", "second"}, 30), palette);
  EXPECT_EQ(trimmed(two), (Rows{" 2 queued messages", " \u23bf first"}));
}

}  // namespace
}  // namespace tavik::tui::agent_view
