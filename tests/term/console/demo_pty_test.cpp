// The demo program on a pseudo-terminal: what it writes to the terminal when it takes it over
// and gives it back, the events it reads from keys, pastes and resizes, and the restoration
// after an exception, a crash and fatal signals.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty/pty_process.hpp"

namespace tavik::term {
namespace {

using namespace std::chrono_literals;
using testing::PtyOptions;
using testing::PtyProcess;

std::string temp_path(const std::string& name) {
  return std::string(TAVIK_TEST_BINARY_DIR) + "/" + name + "." + std::to_string(::getpid());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Demo {
  std::string log_path;
  PtyProcess pty;

  // Starts the demo and waits for its first frame (the drawn footer or prompt).
  static Demo start(const std::string& name, std::vector<std::string> args, PtyOptions opts = {}) {
    std::string log = temp_path(name);
    std::remove(log.c_str());
    std::vector<std::string> argv = {TAVIK_TERM_DEMO_PATH, "--event-log", log};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = PtyProcess::spawn(argv, opts);
    if (!p) throw std::runtime_error(p.error().message());
    return Demo{log, std::move(*p)};
  }
  ~Demo() { std::remove(log_path.c_str()); }

  std::string events() const { return read_file(log_path); }
  // Waits until the event log holds `line`.
  bool wait_event(const std::string& line, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (events().find(line) != std::string::npos) return true;
      pty.read_some(20ms);
    }
    return events().find(line) != std::string::npos;
  }
};

// Position of the last occurrence, npos when absent.
std::size_t last(const std::string& s, std::string_view what) { return s.rfind(what); }

void expect_cooked(const PtyProcess& pty) {
  auto attrs = pty.attributes();
  ASSERT_TRUE(attrs) << attrs.error().message();
  EXPECT_TRUE(attrs->c_lflag & ICANON) << "line editing not restored";
  EXPECT_TRUE(attrs->c_lflag & ECHO) << "echo not restored";
  EXPECT_TRUE(attrs->c_lflag & ISIG) << "signal keys not restored";
  EXPECT_TRUE(attrs->c_iflag & ICRNL) << "input translation not restored";
  EXPECT_TRUE(attrs->c_oflag & OPOST) << "output processing not restored";
}

void expect_raw(const PtyProcess& pty) {
  auto attrs = pty.attributes();
  ASSERT_TRUE(attrs) << attrs.error().message();
  EXPECT_FALSE(attrs->c_lflag & ICANON);
  EXPECT_FALSE(attrs->c_lflag & ECHO);
  EXPECT_FALSE(attrs->c_lflag & ISIG);
}

TEST(DemoOnPty, FullScreenTakesTheTerminalAndGivesItBack) {
  Demo d = Demo::start("fullscreen", {});
  ASSERT_TRUE(d.pty.wait_for("quits", 10s)) << d.pty.output().substr(0, 500);
  const std::string setup = d.pty.output();
  // Alternate screen, bracketed paste, mouse selection, keyboard flags, in this order.
  auto alt = setup.find("\x1b[?1049h");
  auto paste = setup.find("\x1b[?2004h");
  auto mouse = setup.find("\x1b[?1000h\x1b[?1002h\x1b[?1006h");
  auto kitty = setup.find("\x1b[>7u");
  ASSERT_NE(alt, std::string::npos);
  ASSERT_NE(paste, std::string::npos);
  ASSERT_NE(mouse, std::string::npos);
  ASSERT_NE(kitty, std::string::npos);
  EXPECT_LT(alt, paste);
  EXPECT_LT(paste, mouse);
  EXPECT_LT(mouse, kitty);
  EXPECT_NE(setup.find("\x1b]0;tavik demo\x07"), std::string::npos);
  expect_raw(d.pty);

  ASSERT_TRUE(d.pty.write("q"));
  auto status = d.pty.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << d.pty.output();
  const std::string& out = d.pty.output();
  // Restoration in the reverse order, the title cleared first, then the message printed on the
  // restored (cooked) terminal: "\n" became "\r\n" again.
  auto title = last(out, "\x1b]0;\x07");
  auto pop = last(out, "\x1b[<1u");
  auto unmouse = last(out, "\x1b[?1006l\x1b[?1002l\x1b[?1000l");
  auto unpaste = last(out, "\x1b[?2004l");
  auto leave = last(out, "\x1b[?1049l");
  auto bye = last(out, "demo: terminal restored\r\n");
  for (auto p : {title, pop, unmouse, unpaste, leave, bye}) ASSERT_NE(p, std::string::npos) << out;
  EXPECT_LT(title, pop);
  EXPECT_LT(pop, unmouse);
  EXPECT_LT(unmouse, unpaste);
  EXPECT_LT(unpaste, leave);
  EXPECT_LT(leave, bye);
  EXPECT_GT(last(out, "\x1b[?25h"), leave) << "cursor shown after leaving";
  expect_cooked(d.pty);
}

TEST(DemoOnPty, InlineModeStaysOnTheMainScreen) {
  PtyOptions opts;
  opts.cursor_position = {{0, 9}};
  Demo d = Demo::start("inline", {"--inline=6"}, opts);
  ASSERT_TRUE(d.pty.wait_for("quits", 10s)) << d.pty.output().substr(0, 500);
  ASSERT_TRUE(d.pty.write("\x1b"));
  auto status = d.pty.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  const std::string& out = d.pty.output();
  EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos) << "inline mode must not use the alternate screen";
  EXPECT_EQ(out.find("\x1b[?1000h"), std::string::npos) << "inline mode must not capture the mouse";
  EXPECT_NE(out.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[<1u"), std::string::npos);
  EXPECT_NE(out.find("demo: terminal restored"), std::string::npos);
  expect_cooked(d.pty);
}

TEST(DemoOnPty, KeysPasteAndResizeArriveAsEvents) {
  Demo d = Demo::start("events", {});
  ASSERT_TRUE(d.pty.wait_for("quits", 10s));
  // Typed keys: plain, UTF-8, modified arrow, Alt, Ctrl, kitty Shift+Enter, a split sequence.
  ASSERT_TRUE(
      d.pty.write("a\xc3\xa9\x1b[1;5A\x1b"
                  "b\x02\x1b[13;2u\x1b[5"));
  ASSERT_TRUE(d.pty.write("~"));
  // A lone Esc becomes the key after the escape time-out.
  ASSERT_TRUE(d.pty.write("\x1b"));
  ASSERT_TRUE(d.wait_event("Key(Esc, Press)"));
  EXPECT_EQ(d.events(),
            "Key(Char('a'), Press)\n"
            "Key(Char('é'), Press)\n"
            "Key(Ctrl+Up, Press)\n"
            "Key(Alt+Char('b'), Press)\n"
            "Key(Ctrl+Char('b'), Press)\n"
            "Key(Shift+Enter, Press)\n"
            "Key(PageUp, Press)\n"
            "Key(Esc, Press)\n");

  // A 1 MB paste with escape sequences and line breaks inside is one event, never keys ("q"
  // inside it must not quit).
  std::string body;
  for (int i = 0; body.size() < (1u << 20); ++i) {
    body += "pasted line " + std::to_string(i) + " q \x1b[A\r\n";
  }
  std::string expected = body;
  // Line ends arrive normalised.
  std::string normalised;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n') continue;
    normalised += expected[i];
  }
  std::uint32_t h = 2166136261u;
  std::size_t newlines = 0;
  for (unsigned char c : normalised) {
    h ^= c;
    h *= 16777619u;
    newlines += c == '\n';
  }
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", h);
  ASSERT_TRUE(d.pty.paste(body));
  std::string want = "Paste(" + std::to_string(normalised.size()) + " bytes, " + std::to_string(newlines) +
                     " newlines, fnv1a " + hash + ")";
  ASSERT_TRUE(d.wait_event(want, 20s)) << d.events().substr(0, 2000);

  // Resize: SIGWINCH becomes an event and the next frame uses the new size.
  std::size_t before = d.pty.output().size();
  ASSERT_TRUE(d.pty.resize(100, 30));
  ASSERT_TRUE(d.wait_event("Resize(100x30)"));
  EXPECT_TRUE(d.pty.wait_for("100x30", 5s, before));

  ASSERT_TRUE(d.pty.write("q"));
  auto status = d.pty.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // Nothing after the paste was read as a key but the q that quit.
  std::string ev = d.events();
  EXPECT_EQ(ev.substr(ev.find(want) + want.size()), "\nResize(100x30)\nKey(Char('q'), Press)\n");
}

TEST(DemoOnPty, ReadsTheTerminalWhenInputIsRedirected) {
  // Standard input from /dev/null: keys are read from the controlling terminal instead.
  std::string log = temp_path("redirected");
  std::remove(log.c_str());
  auto p = PtyProcess::spawn(
      {"/bin/sh", "-c", std::string("exec ") + TAVIK_TERM_DEMO_PATH + " --event-log " + log + " </dev/null"});
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->wait_for("quits", 10s)) << p->output().substr(0, 500);
  ASSERT_TRUE(p->write("zq"));
  auto status = p->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_file(log), "Key(Char('z'), Press)\nKey(Char('q'), Press)\n");
  expect_cooked(*p);
  std::remove(log.c_str());
}

