// The console back end on a real pseudo-terminal pair in this process: input polling with the
// escape and paste time-outs, resize through SIGWINCH, queries answered by the terminal, the
// end of input; the process-wide mode record; set-up and restoration.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/console.hpp"
#include "term/input_reader.hpp"
#include "term/terminal_restore.hpp"
#include "term/terminal_setup.hpp"

namespace tavik::term {
namespace {

using namespace std::chrono_literals;

// A pty pair: the test plays the terminal on `master`; the code under test uses `slave`.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty(std::uint16_t columns = 80, std::uint16_t rows = 24) {
    struct winsize ws {};
    ws.ws_col = columns;
    ws.ws_row = rows;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::abort();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void type(std::string_view bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the code under test wrote to the terminal so far.
  std::string written() const {
    std::string out;
    char buf[65536];
    while (true) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

// Raw input on the slave, so the line discipline hands bytes over as typed.
void make_raw(int fd) {
  struct termios t {};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

std::string next(InputReader& r, std::chrono::milliseconds timeout = 2s) {
  auto e = r.poll_event(timeout);
  if (!e) return "error: " + e.error().message();
  if (!*e) return "none";
  return describe(**e);
}

TEST(InputReader, LoneEscapeWaitsForTheTimeoutAndSequencesDoNot) {
  Pty pty;
  make_raw(pty.slave);
  InputReader r(pty.slave, pty.slave, {.escape_timeout = 50ms, .watch_resize = false});
  pty.type("\x1b");
  // Not yet: it may be the start of a sequence.
  EXPECT_EQ(next(r, 0ms), "none");
  pty.type("[A");
  EXPECT_EQ(next(r), "Key(Up, Press)");

  pty.type("\x1b");
  EXPECT_EQ(next(r, 0ms), "none");
  EXPECT_EQ(next(r), "Key(Esc, Press)");  // after the time-out with nothing following
  EXPECT_EQ(next(r, 0ms), "none");

  // A sequence cut further in is bytes in transit: its rest arriving after the escape time-out
  // still completes it.
  pty.type("\x1b[1;5");
  EXPECT_EQ(next(r, 120ms), "none");
  pty.type("A");
  EXPECT_EQ(next(r), "Key(Ctrl+Up, Press)");
}

TEST(InputReader, PasteWithoutEndIsDeliveredAfterItsTimeout) {
  Pty pty;
  make_raw(pty.slave);
  InputReader r(pty.slave, pty.slave,
                {.escape_timeout = 50ms, .sequence_timeout = 100ms, .paste_timeout = 150ms, .watch_resize = false});
  pty.type("\x1b[200~abc\rdef");
  // An escape time-out is not enough to end a paste.
  EXPECT_EQ(next(r, 80ms), "none");
  auto e = r.poll_event(2s);
  ASSERT_TRUE(e);
  ASSERT_TRUE(*e);
  ASSERT_TRUE(std::holds_alternative<PasteEvent>(**e));
  EXPECT_EQ(std::get<PasteEvent>(**e).text, "abc\ndef");
  pty.type("k");
  EXPECT_EQ(next(r), "Key(Char('k'), Press)");
}

TEST(InputReader, ResizeArrivesThroughSigwinch) {
  Pty pty;
  make_raw(pty.slave);
  InputReader r(pty.slave, pty.slave, {});
  struct winsize ws {};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  // This process is not the pty's foreground group; deliver the signal the kernel would send.
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  EXPECT_EQ(next(r), "Resize(132x43)");
  EXPECT_EQ(next(r, 20ms), "none") << "two signals before a poll are one resize";
}

TEST(InputReader, EndOfInputIsAnErrorAfterTheKeysBeforeIt) {
  Pty pty;
  make_raw(pty.slave);
  InputReader r(pty.slave, pty.slave, {.watch_resize = false});
  pty.type("x\x1b");
  EXPECT_EQ(next(r), "Key(Char('x'), Press)");
  // The terminal goes away while an ESC is held: it is still the key it was.
  ::close(pty.master);
  pty.master = -1;
  EXPECT_EQ(next(r), "Key(Esc, Press)");
  EXPECT_EQ(next(r), "error: the terminal closed its input");
  EXPECT_EQ(next(r), "error: the terminal closed its input");
}

TEST(Console, CursorPositionKeepsTheKeysTypedMeanwhile) {
  Pty pty;
  make_raw(pty.slave);
  auto console = Console::open(pty.slave, pty.slave, {.watch_resize = false});
  ASSERT_TRUE(console) << console.error().message();
  // Keys typed before and after the terminal's answer; row 1 would read as F3 without the query.
  pty.type("ab\x1b[1;10Rc");
  auto pos = (*console)->cursor_position();
  ASSERT_TRUE(pos) << pos.error().message();
  EXPECT_EQ(*pos, (Position{9, 0}));
  EXPECT_EQ(pty.written(), "\x1b[6n");
  auto& in = (*console)->input();
  EXPECT_EQ(next(in), "Key(Char('a'), Press)");
  EXPECT_EQ(next(in), "Key(Char('b'), Press)");
  EXPECT_EQ(next(in), "Key(Char('c'), Press)");

  auto size = (*console)->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (Size{80, 24}));
}

TEST(Console, KeyboardProtocolSupportIsAsked) {
  Pty pty;
  make_raw(pty.slave);
  auto console = Console::open(pty.slave, pty.slave, {.watch_resize = false});
  ASSERT_TRUE(console);
  pty.type("\x1b[?0u\x1b[?62;22c");
  auto yes = (*console)->supports_keyboard_enhancement();
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  EXPECT_EQ(pty.written(), "\x1b[?u\x1b[c");
  pty.type("\x1b[?62;22c");
  auto no = (*console)->supports_keyboard_enhancement();
  ASSERT_TRUE(no);
  EXPECT_FALSE(*no);
  auto silent = (*console)->supports_keyboard_enhancement(50ms);
  ASSERT_TRUE(silent);
  EXPECT_FALSE(*silent);
}

TEST(Console, RefusesAnOutputThatIsNotATerminal) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto console = Console::open(p[0], p[1]);
  ASSERT_FALSE(console);
  EXPECT_EQ(console.error().message(),
            "standard output is not a terminal; run tavik in a terminal or use a headless mode");
  ::close(p[0]);
  ::close(p[1]);
}

// A back end that records what is written, and can be told to fail.
class Recorder : public Backend {
 public:
  Status write(std::string_view bytes) override {
    if (fail) return Error("disk on fire");
    out.append(bytes);
    return ok_status();
  }
  Status flush() override { return ok_status(); }
  Result<Size> size() override { return Size{80, 24}; }
  std::string take() { return std::exchange(out, {}); }
  std::string out;
  bool fail = false;
};

TEST(TerminalModes, AlternateScreenIsSharedByItsHolders) {
  Recorder out;
  ASSERT_EQ(terminal_modes::alternate_screen_holders(), 0u);
  ASSERT_TRUE(terminal_modes::acquire_alternate_screen(out));
  ASSERT_TRUE(terminal_modes::acquire_alternate_screen(out));
  EXPECT_EQ(out.take(), "\x1b[?1049h");
  ASSERT_TRUE(terminal_modes::release_alternate_screen(out));
  EXPECT_EQ(out.take(), "") << "another holder still needs it";
  ASSERT_TRUE(terminal_modes::release_alternate_screen(out));
  EXPECT_EQ(out.take(), "\x1b[?1049l");
  ASSERT_TRUE(terminal_modes::release_alternate_screen(out));
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(terminal_modes::alternate_screen_holders(), 0u) << "never below zero";

  out.fail = true;
  EXPECT_FALSE(terminal_modes::acquire_alternate_screen(out));
  EXPECT_EQ(terminal_modes::alternate_screen_holders(), 0u) << "a failed enter holds nothing";
  out.fail = false;
}

TEST(TerminalModes, EachModeIsUndoneOnceAndOnlyWhenOn) {
  Recorder out;
  ASSERT_TRUE(terminal_modes::disable_bracketed_paste(out));
  ASSERT_TRUE(terminal_modes::disable_mouse(out));
  ASSERT_TRUE(terminal_modes::pop_keyboard_enhancement(out));
  EXPECT_EQ(out.take(), "");

  ASSERT_TRUE(terminal_modes::enable_bracketed_paste(out));
  ASSERT_TRUE(terminal_modes::enable_mouse(out));
  ASSERT_TRUE(terminal_modes::push_keyboard_enhancement(out));
  EXPECT_EQ(out.take(), "\x1b[?2004h\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[>7u");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(terminal_modes::pop_keyboard_enhancement(out));
    ASSERT_TRUE(terminal_modes::disable_mouse(out));
    ASSERT_TRUE(terminal_modes::disable_bracketed_paste(out));
  }
  EXPECT_EQ(out.take(), "\x1b[<1u\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?2004l");

  // A push that could not be written is not recorded, so nothing is popped later.
  out.fail = true;
  EXPECT_FALSE(terminal_modes::push_keyboard_enhancement(out));
  out.fail = false;
  EXPECT_FALSE(terminal_modes::keyboard_enhancement());
}

TEST(TerminalModes, CrashRestoreUndoesEverythingOnce) {
  Pty pty;
  Recorder out;
  terminal_modes::set_output_fd(pty.slave);
  ASSERT_TRUE(terminal_modes::enable_raw_mode(pty.slave));
  ASSERT_TRUE(terminal_modes::push_keyboard_enhancement(out));
  ASSERT_TRUE(terminal_modes::enable_bracketed_paste(out));
  ASSERT_TRUE(terminal_modes::acquire_alternate_screen(out));
  ASSERT_TRUE(terminal_modes::acquire_alternate_screen(out));
  terminal_modes::set_inline_viewport(12);
  struct termios t {};
  ::tcgetattr(pty.slave, &t);
  EXPECT_FALSE(t.c_lflag & ICANON);

  terminal_modes::restore_after_crash();
  terminal_modes::restore_after_crash();
  // Raw mode is off, so the output is processed again: nothing here contains "\n".
  EXPECT_EQ(
      pty.written(),
      "\x1b[<1u\x1b[?2004l\x1b[?1049l"
      // The 12-row viewport: from its last row (where the cursor is) up 11, then each of
      // its 12 rows cleared on the way down, the cursor left in the first column.
      "\x1b[1G\x1b[11A" +
          [] {
            std::string rows;
            for (int i = 0; i < 11; ++i) rows += "\x1b[2K\x1b[1B";
            return rows;
          }() +
          "\x1b[2K\x1b[1G"
          "\x1b[?25h");
  ::tcgetattr(pty.slave, &t);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_EQ(terminal_modes::alternate_screen_holders(), 0u);
  EXPECT_EQ(terminal_modes::inline_viewport_height(), 0u);

  // With the viewport's top row known it is cleared from there, wherever the cursor is.
  terminal_modes::set_inline_viewport(1, 4);
  terminal_modes::restore_after_crash();
  EXPECT_EQ(pty.written(), "\x1b[5;1H\x1b[2K\x1b[1G\x1b[?25h");
  terminal_modes::set_output_fd(STDOUT_FILENO);
}

TEST(TerminalSetup, TitleSwitchReadsTruthyValues) {
  struct Row {
    const char* value;
    bool truthy;
  };
  for (const Row& r : std::vector<Row>{{"1", true},
                                       {" Yes ", true},
                                       {"ON", true},
                                       {"true", true},
                                       {"0", false},
                                       {"", false},
                                       {"yess", false},
                                       {"\xff", false},
                                       {nullptr, false}}) {
    EXPECT_EQ(env_flag_truthy(r.value), r.truthy) << (r.value ? r.value : "(unset)");
  }
}

TEST(TerminalSetup, FullScreenSessionsFollowOneAnother) {
  Pty pty;
  TerminalSetupOptions opts{pty.slave, pty.slave, {.watch_resize = false}};
  {
    auto s = setup_terminal(false, 0, opts);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(s->owns_alternate_screen());
    EXPECT_TRUE(s->owns_mouse_selection());
    EXPECT_TRUE(terminal_modes::raw_mode());
    ASSERT_TRUE(s->set_title("work \x1b]52;c;evil\x07 title"));
    std::string setup = pty.written();
    EXPECT_EQ(setup.find("\x1b[?1049h\x1b[?2004h\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[>7u"), 0u) << setup;
    // The title's escape sequence from outside is dropped, the rest kept.
    EXPECT_NE(setup.find("\x1b]0;work  title\x07"), std::string::npos);
    restore_terminal(std::move(*s));
    std::string back = pty.written();
    EXPECT_EQ(back.find("\x1b]0;\x07\x1b[<1u\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?2004l\x1b[?1049l"), 0u) << back;
    EXPECT_FALSE(terminal_modes::raw_mode());
  }
  {
    // A second session enters the alternate screen again; a holder elsewhere (the Agent View)
    // keeps it entered past this session's restoration.
    auto s = setup_terminal(false, 0, opts);
    ASSERT_TRUE(s);
    EXPECT_NE(pty.written().find("\x1b[?1049h"), std::string::npos);
    Recorder elsewhere;
    ASSERT_TRUE(terminal_modes::acquire_alternate_screen(elsewhere));
    restore_terminal(std::move(*s));
    std::string back = pty.written();
    EXPECT_EQ(back.find("\x1b[?1049l"), std::string::npos) << back;
    EXPECT_EQ(back.find("\x1b]0;"), std::string::npos) << "no title set, none cleared";
    ASSERT_TRUE(terminal_modes::release_alternate_screen(elsewhere));
    EXPECT_EQ(elsewhere.take(), "\x1b[?1049l");
  }
}

TEST(TerminalSetup, InlineSessionRecordsItsViewport) {
  Pty pty;
  make_raw(pty.slave);
  pty.type("\x1b[5;1R");  // the answer to the cursor query: row 5
  TerminalSetupOptions opts{pty.slave, pty.slave, {.watch_resize = false}};
  {
    auto s = setup_terminal(true, 12, opts);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE(s->owns_alternate_screen());
    EXPECT_FALSE(s->owns_mouse_selection());
    EXPECT_EQ(terminal_modes::inline_viewport_height(), 12u);
    EXPECT_EQ(s->terminal().viewport_area(), (Rect{0, 4, 80, 12}));
    std::string setup = pty.written();
    EXPECT_EQ(setup.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(setup.find("\x1b[?1000h"), std::string::npos);
    // Destroyed without restore_terminal (as when an exception unwinds): restores itself.
  }
  EXPECT_EQ(terminal_modes::inline_viewport_height(), 0u);
  EXPECT_FALSE(terminal_modes::raw_mode());
  std::string back = pty.written();
  EXPECT_NE(back.find("\x1b[?2004l"), std::string::npos);
  EXPECT_EQ(back.find("\x1b[?1049l"), std::string::npos);
  // The cursor goes below the viewport (rows 5 to 16, 1-based) for the shell: to its last row,
  // then a new line.
  EXPECT_NE(back.find("\x1b[16;1H\r\n"), std::string::npos) << back;
}

TEST(TerminalSetup, FailsOnANonTerminalWithoutChangingModes) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto s = setup_terminal(false, 0, {p[0], p[1], {}});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("not a terminal"), std::string::npos);
  EXPECT_FALSE(terminal_modes::raw_mode());
  EXPECT_EQ(terminal_modes::alternate_screen_holders(), 0u);
  ::close(p[0]);
  ::close(p[1]);
  terminal_modes::set_output_fd(STDOUT_FILENO);
}

}  // namespace
}  // namespace tavik::term
