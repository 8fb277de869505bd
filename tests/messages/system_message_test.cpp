/*
 * Checks which system messages are shown and in which style. Each input goes through
 * render_system_message, which yields either a notice or a hidden result, and the notice is then
 * turned into rows. Level and subtype are plain strings, so an unknown spelling is not rejected
 * but shown without a label.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "messages/palette.hpp"
#include "messages/system_message.hpp"

namespace tavik::messages::common {
namespace {

TEST(SystemMessageRows, ShownOrHiddenByLevelSubtypeAndVerbosity) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::string subtype;
    std::string level;
    bool verbose;
    bool shown;
    std::string text = {};
    bool warning_label = false;
    bool is_info = false;
  };
  // Info is hidden unless verbose is set or the subtype is stop_hook_summary. Missing content
  // hides the message even when verbose, but blank content still gives a notice with empty text.
  const Case cases[] = {
      {"info is hidden", "fyi", "informational", "info", false, false},
      {"info shown when verbose", "fyi", "informational", "info", true, true, "fyi", false, true},
      {"a stop-hook summary at info is shown", "hooks ran", "stop_hook_summary", "info", false, true, "hooks ran",
       false, true},
      {"warning always shown with its label", "careful", "informational", "warning", false, true, "careful", true},
      {"error shown plain", "broke", "informational", "error", false, true, "broke"},
      {"a capitalised level is no known level: shown plain", "x", "informational", "Info", false, true, "x"},
      {"an upper-case warning has no label", "x", "informational", "WARNING", false, true, "x"},
      {"text is trimmed", "  spaced out \n", "informational", "error", false, true, "spaced out"},
      {"blank text is an empty notice", " \n ", "informational", "warning", false, true, "", true},
      {"no content is hidden whatever the level", std::nullopt, "informational", "error", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemMessageInput in;
    in.content = c.content;
    in.subtype = c.subtype;
    in.level = c.level;
    in.verbose = c.verbose;
    const SystemMessageView v = render_system_message(in);
    const auto* notice = std::get_if<SystemNotice>(&v);
    ASSERT_EQ(notice != nullptr, c.shown);
    // A hidden message has no notice to compare, so the default text and flags in its row are not
    // read.
    if (!notice) continue;
    EXPECT_EQ(notice->text, c.text);
    EXPECT_EQ(notice->level_label.has_value(), c.warning_label);
    if (notice->level_label) EXPECT_EQ(*notice->level_label, "warning");
    EXPECT_EQ(notice->is_info, c.is_info);
  }
}

TEST(SystemMessageRows, StyleFollowsTheLevel) {
  const NodeStyles styles = node_styles(theme_colors());
  const auto style_of = [&](const char* level) {
    SystemMessageInput in;
    in.content = "a\nb";
    in.level = level;
    // Without this the info message would be hidden and leave no notice to take a style from.
    in.verbose = true;
    const auto lines = render_expandable_group(render_system_message(in), styles);
    EXPECT_EQ(lines.size(), 2u);
    // at() throws when there is no row or span, where plain indexing would be undefined.
    return lines.at(0).spans.at(0).style;
  };
  EXPECT_EQ(style_of("warning"), styles.pending);
  EXPECT_EQ(style_of("info"), styles.muted);
  // An error is drawn in the base style, not in styles.error.
  EXPECT_EQ(style_of("error"), styles.base);
}

}  // namespace
}  // namespace tavik::messages::common
