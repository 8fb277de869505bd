// A small interactive program on the terminal kit and the console back end, driven by the pty
// and tmux tests as a person would drive the real interface.
//
//   tavik_term_demo [--inline[=ROWS]] [--event-log PATH] [--crash segv|abort|throw|throw-caught|exit]
//                   [--stream N] [--pid-file PATH]
//
// Full screen: a bordered frame on the alternate screen listing the last events, a gauge, the
// screen size. Inline: a viewport at the bottom of the shell with a streaming area and a
// composer line; Enter commits the composer text above the viewport into the scrollback, the
// text "/stream N" streams N numbered lines through the live area, which are committed as they
// finish. Both: q (full screen) or Esc/Ctrl+D (inline) quits; Ctrl+X performs the --crash
// action; every event is written to the event log as one line.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "term/block.hpp"
#include "term/gauge.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "term/terminal_restore.hpp"
#include "term/terminal_setup.hpp"

namespace term = tavik::term;
using namespace std::chrono_literals;

namespace {

// Values that stand when a flag is absent. An empty event_log or pid_file means that file is not
// written, while an empty crash still leaves Ctrl+X ending the process, through the last branch of
// crash(). Only the inline mode reads rows and stream.
struct Options {
  bool inline_mode = false;
  std::uint16_t rows = 8;
  std::string event_log;
  std::string crash;
  int stream = 0;
  std::string pid_file;
};

// Hashes a string to 32 bits; the product wraps modulo 2^32, which unsigned arithmetic guarantees.
// The loop variable is unsigned char because a signed byte such as 0xFF would be sign-extended and
// flip the upper 24 bits too. Empty input returns the starting value.
std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A paste is logged by size, newline count and hash instead of by content, so pasted newlines
// cannot break the rule of one log line per event. A test can still compare the text through the
// hash: "a\nb" gives 3 bytes and 1 newline.
std::string describe_for_log(const term::Event& e) {
  if (const auto* p = std::get_if<term::PasteEvent>(&e)) {
    std::size_t lines = 0;
    for (char c : p->text) lines += c == '\n';
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", fnv1a(p->text));
    return "Paste(" + std::to_string(p->text.size()) + " bytes, " + std::to_string(lines) + " newlines, fnv1a " + hash +
           ")";
  }
  return term::describe(e);
}

// Any kind not matched by name, the empty string included, falls through to exit status 3. Neither
// abort() nor exit() unwinds the stack, so the caller's session destructor does not run on those
// paths; only the exception caught in main() gets there.
[[noreturn]] void crash(const std::string& kind) {
  if (kind == "segv") {
    // volatile makes the compiler keep the store through the null pointer.
    volatile int* p = nullptr;
    *p = 1;  // a real fault, not a raised signal
  }
  if (kind == "abort") std::abort();
  if (kind == "throw" || kind == "throw-caught") throw std::runtime_error("demo failure on request");
  // "exit": leaves through exit(3) without restoring, as a library deep down might.
  std::exit(3);
}

class EventLog {
 public:
  // Opens in append mode, so a second run on the same path adds to the earlier log.
  explicit EventLog(const std::string& path) {
    if (!path.empty()) out_.open(path, std::ios::app);
  }
  // Flushes after each line, so a test can follow the file while the demo runs and the last event
  // is there even if the process dies right after. Both run loops log an event before acting on
  // it, so the Ctrl+X that triggers a crash is logged too.
  void add(const std::string& line) {
    if (out_) {
      out_ << line << '\n';
      out_.flush();
    }
  }

