// The demo program in tmux, checked by what a person sees on the screen and in the scrollback:
// inline mode leaves each finished line in the scrollback exactly once, a resize keeps the
// viewport whole, and the terminal is usable again after a normal exit, an exception, a crash
// and SIGTERM. Each test runs its own tmux server on a private socket and kills it at the end.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavik::term {
namespace {

using namespace std::chrono_literals;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a command (bounded by `timeout`), returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

class Tmux {
 public:
  Tmux(std::uint16_t columns, std::uint16_t rows) {
    static std::atomic<int> counter{0};
    // A socket of our own in the build tree: the server and its file go away with the test.
    socket_ = std::string(TAVIK_TEST_BINARY_DIR) + "/tmux-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter++) + ".sock";
    if (socket_.size() > 100) {  // a Unix socket path must stay short
      socket_ = "/tmp/tavik-tmux-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
    }
    run(tmux() + " -f /dev/null new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
        " " + shell_quote("env PS1='$ ' TERM=tmux-256color bash --norc --noprofile"));
    // No status line: the pane is the whole window, as a plain terminal would be.
    run(tmux() + " set-option -g status off");
    run(tmux() + " set-option -g history-limit 5000");
  }
  ~Tmux() {
    run(tmux() + " kill-server");
    std::remove(socket_.c_str());
  }

