/*
 * Drives a program in a detached tmux session by building tmux command lines, running them through
 * a shell and reading back what they print. The constructor starts a server on its own socket, and
 * the destructor kills it. Input methods note when text or an Esc was sent, and `keys` uses those
 * notes to hold the next key back until the program has taken in the earlier input. Waiting
 * methods poll a capture or a format value until a predicate holds or the time is up. The free
 * functions at the end work on captured text alone, two of them by interpreting its escape
 * sequences.
 */
#include "e2e/tui/tmux_pane.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::testing {
namespace {

// Wraps `s` in single quotes so the shell passes it on as one unchanged word. A quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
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

// Numbers the panes of one process. Together with the process id in the socket name it keeps panes
// apart, both within a test binary and between binaries running at once.
std::atomic<int> g_counter{0};

}  // namespace

bool TmuxPane::available() { return shell_output("command -v tmux >/dev/null 2>&1 && echo yes") == "yes\n"; }

TmuxPane::TmuxPane(const std::string& command, int columns, int rows) {
  socket_ = "tavik-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++);
  // `-f /dev/null` keeps the user's tmux configuration out, so key bindings and options are tmux's
  // defaults.
  tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
       quote(command));
  tmux("set-option -t main history-limit 5000");
}

TmuxPane::~TmuxPane() { tmux("kill-server"); }