 private:
  std::ofstream out_;
};

// Release events are left out so that one key stroke does not act twice on a terminal that reports
// releases. Shift is masked away and the other modifiers must match exactly: Ctrl+Shift passes for
// kControl, Ctrl+Alt does not.
bool is_key(const term::Event& e, term::KeyCode code, term::Modifiers mods = term::mods::kNone) {
  const auto* k = std::get_if<term::KeyEvent>(&e);
  return k && k->kind != term::KeyKind::Release && k->code == code && (k->modifiers & ~term::mods::kShift) == mods;
}

bool is_char(const term::Event& e, char32_t c, term::Modifiers mods = term::mods::kNone) {
  const auto* k = std::get_if<term::KeyEvent>(&e);
  return k && k->kind != term::KeyKind::Release && k->code == term::KeyCode::Char && k->ch == c &&
         (k->modifiers & ~term::mods::kShift) == mods;
}

// Encodes one code point as one to four UTF-8 bytes: the lead byte carries the length and the top
// bits, each further byte six bits under 0x80. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
// giving C3, and 0xE9 & 0x3F is 0x29, giving A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int fail(const tavik::Error& e) {
  std::fprintf(stderr, "demo: %s\n", e.message().c_str());
  return 1;
}

// ---- Full screen -----------------------------------------------------------------------------

int run_fullscreen(const Options& opt, EventLog& log) {
  auto session = term::setup_terminal(false, 0);
  if (!session) return fail(session.error());
  (void)session->set_title("tavik demo");
  term::Terminal& t = session->terminal();
  std::deque<std::string> recent;
  std::uint64_t events = 0;
  bool quit = false;
  while (!quit) {
    // Asked again on each pass, so the size shown follows a window resize within one poll timeout
    // even when no event arrives.
    auto size = session->console().size();
    if (!size) return fail(size.error());
    auto st = t.draw([&](term::Frame& f) {
      auto rows = term::Layout::vertical({term::Constraint::fill(1), term::Constraint::length(1)}).split(f.area());
      term::Text text;
      text.push(term::Line::styled("screen " + std::to_string(size->width) + "x" + std::to_string(size->height),
                                   term::Style().bold()));
      for (const auto& r : recent) text.push(term::Line(r));
      term::Paragraph(std::move(text))
          .block(term::Block::bordered()
                     .title_top(term::Line(" tavik terminal demo "))
                     .title_bottom(term::Line(" q quits ")))
          .render(rows[0], f.buffer());
      // The remainder keeps the ratio between 0 and 1: 50 events show 0.5, 100 show a full gauge,
      // and the 101st starts again at 0.
      term::Gauge()
          .ratio(double(events % 101) / 100.0)
          .label(term::Span("events " + std::to_string(events)))
          .gauge_style(term::Style().with_fg(term::Color(term::Color::Kind::Green)))
          .render(rows[1], f.buffer());
    });
    if (!st) return fail(st.error());
    auto ev = session->console().poll_event(250ms);
    if (!ev) return fail(ev.error());
    // A timeout is a success without an event; the loop just draws again.
    if (!*ev) continue;
    const term::Event& e = **ev;
    ++events;
    log.add(describe_for_log(e));
    recent.push_back(describe_for_log(e));
    while (recent.size() > 12) recent.pop_front();
    if (is_char(e, U'q') || is_char(e, U'c', term::mods::kControl)) quit = true;
    if (is_char(e, U'x', term::mods::kControl)) crash(opt.crash);
  }
  // The terminal is given back before the message is printed, so the message lands on the normal
  // screen, where a test can look for it.
  term::restore_terminal(std::move(*session));
  std::printf("demo: terminal restored\n");
  return 0;
}

// ---- Inline ----------------------------------------------------------------------------------

