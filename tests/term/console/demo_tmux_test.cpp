// The demo program in tmux, checked by what a person sees on the screen and in the scrollback:
// inline mode leaves each finished line in the scrollback exactly once, a resize keeps the
// viewport whole, and the terminal is usable again after a normal exit, an exception, a crash
// and SIGTERM. Each test runs its own tmux server on a private socket and kills it at the end.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/tui/tmux_pane.hpp"

namespace tavik::term {
namespace {

using namespace std::chrono_literals;

// A pane running a plain bash with a "$ " prompt and no status line, as a terminal would show it.
struct Shell : testing::TmuxPane {
  Shell(int columns, int rows) : TmuxPane("env PS1='$ ' TERM=tmux-256color bash --norc --noprofile", columns, rows) {
    hide_status_line();
  }
  bool alternate_screen() const { return format("#{alternate_on}") == "1"; }
};

std::string demo() { return TAVIK_TERM_DEMO_PATH; }

// What `stty -a` shows after the program: line editing and echo on again.
void expect_cooked_stty(const std::string& screen) {
  EXPECT_TRUE(std::regex_search(screen, std::regex("(^|[ ;])icanon\\b"))) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("(^|[ ;])echo\\b"))) << screen;
  EXPECT_FALSE(std::regex_search(screen, std::regex("-icanon\\b"))) << screen;
  EXPECT_FALSE(std::regex_search(screen, std::regex("(^|[ ])-echo\\b"))) << screen;
}

TEST(DemoInTmux, InlineLeavesEachFinishedLineInTheScrollbackOnce) {
  Shell t(80, 24);
  ASSERT_TRUE(t.wait_for("$"));
  t.type("echo before-demo; " + demo() + " --inline=6 --stream 120; echo after-demo");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("stream line 120 of", testing::kPaneWait, true)) << t.screen(true);
  t.type("hello from the composer");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("you: hello from the composer", testing::kPaneWait, true));
  t.keys({"Escape"});
  ASSERT_TRUE(t.wait_for("after-demo\n$", testing::kPaneWait, true)) << t.screen(true);

  std::string history = t.screen(true);
  std::size_t previous = history.find("before-demo\n");
  ASSERT_NE(previous, std::string::npos);
  for (int i = 1; i <= 120; ++i) {
    std::string line = "stream line " + std::to_string(i) + " of the demo output";
    ASSERT_EQ(testing::count_of(history, line + "\n"), 1u) << line << "\n" << history;
    std::size_t at = history.find(line + "\n");
    EXPECT_GT(at, previous) << line << " out of order";
    previous = at;
  }
  EXPECT_EQ(testing::count_of(history, "you: hello from the composer"), 1u);
  // The viewport stays where it was drawn, once, and the shell continues below it.
  EXPECT_EQ(testing::count_of(history, "Enter commits, /stream N streams, Esc quits"), 1u) << history;
  EXPECT_LT(history.find("Esc quits"), history.find("demo: terminal restored"));
}

TEST(DemoInTmux, ResizeKeepsTheViewportWhole) {
  Shell t(80, 24);
  ASSERT_TRUE(t.wait_for("$"));
  t.type(demo() + " --inline=6 --stream 40; echo after-demo");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("stream line 40 of", testing::kPaneWait, true));
  ASSERT_TRUE(t.wait_for("Esc quits"));
  for (auto [w, h] : std::vector<std::pair<int, int>>{{50, 15}, {100, 30}, {70, 10}}) {
    t.resize(w, h);
    // The viewport is redrawn at the new size: the composer and the footer are on screen
    // exactly once, the footer on the last row.
    ASSERT_TRUE(t.wait_until([&](const std::string& s) {
      std::string sep(static_cast<std::size_t>(w), '-');
      return testing::count_of(s, "Esc quits") == 1 && testing::count_of(s, sep + "\n") == 1;
    })) << w
        << "x" << h << "\n"
        << t.screen();
    std::string s = t.screen();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    EXPECT_NE(s.substr(s.rfind('\n') + 1).find("Esc quits"), std::string::npos) << s;
    // Typing still works and shows in the composer.
    t.type("x");
    ASSERT_TRUE(t.wait_for(">"));
  }
  t.keys({"Escape"});
  ASSERT_TRUE(t.wait_for("after-demo", testing::kPaneWait, true));
  std::string history = t.screen(true);
  for (int i = 1; i <= 40; ++i) {
    std::string line = "stream line " + std::to_string(i) + " of the demo output";
    EXPECT_EQ(testing::count_of(history, line), 1u) << line << "\n" << history;
  }
}

