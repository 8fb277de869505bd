/*
 * Tests three decisions about what is written to the terminal: whether to use synchronized output,
 * which title to set and how many rows a repaint may cover. The first reads the environment
 * through a lookup function, so the cases supply their own maps and never touch the real process
 * environment. Titles pass through sanitize_title before the length limit applies, and the repaint
 * limit is parsed from an optional string with 500 as the fallback.
 */
#include "tui/screen/terminal_output.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavik::tui::screen {
namespace {

namespace to = terminal_output;

// Disable beats force, force beats tmux, and tmux beats what the terminal says about itself. The
// force value is trimmed, so " yes " counts. TERM_PROGRAM and ZED_TERM must match in case, and
// VTE_VERSION counts from 6800 on.
TEST(SynchronizedOutput, DecidedFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    bool want;
  } cases[] = {
      {"nothing known", {}, false},
      {"empty TMUX beats WezTerm", {{"TMUX", ""}, {"TERM_PROGRAM", "WezTerm"}}, false},
      {"forced inside tmux", {{"TMUX", "/tmp/x"}, {"TAVIK_FORCE_SYNC_OUTPUT", " yes "}}, true},
      {"disable beats force", {{"TAVIK_DISABLE_SYNC_OUTPUT", "TRUE"}, {"TAVIK_FORCE_SYNC_OUTPUT", "1"}}, false},
      {"force not truthy", {{"TAVIK_FORCE_SYNC_OUTPUT", "2"}}, false},
      {"lower-case wezterm", {{"TERM_PROGRAM", "wezterm"}}, false},
      {"WezTerm", {{"TERM_PROGRAM", "WezTerm"}}, true},
      {"xterm-kitty", {{"TERM", "xterm-kitty"}}, true},
      {"foot", {{"TERM", "foot-extra"}}, true},
      {"windows terminal", {{"WT_SESSION", ""}}, true},
      {"kitty window", {{"KITTY_WINDOW_ID", "3"}}, true},
      {"zed", {{"ZED_TERM", "true"}}, true},
      {"zed not exactly true", {{"ZED_TERM", "TRUE"}}, false},
      {"vte 6800", {{"VTE_VERSION", " 6800 "}}, true},
      {"vte 6799", {{"VTE_VERSION", "6799"}}, false},
      {"vte not a number", {{"VTE_VERSION", "abc"}}, false},
      {"invalid utf-8 force counts unset", {{"TAVIK_FORCE_SYNC_OUTPUT", "1\xff"}}, false},
  };
  for (const Case& c : cases) {
    // Keeps unset apart from set but empty, which the outcome depends on: an empty TMUX turns the
    // feature off and an empty WT_SESSION turns it on.
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(to::synchronized_output_enabled(lookup), c.want) << c.name;
  }
}

TEST(TerminalTitle, SanitizedCutAndPrefixedWhileWorking) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\x07b" would be a single character and not a bell and a "b".
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"plain", "  fix the build  ", "fix the build"},
      {"osc dropped",
       "a\x1b]0;evil\x07"
       "b",
       "ab"},
      {"osc with st", "a\x1b]52;c;ZXZpbA==\x1b\\b", "ab"},
      {"csi dropped", "a\x1b[31mred\x1b[0m", "ared"},
      {"c1 csi dropped",
       "a\xc2\x9b"
       "2Jb",
       "ab"},
      {"c1 osc dropped",
       "a\xc2\x9d"
       "0;x\xc2\x9c"
       "b",
       "ab"},
      {"other escape drops two",
       "a\x1b"
       "cb",
       "ab"},
      {"controls dropped", "a\tb\nc\x7f", "abc"},
      {"only junk", "\x1b[2J\x01\x02\x1b]0;t\x07", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to::sanitize_title(c.raw), c.want) << c.name;

  std::string long_title(200, 'x');
  EXPECT_EQ(to::compose_title(long_title, false, false, 0), std::string(120, 'x'));
  std::string busy = to::compose_title(long_title, true, false, 450);
  // 450 / 200 puts the glyph in cell 2. The prefix takes 11 of the 120 characters, so 109 are left
  // for the title.
  EXPECT_EQ(busy, "[  =     ] " + std::string(109, 'x'));
  // 999 ms would be cell 4 for a moving glyph, but the question mark stays in the first cell.
  EXPECT_EQ(to::compose_title(std::nullopt, false, true, 999), "[?       ] tavik");
  EXPECT_EQ(to::compose_title(std::nullopt, false, false, 0), "tavik");
  // A title that is given but has nothing left after cleaning yields an empty string, with neither
  // the prefix nor the default name.
  EXPECT_EQ(to::compose_title(std::string("\x1b[2J"), true, false, 0), "");
}

// "0" is a valid limit and not a request for the default. Blanks around the number and a plus sign
// are accepted; a minus sign, trailing letters or a number too large for 64 bits give 500.
TEST(RepaintMaxRows, ParsedWithFallback) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t want;
  } cases[] = {
      {std::nullopt, 500}, {"", 500},
      {"+", 500},          {"-", 500},
      {"-1", 500},         {"0", 0},
      {"+20", 20},         {" 42 ", 42},
      {"4x", 500},         {"99999999999999999999999", 500},
  };
  for (const Case& c : cases) EXPECT_EQ(to::repaint_max_rows(c.value), c.want) << c.value.value_or("<unset>");
}

}  // namespace
}  // namespace tavik::tui::screen