// Writes finished lines above the viewport, in chunks no taller than the rows above it.
tavik::Status commit_lines(term::Terminal& t, const std::vector<std::string>& lines) {
  if (lines.empty()) return tavik::ok_status();
  term::Text text;
  for (const auto& l : lines) text.push(term::Line(l));
  term::Paragraph para(std::move(text));
  para.wrap(true);
  // Rows are counted and rendered at the viewport's width, so a long line is wrapped here and
  // takes several rows of the scrollback. A width of 0 has no cells to render into.
  std::uint16_t width = t.viewport_area().width;
  if (width == 0) return tavik::ok_status();
  // Row counts are 16 bits wide; without the cap a count of 65540 would turn into 4 in the cast.
  // Rows beyond 60000 are not rendered.
  auto total = static_cast<std::uint16_t>(std::min<std::size_t>(para.line_count(width), 60000));
  // The whole text is rendered once off screen and then copied out in slices, so a wrapped line
  // may straddle two chunks without being wrapped anew.
  term::Buffer scratch(term::Rect{0, 0, width, total});
  para.render(scratch.area(), scratch);
  std::uint16_t done = 0;
  while (done < total) {
    // The rows above the viewport are read again for each chunk because an insert can move the
    // viewport down. With 10 rows to write and a viewport fixed at row 4, the chunks are 4, 4 and
    // 2. At row 0 the lower bound of 1 keeps the loop advancing.
    std::uint16_t chunk = std::min<std::uint16_t>(total - done, std::max<std::uint16_t>(t.viewport_area().y, 1));
    auto st = t.insert_before(chunk, [&](term::Buffer& buf) {
      for (std::uint16_t y = 0; y < chunk; ++y) {
        for (std::uint16_t x = 0; x < width; ++x) {
          // Copies whole cells, so style goes along with the text. The row in scratch is offset by
          // the rows already written.
          buf.content()[buf.index_of(x, y)] = scratch.content()[scratch.index_of(x, done + y)];
        }
      }
    });
    if (!st) return st;
    done += chunk;
  }
  return tavik::ok_status();
}