// A tmux client that hangs (a wedged server) ends after ten seconds instead of holding the test
// until its time limit.
std::string TmuxPane::tmux(const std::string& args) const {
  // Error output is dropped and no status is checked, so a command that fails shows up only as
  // missing output.
  return shell_output("timeout 10 tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

// The typed text is settled once, before the first key, but the Esc pause is checked before every
// key: {"Escape", "Enter"} sends Enter at least 150 ms after the Esc.
void TmuxPane::keys(const std::vector<std::string>& keys) {
  settle_typed_text();
  for (const auto& k : keys) {
    settle_escape();
    tmux("send-keys -t main " + quote(k));
    if (k == "Escape" || k == "Esc") last_escape_ = std::chrono::steady_clock::now();
  }
}

void TmuxPane::settle_escape() {
  const auto ready = last_escape_ + std::chrono::milliseconds(150);
  if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
}

void TmuxPane::wait_past_double_escape() {
  // The program pairs an Esc with an Esc or Ctrl+C up to 400 ms after it; the margin covers a
  // key that tmux delivers late.
  const auto ready = last_escape_ + std::chrono::milliseconds(600);
  if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
}

// Two stages: first the fixed 200 ms, then polling until the remembered tail is on the screen.
// Running out of time is no failure here; the key is sent anyway. Taking the tail out of
// `last_text_` means a later key does not look for it again.
void TmuxPane::settle_typed_text() {
  const auto ready = last_typed_ + std::chrono::milliseconds(200);
  if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
  if (!last_text_.empty()) {
    // Wrapped rows joined: a long line typed at a shell prompt wraps at the window's edge.
    const std::string text = std::exchange(last_text_, std::string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (tmux("capture-pane -p -J -t main").find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

void TmuxPane::type(const std::string& text) {
  settle_escape();
  tmux("send-keys -t main -l " + quote(text));
  // Stamped after the tmux command has returned, so the pause counts from when the text was handed
  // over, not from when sending began.
  last_typed_ = std::chrono::steady_clock::now();
  // What the composer shows of it: the last few characters of its last line, without the blanks
  // the screen capture drops.
  std::string tail = text.substr(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
  while (!tail.empty() && tail.back() == ' ') tail.pop_back();
  // Twelve bytes, not characters: "/simplify check parser" leaves "check parser". The cut can fall
  // inside a UTF-8 character, so the continuation bytes left at the front are removed next;
  // otherwise the tail would never match the screen.
  if (tail.size() > 12) tail = tail.substr(tail.size() - 12);
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.erase(0, 1);
  last_text_ = tail;
}

void TmuxPane::burst(const std::vector<std::string>& keys) {
  // With no tail remembered, a key that follows waits only the 200 ms. The same holds after the
  // two paste methods.
  last_text_.clear();
  std::string args = "send-keys -t main";
  for (const auto& k : keys) args += " " + quote(k);
  tmux(args);
  last_typed_ = std::chrono::steady_clock::now();
  for (const auto& k : keys) {
    // An Esc inside the burst counts as sent when the whole burst was, so the next key keeps its
    // distance from it too.
    if (k == "Escape" || k == "Esc") last_escape_ = last_typed_;
  }
}

void TmuxPane::paste(const std::string& text) {
  last_text_.clear();
  // The `--` ends the options, so text that starts with a dash is still taken as the buffer's
  // content.
  tmux("set-buffer -b e2e-paste -- " + quote(text));
  // `-p` adds the paste brackets if the program has asked for them, and `-d` deletes the buffer
  // after use.
  tmux("paste-buffer -p -d -b e2e-paste -t main");
  last_typed_ = std::chrono::steady_clock::now();
}

void TmuxPane::paste_file(const std::filesystem::path& file) {
  last_text_.clear();
  tmux("load-buffer -b e2e-paste " + quote(file.string()));
  tmux("paste-buffer -p -d -b e2e-paste -t main");
  last_typed_ = std::chrono::steady_clock::now();
}

void TmuxPane::raw(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string args = "send-keys -t main -H";
  // Each byte becomes two hex digits, so an escape byte is sent as "1b". The loop variable is
  // unsigned because a byte above 127 could otherwise be negative and index outside `kHex`.
  for (unsigned char c : bytes) {
    args += ' ';
    args += kHex[c >> 4];
    args += kHex[c & 15];
  }
  tmux(args);
}

void TmuxPane::accept_clipboard() { tmux("set-option -s set-clipboard on"); }

std::string TmuxPane::clipboard() const { return tmux("show-buffer"); }

void TmuxPane::resize(int columns, int rows) {
  tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

void TmuxPane::key_and_resize(const std::string& key, int columns, int rows) {
  settle_typed_text();
  // The backslash keeps the shell from ending the command at the semicolon; tmux receives it and
  // runs both commands from one client call.
  tmux("send-keys -t main " + quote(key) + " \\; resize-window -t main -x " + std::to_string(columns) + " -y " +
       std::to_string(rows));
}

void TmuxPane::hide_status_line() { tmux("set-option -t main status off"); }

std::string TmuxPane::screen(bool history) const {
  // `-S -` starts the capture at the beginning of the scrollback.
  return tmux(std::string("capture-pane -p -t main") + (history ? " -S -" : ""));
}

std::string TmuxPane::styled_screen() const { return tmux("capture-pane -p -e -t main"); }

bool TmuxPane::wait_until(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds timeout,
                          bool history) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok(screen(history))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok(screen(history));
}

bool TmuxPane::wait_until_styled(const std::function<bool(const std::string&)>& ok,
                                 std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok(styled_screen())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok(styled_screen());
}

bool TmuxPane::wait_for(const std::string& needle, std::chrono::milliseconds timeout, bool history) const {
  return wait_until([&](const std::string& s) { return s.find(needle) != std::string::npos; }, timeout, history);
}

bool TmuxPane::wait_gone(const std::string& needle, std::chrono::milliseconds timeout) const {
  return wait_until([&](const std::string& s) { return s.find(needle) == std::string::npos; }, timeout);
}

// The line end tmux prints is stripped, so `wait_format` can compare the result with an exact
// value.
std::string TmuxPane::format(const std::string& fmt) const {
  std::string out = tmux("display-message -p -t main " + quote(fmt));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool TmuxPane::wait_format(const std::string& fmt, const std::function<bool(const std::string&)>& ok,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok(format(fmt))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok(format(fmt));
}

bool TmuxPane::wait_format(const std::string& fmt, const std::string& value, std::chrono::milliseconds timeout) const {
  return wait_format(
      fmt, [&](const std::string& v) { return v == value; }, timeout);
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes behind the whole match, so "aa" is counted twice in "aaaa", not three
  // times.
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// Walks back from `needle` over the escapes that touch it, newest first. With "ESC[0m ESC[7m" (no
// space between) the 7 is seen first and the reset then ends the walk, giving true; in the
// opposite order the reset ends it at once, giving false.
bool drawn_reversed(const std::string& styled, const std::string& needle) {
  const std::size_t at = styled.find(needle);
  if (at == std::string::npos) return false;
  // The attributes in force at `needle` are those of the escapes right before it; a reset among
  // them ends what came earlier, so only the ones after the last reset count.
  std::size_t end = at;
  bool reversed = false;
  while (end > 0 && styled[end - 1] == 'm') {
    const std::size_t begin = styled.rfind("\x1b[", end - 1);
    if (begin == std::string::npos) break;
    std::string params = styled.substr(begin + 2, end - 1 - (begin + 2));
    // An escape without parameters, "ESC[m", is a reset just like "ESC[0m".
    bool reset = params.empty();
    for (std::size_t from = 0; from <= params.size();) {
      std::size_t semi = params.find(';', from);
      if (semi == std::string::npos) semi = params.size();
      const std::string p = params.substr(from, semi - from);
      if (p == "7") reversed = true;
      if (p == "0") reset = true;
      from = semi + 1;
    }
    // Walking backwards: a reset seen now voids the earlier escapes, not the later ones.
    if (reset) break;
    end = begin;
  }
  return reversed;
}

// Reads the screen row by row, splitting it into plain text and a dim flag. `dim` lives outside
// the row loop because an attribute set on one row stays in force on the next until an escape
// changes it.
std::optional<bool> drawn_dim(const std::string& styled, const std::string& row_text, const std::string& glyph) {
  bool dim = false;
  std::size_t line_start = 0;
  while (line_start <= styled.size()) {
    std::size_t line_end = styled.find('\n', line_start);
    if (line_end == std::string::npos) line_end = styled.size();
    // The row's text and where each of its characters stands in the styled screen; the dim state
    // follows the escapes as they come.
    std::string text;
    std::vector<std::size_t> at;
    // Grows by one entry per byte of `text`, so a position found in `text` can be used directly as
    // an index here.
    std::vector<bool> dim_at;
    for (std::size_t i = line_start; i < line_end;) {
      if (styled.compare(i, 2, "\x1b[") == 0) {
        const std::size_t m = styled.find('m', i);
        if (m == std::string::npos || m > line_end) break;
        std::vector<std::string> params;
        std::stringstream in(styled.substr(i + 2, m - i - 2));
        for (std::string p; std::getline(in, p, ';');) params.push_back(p);
        if (params.empty()) dim = false;
        // `k` jumps over a colour's numbers: in "38;5;2" it moves two further, so the 2 is read as
        // a palette index and not as dim. For "38;2;r;g;b" it moves four.
        for (std::size_t k = 0; k < params.size(); ++k) {
          const std::string& p = params[k];
          // 22 is normal intensity, which ends dim without touching other attributes; an empty
          // parameter counts as 0.
          if (p.empty() || p == "0" || p == "22") dim = false;
          if (p == "2") dim = true;
          // A colour's own numbers ("38;5;n", "38;2;r;g;b") are no attributes.
          if ((p == "38" || p == "48" || p == "58") && k + 1 < params.size())
            k += params[k + 1] == "5" ? 2 : params[k + 1] == "2" ? 4 : 0;
        }
        i = m + 1;
        continue;
      }
      text.push_back(styled[i]);
      at.push_back(i);
      dim_at.push_back(dim);
      ++i;
    }
    // The first row holding `row_text` decides: if `glyph` is not on it, the answer is none, and
    // later rows are not tried.
    if (text.find(row_text) != std::string::npos) {
      const std::size_t g = text.find(glyph);
      if (g == std::string::npos) return std::nullopt;
      return dim_at[g];
    }
    line_start = line_end + 1;
  }
  return std::nullopt;
}

}  // namespace tavik::testing