struct CrashCase {
  const char* name;
  std::vector<std::string> args;
  int signal;      // sent from outside; 0: Ctrl+X makes the demo fail by itself
  bool by_signal;  // the process must end by a signal (else: a non-zero exit code)
};

class DemoCrash : public ::testing::TestWithParam<CrashCase> {};

// However the program ends, the terminal is given back: alternate screen left, paste and mouse
// reporting off, keyboard flags popped, line editing and echo on.
TEST_P(DemoCrash, RestoresTheTerminal) {
  const CrashCase& c = GetParam();
  Demo d = Demo::start(std::string("crash-") + c.name, c.args);
  ASSERT_TRUE(d.pty.wait_for("quits", 10s)) << d.pty.output().substr(0, 500);
  expect_raw(d.pty);
  std::size_t before = d.pty.output().size();
  if (c.signal != 0) {
    ASSERT_TRUE(d.pty.signal(c.signal));
  } else {
    ASSERT_TRUE(d.pty.write("\x18"));  // Ctrl+X
  }
  auto status = d.pty.wait_exit(20s);
  ASSERT_TRUE(status) << "the demo did not end";
  EXPECT_NE(*status, 0);
  if (c.by_signal) {
    EXPECT_TRUE(d.pty.killed_by_signal());
    EXPECT_EQ(*status, 128 + c.signal);
  }
  std::string tail = d.pty.output().substr(before);
  EXPECT_NE(tail.find("\x1b[<1u"), std::string::npos) << tail;
  EXPECT_NE(tail.find("\x1b[?1006l\x1b[?1002l\x1b[?1000l"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos);
  // Each mode is undone once, however many undo paths ran (handler, terminate, exit).
  EXPECT_EQ(tail.find("\x1b[?1049l"), tail.rfind("\x1b[?1049l"));
  expect_cooked(d.pty);
}

INSTANTIATE_TEST_SUITE_P(Ways, DemoCrash,
                         ::testing::Values(CrashCase{"sigterm", {}, SIGTERM, true},
                                           CrashCase{"sighup", {}, SIGHUP, true}, CrashCase{"sigint", {}, SIGINT, true},
                                           CrashCase{"segv", {"--crash", "segv"}, 0, false},
                                           CrashCase{"abort", {"--crash", "abort"}, 0, false},
                                           CrashCase{"uncaught_exception", {"--crash", "throw"}, 0, false},
                                           CrashCase{"caught_exception", {"--crash", "throw-caught"}, 0, false},
                                           CrashCase{"exit_without_restore", {"--crash", "exit"}, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoOnPty, CrashInInlineModeClearsTheViewport) {
  PtyOptions opts;
  opts.cursor_position = {{0, 9}};  // the shell's prompt was on row 10
  Demo d = Demo::start("inline-crash", {"--inline=6", "--crash", "abort"}, opts);
  ASSERT_TRUE(d.pty.wait_for("quits", 10s)) << d.pty.output().substr(0, 500);
  ASSERT_TRUE(d.pty.write("typed"));
  ASSERT_TRUE(d.wait_event("Key(Char('d'), Press)"));
  d.pty.drain(100ms, 2s);
  std::size_t before = d.pty.output().size();
  ASSERT_TRUE(d.pty.write("\x18"));
  auto status = d.pty.wait_exit(20s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  std::string tail = d.pty.output().substr(before);
  // The viewport of 6 rows was placed at the cursor (row 10, 1-based): its rows are cleared from
  // its top down, and the cursor is left in the first column of its last row.
  EXPECT_NE(tail.find("\x1b[10;1H\x1b[2K\x1b[1B\x1b[2K\x1b[1B\x1b[2K\x1b[1B\x1b[2K\x1b[1B\x1b[2K\x1b[1B\x1b[2K\x1b[1G"),
            std::string::npos)
      << tail;
  EXPECT_EQ(tail.find("\x1b[?1049l"), std::string::npos);
  expect_cooked(d.pty);
}

TEST(DemoOnPty, TitleCanBeDisabled) {
  for (const auto& [env, shown] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"TAVIK_DISABLE_TERMINAL_TITLE= Yes "}, false},
           {{"TAVIK_DISABLE_TERMINAL_TITLE=0"}, true},
           {{"TAVIK_DISABLE_TERMINAL_TITLE=0", "KESHRO_DISABLE_TERMINAL_TITLE=true"}, false},
       }) {
    PtyOptions opts;
    opts.env = env;
    opts.unset_env = {"TAVIK_DISABLE_TERMINAL_TITLE", "KESHRO_DISABLE_TERMINAL_TITLE"};
    Demo d = Demo::start("title", {}, opts);
    ASSERT_TRUE(d.pty.wait_for("quits", 10s));
    ASSERT_TRUE(d.pty.write("q"));
    ASSERT_TRUE(d.pty.wait_exit(10s));
    const std::string& out = d.pty.output();
    EXPECT_EQ(out.find("\x1b]0;tavik demo\x07") != std::string::npos, shown) << env[0];
    // No title set, no title cleared.
    EXPECT_EQ(out.find("\x1b]0;\x07") != std::string::npos, shown) << env[0];
  }
}

}  // namespace
}  // namespace tavik::term