int run_inline(const Options& opt, EventLog& log) {
  auto session = term::setup_terminal(true, opt.rows);
  if (!session) return fail(session.error());
  (void)session->set_title("tavik demo (inline)");
  term::Terminal& t = session->terminal();
  std::string composer;
  std::deque<std::string> live;  // streamed lines not yet committed
  int stream_left = opt.stream;
  // Not reset by a later /stream, so line numbers run on across streams.
  int stream_next = 1;
  bool quit = false;
  std::vector<std::string> to_commit;
  while (!quit) {
    // Streaming: one line per pass; lines that no longer fit the live area are finished.
    if (stream_left > 0) {
      live.push_back("stream line " + std::to_string(stream_next++) + " of the demo output");
      --stream_left;
    }
    // Three rows of the viewport are fixed: separator, composer and hint. A viewport of 8 rows
    // leaves 5 for live lines; at 3 rows or fewer one live line is still held, which also avoids
    // unsigned wrap-around.
    std::size_t live_rows = t.viewport_area().height > 3 ? t.viewport_area().height - 3u : 1u;
    while (live.size() > live_rows || (stream_left == 0 && !live.empty())) {
      to_commit.push_back(live.front());
      live.pop_front();
    }
    // Commits come before the draw: the insert may move the viewport, and the frame drawn next
    // then shows the live area without the lines just committed.
    if (!to_commit.empty()) {
      auto st = commit_lines(t, to_commit);
      if (!st) return fail(st.error());
      to_commit.clear();
    }
    auto st = t.draw([&](term::Frame& f) {
      auto rows = term::Layout::vertical({term::Constraint::fill(1), term::Constraint::length(1),
                                          term::Constraint::length(1), term::Constraint::length(1)})
                      .split(f.area());
      term::Text text;
      for (const auto& l : live) text.push(term::Line(l));
      term::Paragraph(std::move(text)).render(rows[0], f.buffer());
      f.buffer().set_string(rows[1].x, rows[1].y, std::string(rows[1].width, '-'), term::Style().dim());
      std::string prompt = "> " + composer;
      f.buffer().set_string(rows[2].x, rows[2].y, prompt, term::Style());
      f.buffer().set_string(rows[3].x, rows[3].y, "Enter commits, /stream N streams, Esc quits", term::Style().dim());
      // The cursor is placed by display width, not by bytes, so wide characters in the composer
      // count two columns. It is held to the last column when the prompt is wider than the row.
      auto w = term::Span(prompt).width();
      f.set_cursor_position(
          {static_cast<std::uint16_t>(std::min<std::size_t>(w, rows[2].width ? rows[2].width - 1u : 0)), rows[2].y});
    });
    if (!st) return fail(st.error());
    // While streaming, the short wait sets the pace, about one line per 10 ms; keys are still
    // handled between lines.
    auto ev = session->console().poll_event(stream_left > 0 ? 10ms : 250ms);
    if (!ev) return fail(ev.error());
    if (!*ev) continue;
    const term::Event& e = **ev;
    log.add(describe_for_log(e));
    if (is_key(e, term::KeyCode::Esc) || is_char(e, U'd', term::mods::kControl) ||
        is_char(e, U'c', term::mods::kControl)) {
      quit = true;
    } else if (is_char(e, U'x', term::mods::kControl)) {
      crash(opt.crash);
    } else if (is_key(e, term::KeyCode::Enter)) {
      if (composer.rfind("/stream ", 0) == 0) {
        // The prefix is 8 characters long, so the number starts at offset 8. Text that is no
        // number makes atoi return 0, which streams nothing.
        stream_left = std::atoi(composer.c_str() + 8);
      } else {
        to_commit.push_back("you: " + composer);
      }
      composer.clear();
    } else if (is_key(e, term::KeyCode::Backspace)) {
      while (!composer.empty() && (composer.back() & 0xC0) == 0x80) composer.pop_back();
      // The loop above has removed the continuation bytes (10xxxxxx), so this takes the lead byte:
      // "é" is C3 A9, where A9 goes in the loop and C3 here. An ASCII character goes here alone.
      if (!composer.empty()) composer.pop_back();
    } else if (const auto* k = std::get_if<term::KeyEvent>(&e);
               k && k->kind != term::KeyKind::Release && k->code == term::KeyCode::Char &&
               !(k->modifiers & (term::mods::kControl | term::mods::kAlt))) {
      append_utf8(composer, k->ch);
    } else if (const auto* p = std::get_if<term::PasteEvent>(&e)) {
      // Only a placeholder enters the composer. Counting starts at 1 because n newlines separate n
      // + 1 lines: "a\nb" becomes "[Pasted text +2 lines]".
      std::size_t lines = 1;
      for (char c : p->text) lines += c == '\n';
      composer += "[Pasted text +" + std::to_string(lines) + " lines]";
    }
  }
  term::restore_terminal(std::move(*session));
  std::printf("demo: terminal restored\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Accepts both "--name=VALUE" and "--name VALUE"; the second form advances i through the
    // reference capture, so the main loop does not see the value as an option. An argument that
    // merely starts with the name, such as "--crashes", fits neither form and ends with status 2.
    auto value = [&](std::string_view name) -> std::string {
      if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        return a.substr(name.size() + 1);
      }
      if (a == name && i + 1 < argc) return argv[++i];
      std::fprintf(stderr, "demo: %s needs a value\n", std::string(name).c_str());
      std::exit(2);
    };
    // The row count is taken only in the "=" form: in "--inline 5" the 5 is read as the next
    // option and rejected.
    if (a == "--inline") {
      opt.inline_mode = true;
    } else if (a.rfind("--inline=", 0) == 0) {
      opt.inline_mode = true;
      opt.rows = static_cast<std::uint16_t>(std::atoi(a.c_str() + 9));
    } else if (a.rfind("--event-log", 0) == 0) {
      opt.event_log = value("--event-log");
    } else if (a.rfind("--crash", 0) == 0) {
      opt.crash = value("--crash");
    } else if (a.rfind("--pid-file", 0) == 0) {
      opt.pid_file = value("--pid-file");
    } else if (a.rfind("--stream", 0) == 0) {
      opt.stream = std::atoi(value("--stream").c_str());
    } else {
      std::fprintf(stderr, "demo: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  EventLog log(opt.event_log);
  // Written before the terminal is set up, so a driver can find the process from the start. The
  // temporary stream is closed at the end of the statement.
  if (!opt.pid_file.empty()) {
    std::ofstream(opt.pid_file) << ::getpid() << '\n';
  }
  // Only this kind gets a handler. With "throw" the same exception must leave main() uncaught, so
  // the call below stays outside any try block.
  if (opt.crash == "throw-caught") {
    // The exception unwinds through the session, whose destructor gives the terminal back.
    try {
      return opt.inline_mode ? run_inline(opt, log) : run_fullscreen(opt, log);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "demo: error: %s\n", e.what());
      return 1;
    }
  }
  return opt.inline_mode ? run_inline(opt, log) : run_fullscreen(opt, log);
}
