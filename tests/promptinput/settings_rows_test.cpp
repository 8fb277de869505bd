// The rows of the settings dialog's Session and Runtime parts and the text of their values.
#include "promptinput/settings_rows.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

namespace sv = settings_value;

TEST(SettingsRows, SessionRowsHintAtAMissingNameOnly) {
  const std::vector<SettingsRow> unnamed =
      session_settings_rows({"1.2.0", std::nullopt, "s-1", "/work", {{sv::Text{"x"}, "A"}}, {{sv::Text{"y"}, "B"}}});
  const std::vector<SettingsRow> expected = {
      {sv::Text{"1.2.0"}, "Version"}, {sv::Hint{"/rename to add a name"}, "Session name"},
      {sv::Text{"s-1"}, "Session ID"}, {sv::Text{"/work"}, "cwd"}, {sv::Text{"x"}, "A"}, {sv::Text{"y"}, "B"}};
  EXPECT_EQ(unnamed, expected);
  // A name given as the empty text is a value, not the hint.
  EXPECT_EQ(session_settings_rows({"1.2.0", std::string(), "s-1", "/work", {}, {}})[1].value,
            SettingsValue(sv::Text{""}));
  EXPECT_EQ(runtime_settings_rows({"m", {{{sv::Text{"plan"}, "Permission mode"}}, {}}}),
            (std::vector<SettingsRow>{{sv::Text{"m"}, "Model"}, {sv::Text{"plan"}, "Permission mode"}}));
}

TEST(SettingsRows, ValueTexts) {
  EXPECT_EQ(settings_value_text(sv::List{{"a", "b", "c"}}), "a, b, c");
  EXPECT_EQ(settings_value_text(sv::List{{"a"}}), "a");
  EXPECT_EQ(settings_value_text(sv::List{}), "");
  EXPECT_EQ(settings_value_text(sv::Hint{"h"}), "h");
  EXPECT_EQ(settings_value_text(sv::Text{"t"}), "t");
}

}  // namespace
}  // namespace tavik::promptinput