  std::string tmux() const { return "tmux -S " + shell_quote(socket_); }
  void type(const std::string& text) { run(tmux() + " send-keys -t t -l " + shell_quote(text)); }
  void key(const std::string& name) { run(tmux() + " send-keys -t t " + name); }
  std::string screen() { return run(tmux() + " capture-pane -p -t t"); }
  std::string scrollback() { return run(tmux() + " capture-pane -p -t t -S -"); }
  // Whether the pane shows the alternate screen now.
  bool alternate_screen() {
    return run(tmux() + " display-message -p -t t " + shell_quote("#{alternate_on}")) == "1\n";
  }
  void resize(std::uint16_t columns, std::uint16_t rows) {
    run(tmux() + " resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

  // Waits until the visible screen (or the whole history) satisfies `ok`.
  bool wait(const std::function<bool(const std::string&)>& ok, bool history = false,
            std::chrono::milliseconds timeout = 15s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ok(history ? scrollback() : screen())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return ok(history ? scrollback() : screen());
  }
  bool wait_text(const std::string& text, bool history = false) {
    return wait([&](const std::string& s) { return s.find(text) != std::string::npos; }, history);
  }

 private:
  std::string socket_;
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
  Tmux t(80, 24);
  ASSERT_TRUE(t.wait_text("$"));
  t.type("echo before-demo; " + demo() + " --inline=6 --stream 120; echo after-demo");
  t.key("Enter");
  ASSERT_TRUE(t.wait_text("stream line 120 of", true)) << t.scrollback();
  t.type("hello from the composer");
  t.key("Enter");
  ASSERT_TRUE(t.wait_text("you: hello from the composer", true));
  t.key("Escape");
  ASSERT_TRUE(t.wait_text("after-demo\n$", true)) << t.scrollback();

  std::string history = t.scrollback();
  std::size_t previous = history.find("before-demo\n");
  ASSERT_NE(previous, std::string::npos);
  for (int i = 1; i <= 120; ++i) {
    std::string line = "stream line " + std::to_string(i) + " of the demo output";
    ASSERT_EQ(count(history, line + "\n"), 1u) << line << "\n" << history;
    std::size_t at = history.find(line + "\n");
    EXPECT_GT(at, previous) << line << " out of order";
    previous = at;
  }
  EXPECT_EQ(count(history, "you: hello from the composer"), 1u);
  // The viewport stays where it was drawn, once, and the shell continues below it.
  EXPECT_EQ(count(history, "Enter commits, /stream N streams, Esc quits"), 1u) << history;
  EXPECT_LT(history.find("Esc quits"), history.find("demo: terminal restored"));
}

TEST(DemoInTmux, ResizeKeepsTheViewportWhole) {
  Tmux t(80, 24);
  ASSERT_TRUE(t.wait_text("$"));
  t.type(demo() + " --inline=6 --stream 40; echo after-demo");
  t.key("Enter");
  ASSERT_TRUE(t.wait_text("stream line 40 of", true));
  ASSERT_TRUE(t.wait_text("Esc quits"));
  for (auto [w, h] : std::vector<std::pair<int, int>>{{50, 15}, {100, 30}, {70, 10}}) {
    t.resize(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    // The viewport is redrawn at the new size: the composer and the footer are on screen
    // exactly once, the footer on the last row.
    ASSERT_TRUE(t.wait([&](const std::string& s) {
      std::string sep(static_cast<std::size_t>(w), '-');
      return count(s, "Esc quits") == 1 && count(s, sep + "\n") == 1;
    })) << w
        << "x" << h << "\n"
        << t.screen();
    std::string s = t.screen();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    EXPECT_NE(s.substr(s.rfind('\n') + 1).find("Esc quits"), std::string::npos) << s;
    // Typing still works and shows in the composer.
    t.type("x");
    ASSERT_TRUE(t.wait_text(">"));
  }
  t.key("Escape");
  ASSERT_TRUE(t.wait_text("after-demo", true));
  std::string history = t.scrollback();
  for (int i = 1; i <= 40; ++i) {
    std::string line = "stream line " + std::to_string(i) + " of the demo output";
    EXPECT_EQ(count(history, line), 1u) << line << "\n" << history;
  }
}

TEST(DemoInTmux, InlineCrashClearsTheViewportAndKeepsTheCommittedLines) {
  Tmux t(80, 24);
  ASSERT_TRUE(t.wait_text("$"));
  t.type(demo() + " --inline=8 --stream 30 --crash segv; echo status=$?");
  t.key("Enter");
  ASSERT_TRUE(t.wait_text("stream line 30 of", true));
  ASSERT_TRUE(t.wait([](const std::string& s) {
    return s.find("Esc quits") != std::string::npos && s.find("stream line 30") != std::string::npos;
  }));
  t.type("half-typed");
  ASSERT_TRUE(t.wait_text("> half-typed"));
  t.key("C-x");
  ASSERT_TRUE(t.wait_text("status=", true)) << t.scrollback();
  std::string history = t.scrollback();
  // The live viewport (composer, footer, separator) is gone; every committed line stays, once.
  EXPECT_EQ(history.find("Esc quits"), std::string::npos) << history;
  EXPECT_EQ(history.find("half-typed"), std::string::npos) << history;
  for (int i = 1; i <= 30; ++i) {
    std::string line = "stream line " + std::to_string(i) + " of the demo output";
    EXPECT_EQ(count(history, line), 1u) << line << "\n" << history;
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
  Tmux t(80, 24);
  ASSERT_TRUE(t.wait_text("$"));
  std::string pid_file = std::string(TAVIK_TEST_BINARY_DIR) + "/tmux-demo-" + e.name + "." + std::to_string(::getpid());
  std::remove(pid_file.c_str());
  t.type("echo before-demo; " + demo() + " " + e.args + " --pid-file " + pid_file + "; echo status=$?; stty -a");
  t.key("Enter");
  ASSERT_TRUE(t.wait_text("quits")) << t.screen();
  EXPECT_EQ(t.alternate_screen(), !e.inline_mode);
  if (e.signal != 0) {
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, e.signal), 0);
  } else if (e.args.find("--crash") != std::string::npos) {
    t.key("C-x");
  } else {
    t.type(e.inline_mode ? "" : "q");
    if (e.inline_mode) t.key("Escape");
  }
  ASSERT_TRUE(t.wait_text("status=")) << t.screen();
  ASSERT_TRUE(t.wait_text("extproc")) << t.screen();  // the last word of stty -a
  std::string screen = t.screen();
  std::remove(pid_file.c_str());
  // The alternate screen was left: the shell's text from before the demo is back above.
  EXPECT_FALSE(t.alternate_screen());
  std::string history = t.scrollback();
  EXPECT_LT(history.find("before-demo"), history.find("status=")) << history;
  expect_cooked_stty(screen);
  // Typing at the shell echoes again.
  t.type("echo typed-$((6*7))");
  t.key("Enter");
  EXPECT_TRUE(t.wait_text("typed-42")) << t.screen();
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
