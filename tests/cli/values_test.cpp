#include <gtest/gtest.h>

#include "cli/values.hpp"

namespace tavik::cli {
namespace {

TEST(EffortArg, AcceptsSpellingsAndNamesTheNormalisedValueOnError) {
  struct Case {
    const char* in;
    EffortLevel want;
  } ok[] = {
      {"low", EffortLevel::Low},          {"Med", EffortLevel::Medium},      {"medium", EffortLevel::Medium},
      {"HIGH", EffortLevel::High},        {" X-High\t", EffortLevel::XHigh}, {"MAX", EffortLevel::XHigh},
      {"Extra-High", EffortLevel::XHigh}, {"x_high", EffortLevel::XHigh},    {"\u00a0xhigh\u3000", EffortLevel::XHigh}};
  for (const auto& c : ok) {
    auto r = parse_effort_arg(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  struct Bad {
    const char* in;
    const char* named;
  } bad[] = {
      {"extrahigh", "extrahigh"}, {" Ultra-High ", "ultra_high"}, {"", ""}, {"\u00c9lev\u00e9", "\u00c9lev\u00e9"}};
  for (const auto& c : bad) {
    auto r = parse_effort_arg(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(),
              std::string("invalid effort level `") + c.named + "`; expected low, medium, high, or xhigh");
  }
}

TEST(PermissionModeArg, AcceptsFiveModesOnly) {
  struct Case {
    const char* in;
    PermissionMode want;
  } ok[] = {{"accept_edits", PermissionMode::AcceptEdits}, {"ACCEPT-EDITS", PermissionMode::AcceptEdits},
            {"acceptEdits", PermissionMode::AcceptEdits},  {"plan-mode", PermissionMode::Plan},
            {"bypass", PermissionMode::BypassPermissions}, {"bypass_permissions", PermissionMode::BypassPermissions},
            {"Default", PermissionMode::Default},          {"auto", PermissionMode::Auto}};
  for (const auto& c : ok) {
    auto r = parse_permission_mode_arg(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  for (auto [in, named] :
       {std::pair{"dontAsk", "dontask"}, std::pair{"bubble", "bubble"}, std::pair{"Don't-Ask", "don'task"},
        std::pair{" Ask-Me ", " askme "}, std::pair{"  ", "  "}, std::pair{"", ""}, std::pair{" plan ", " plan "},
        std::pair{"\tAccept-Edits\u00a0\n", "\tacceptedits\u00a0\n"}}) {  // white space is no part of any mode
    auto r = parse_permission_mode_arg(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().message(), std::string("invalid permission mode `") + named +
                                       "`; expected default, plan, acceptEdits, bypassPermissions, or auto");
  }
}

TEST(UiModeArg, ExactSpellingOnly) {
  EXPECT_EQ(*parse_ui_mode_arg("inline"), UiMode::Inline);
  EXPECT_EQ(*parse_ui_mode_arg("screen"), UiMode::Screen);
  for (const char* bad : {"Inline", " inline", "inline ", "full"}) EXPECT_FALSE(parse_ui_mode_arg(bad).ok()) << bad;
}

TEST(NumericArgs, PortRangeAndStandardUnsignedParse) {
  EXPECT_EQ(*parse_port_arg("0"), 0);
  EXPECT_EQ(*parse_port_arg("65535"), 65535);
  EXPECT_FALSE(parse_port_arg("65536").ok());
  EXPECT_FALSE(parse_port_arg("-1").ok());
  EXPECT_EQ(*parse_unsigned_arg("+5"), 5u);
  EXPECT_EQ(*parse_unsigned_arg("18446744073709551615"), UINT64_MAX);
  struct Bad {
    const char* in;
    const char* why;
  } bad[] = {{"", "cannot parse integer from empty string"},
             {"5x", "invalid digit found in string"},
             {"-1", "invalid digit found in string"},
             {"+", "invalid digit found in string"},
             {" 5", "invalid digit found in string"},
             {"18446744073709551616", "number too large to fit in target type"}};
  for (const auto& c : bad) {
    auto r = parse_unsigned_arg(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.why) << c.in;
  }
}

}  // namespace
}  // namespace tavik::cli