TEST(DemoInTmux, InlineCrashClearsTheViewportAndKeepsTheCommittedLines) {
  Shell t(80, 24);
  ASSERT_TRUE(t.wait_for("$"));
  t.type(demo() + " --inline=8 --stream 30 --crash segv; echo status=$?");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("stream line 30 of", testing::kPaneWait, true));
  ASSERT_TRUE(t.wait_until([](const std::string& s) {
    return s.find("Esc quits") != std::string::npos && s.find("stream line 30") != std::string::npos;
  }));
  t.type("half-typed");
  ASSERT_TRUE(t.wait_for("> half-typed"));
  t.keys({"C-x"});
  ASSERT_TRUE(t.wait_for("status=", testing::kPaneWait, true)) << t.screen(true);
  std::string history = t.screen(true);
  // The live viewport (composer, footer, separator) is gone; every committed line stays, once.
  EXPECT_EQ(history.find("Esc quits"), std::string::npos) << history;
  EXPECT_EQ(history.find("half-typed"), std::string::npos) << history;
  for (int i = 1; i <= 30; ++i) {
    std::string line = "stream line " + std::to_string(i) + " of the demo output";
    EXPECT_EQ(testing::count_of(history, line), 1u) << line << "\n" << history;
  }
}

struct Ending {
  const char* name;
  std::string args;
  bool inline_mode;
  int signal;  // sent from outside; 0: Ctrl+X (the --crash action), or q for a normal exit
};

class DemoEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(DemoEnding, GivesTheTerminalBack) {
  const Ending& e = GetParam();
  Shell t(80, 24);
  ASSERT_TRUE(t.wait_for("$"));
  std::string pid_file = std::string(TAVIK_TEST_BINARY_DIR) + "/tmux-demo-" + e.name + "." + std::to_string(::getpid());
  std::remove(pid_file.c_str());
  t.type("echo before-demo; " + demo() + " " + e.args + " --pid-file " + pid_file + "; echo status=$?; stty -a");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for("quits")) << t.screen();
  EXPECT_EQ(t.alternate_screen(), !e.inline_mode);
  if (e.signal != 0) {
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, e.signal), 0);
  } else if (e.args.find("--crash") != std::string::npos) {
    t.keys({"C-x"});
  } else {
    t.type(e.inline_mode ? "" : "q");
    if (e.inline_mode) t.keys({"Escape"});
  }
  ASSERT_TRUE(t.wait_for("status=")) << t.screen();
  ASSERT_TRUE(t.wait_for("extproc")) << t.screen();  // the last word of stty -a
  std::string screen = t.screen();
  std::remove(pid_file.c_str());
  // The alternate screen was left: the shell's text from before the demo is back above.
  EXPECT_FALSE(t.alternate_screen());
  std::string history = t.screen(true);
  EXPECT_LT(history.find("before-demo"), history.find("status=")) << history;
  expect_cooked_stty(screen);
  // Typing at the shell echoes again.
  t.type("echo typed-$((6*7))");
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("typed-42")) << t.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DemoEnding,
    ::testing::Values(Ending{"normal_exit", "", false, 0}, Ending{"inline_normal_exit", "--inline=6", true, 0},
                      Ending{"caught_exception", "--crash throw-caught", false, 0},
                      Ending{"uncaught_exception", "--crash throw", false, 0}, Ending{"segv", "--crash segv", false, 0},
                      Ending{"sigterm", "", false, SIGTERM}, Ending{"inline_segv", "--inline=6 --crash segv", true, 0},
                      Ending{"inline_sigterm", "--inline=6", true, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::term
