/*
 * Draws the start-up dialogs and turns key presses into answers. Each prompt builds its texts and
 * choices and hands run_dialog a draw function and a key function that share state by reference,
 * so a key press changes what the next pass draws. run_dialog repeats draw, poll and key until the
 * key function returns a value, then restores the terminal before handing the answer back.
 * Single-choice dialogs go through render, while the multi-select one keeps its marks in a
 * ServerChoice; both are drawn inside draw_frame.
 */
#include "tui/entry/startup_dialog.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "term/terminal_setup.hpp"
#include "tui/render/dialog_palette.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::startup_dialog {
namespace {

using dialog_palette::DialogColors;
using screen::text_width::truncate_with_ellipsis;

// Picks the body lines shown bold: "detected:" may occur anywhere in the line, but the other text
// must be the entire line.
bool emphasised(std::string_view line) {
  return line.find("detected:") != std::string_view::npos || line == "Choose an option:";
}

// What every start-up dialog shares: the frame, the body text and the hint row, around rows of
// choices that each dialog draws itself.
struct Frame {
  // The area inside the border; choices_y is an absolute row in the same coordinates, not an
  // offset into inner.
  term::Rect inner;
  std::uint16_t choices_y = 0;
  DialogColors colors;
};

// Returns nothing when the box has no room inside its border, and callers then draw no choices.
std::optional<Frame> draw_frame(std::string_view title, Tone tone, const std::vector<std::string>& lines,
                                std::string_view hint, std::size_t choice_count, term::Rect area, term::Buffer& buf) {
  // Centres the box with percentage margins: an area of 100 by 50 cells gives a box 88 wide and 36
  // high, starting at column 6 and row 7.
  auto rows = term::Layout::vertical({term::Constraint::percentage(14), term::Constraint::percentage(72),
                                      term::Constraint::percentage(14)})
                  .split(area);
  auto cols = term::Layout::horizontal(
                  {term::Constraint::percentage(6), term::Constraint::percentage(88), term::Constraint::percentage(6)})
                  .split(rows[1]);
  const term::Rect box = cols[1];
  const DialogColors colors = dialog_palette::current();
  const term::Color frame_color = tone == Tone::Alarm ? colors.error : colors.warning;
  const term::Style on_background = term::bg(colors.background);
  // Clears whatever the buffer already held under the box before the border and background are
  // painted.
  buf.reset_area(box);
  term::Block::bordered()
      .style(on_background)
      .border_style(term::fg(frame_color).with_bg(colors.background))
      .title(
          term::Line::styled(" " + std::string(title) + " ", term::fg(frame_color).with_bg(colors.background).bold()))
      .render(box, buf);
  // Must come before the subtractions below: a width of 1 minus 2 would wrap to 65535 in the
  // 16-bit cast.
  if (box.width < 2 || box.height < 2) return std::nullopt;
  const term::Rect inner{static_cast<std::uint16_t>(box.x + 1), static_cast<std::uint16_t>(box.y + 1),
                         static_cast<std::uint16_t>(box.width - 2), static_cast<std::uint16_t>(box.height - 2)};
  if (inner.width == 0 || inner.height == 0) return std::nullopt;
  // Reserves the choices plus two rows, for the hint and a spare one below it. With 34 inner rows
  // and 3 choices the body gets 29, the choices start at offset 29 and the hint sits at offset 32.
  // A box that is too low still keeps one body row.
  const std::size_t body_rows = inner.height > choice_count + 2 ? inner.height - (choice_count + 2) : 1;
  std::uint16_t y = inner.y;
  const term::Style secondary = term::fg(colors.secondary).with_bg(colors.background);
  const term::Style strong = term::fg(colors.text).with_bg(colors.background).bold();
  for (const auto& line : lines) {
    std::size_t start = 0;
    // Splits at newlines by hand because wrap_words treats a newline as ordinary white space. An
    // empty piece still yields a row, so "a\n\nb" takes three rows with a blank one between.
    while (true) {
      auto end = line.find('\n', start);
      std::string_view piece =
          std::string_view(line).substr(start, end == std::string::npos ? std::string::npos : end - start);
      for (auto& row : wrap_words(piece, inner.width)) {
        // Body text that does not fit is cut off here, so it never runs into the rows of the
        // choices.
        if (static_cast<std::size_t>(y - inner.y) >= body_rows) break;
        // The test looks at the whole entry and not the wrapped row, so every row of an emphasised
        // line is bold.
        buf.set_stringn(inner.x, y++, row, inner.width, emphasised(line) ? strong : secondary);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  Frame frame{inner, static_cast<std::uint16_t>(std::min<std::size_t>(inner.y + body_rows, inner.bottom())), colors};
  const std::size_t hint_y = frame.choices_y + choice_count;
  // In a low box the hint is the first thing to go: with 4 inner rows and 3 choices it would land
  // on offset 4, just past the end.
  if (!hint.empty() && hint_y < inner.bottom()) {
    buf.set_stringn(inner.x, static_cast<std::uint16_t>(hint_y), truncate_with_ellipsis(hint, inner.width), inner.width,
                    secondary);
  }
  return frame;
}

// Runs one dialog on a terminal of its own until `key` answers it.
template <class T, class Draw, class Key>
Result<T> run_dialog(Draw draw_fn, Key key_fn) {
  auto session = term::setup_terminal(false, 0);
  if (!session) return std::move(session).error();
  // Every exit after a successful setup must go through here, or the terminal would stay in dialog
  // mode. It moves the session away, so neither session nor console may be used afterwards.
  auto finish = [&](Result<T> answer) {
    term::restore_terminal(std::move(*session));
    return answer;
  };
  auto& console = session->console();
  // Keys typed before the dialog appeared never answer it.
  while (true) {
    // A zero timeout does not wait; an empty result means the queue is drained. Other events
    // queued by then are dropped as well.
    auto pending = console.poll_event(std::chrono::milliseconds(0));
    if (!pending) return finish(pending.error());
    if (!*pending) break;
  }
  while (true) {
    auto st = session->terminal().draw([&](term::Frame& f) { draw_fn(f.area(), f.buffer()); });
    if (!st) return finish(st.error());
    // The timeout makes the loop redraw about every 50 ms even without input, so a changed
    // terminal size shows up without a key press.
    auto event = console.poll_event(std::chrono::milliseconds(50));
    if (!event) return finish(event.error());
    if (!*event) continue;
    if (auto* key = std::get_if<term::KeyEvent>(&**event)) {
      if (std::optional<T> answer = key_fn(*key)) return finish(std::move(*answer));
    }
  }
}

constexpr std::string_view kMcpRisk =
    "MCP servers may execute code or access system resources. All tool calls require approval.";

}  // namespace

// Breaks a line into rows by display width, not bytes. Runs of white space shrink to one space and
// leading indentation is lost. "one two three" at width 7 gives "one two" (3 + 1 + 3 = 7) and
// "three". A word wider than the limit is not split: it gets a row of its own, which the caller
// must clip.
std::vector<std::string> wrap_words(std::string_view line, std::size_t width) {
  std::vector<std::string> rows;
  std::string row;
  std::size_t row_width = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && text::is_white_space(text::decode_at(line, i).scalar))
      i += text::decode_at(line, i).length;
    std::size_t start = i;
    while (i < line.size() && !text::is_white_space(text::decode_at(line, i).scalar))
      i += text::decode_at(line, i).length;
    // Only trailing white space was left; going on would join an empty word and leave a space at
    // the end of the row.
    if (start == i) break;
    std::string_view word = line.substr(start, i - start);
    const std::size_t w = text::display_width(word);
    if (row.empty()) {
      row = std::string(word);
      row_width = w;
    } else if (row_width + 1 + w <= width) {
      row += " ";
      row += word;
      row_width += 1 + w;
    } else {
      rows.push_back(std::move(row));
      row = std::string(word);
      row_width = w;
    }
  }
  // Runs for empty input too, so the result always has at least one row; blank body lines depend
  // on this.
  rows.push_back(std::move(row));
  return rows;
}

void draw(const Request& request, std::size_t selected, term::Rect area, term::Buffer& buf) {
  auto frame = draw_frame(request.title, request.tone, request.lines, request.hint, request.options.size(), area, buf);
  if (!frame) return;
  const term::Rect inner = frame->inner;
  const term::Style plain = term::fg(frame->colors.text).with_bg(frame->colors.background);
  const term::Style chosen = term::fg(frame->colors.highlight).with_bg(frame->colors.background).bold();
  // Two columns go to the "> " marker. Without the check, a width of 1 would give a negative
  // number that turns into a huge size.
  const std::size_t label_width = inner.width > 2 ? inner.width - 2 : 0;
  std::uint16_t y = frame->choices_y;
  for (std::size_t i = 0; i < request.options.size() && y < inner.bottom(); ++i, ++y) {
    const bool sel = i == selected;
    buf.set_stringn(inner.x, y,
                    std::string(sel ? "> " : "  ") + truncate_with_ellipsis(request.options[i], label_width),
                    inner.width, sel ? chosen : plain);
  }
}

// Moves the selection or returns the answer as a row index. The selection stops at both ends and
// does not wrap around.
std::optional<std::size_t> dialog_key(const Request& request, std::size_t& selected, const term::KeyEvent& key) {
  using K = term::KeyCode;
  // Terminals that report key releases would otherwise make one stroke count twice.
  if (key.kind == term::KeyKind::Release) return std::nullopt;
  const std::size_t n = request.options.size();
  switch (key.code) {
    case K::Up:
    case K::Left:
      if (selected > 0) --selected;
      return std::nullopt;
    case K::Down:
    case K::Right:
    case K::Tab:
      // Written as an addition because n - 1 would wrap round for an empty list.
      if (selected + 1 < n) ++selected;
      return std::nullopt;
    case K::Enter:
      return selected;
    case K::Esc:
      return request.escape_choice;
    default:
      return std::nullopt;
  }
}

Result<std::size_t> render(const Request& request) {
  // Shared by reference between the two lambdas below, and both run only while this function is
  // active. Enter without any movement answers with the first row.
  std::size_t selected = 0;
  return run_dialog<std::size_t>([&](term::Rect area, term::Buffer& buf) { draw(request, selected, area, buf); },
                                 [&](const term::KeyEvent& key) { return dialog_key(request, selected, key); });
}

Result<bool> trust_prompt(const std::string& path_text) {
  Request request;
  request.title = "Trust Directory";
  request.lines = {"> You are in " + path_text, "", "Do you trust the contents of this directory?",
                   "Working with untrusted contents comes with higher risk of prompt injection."};
  request.options = {"Yes, I trust this folder", "No, exit"};
  // Esc gives the same answer as the second row, "No, exit".
  request.escape_choice = 1;
  auto answer = render(request);
  if (!answer) return std::move(answer).error();
  return *answer != 0;
}

std::vector<DialogChoice> dev_channel_choices() { return {{"I am using this for local development", 0}, {"Exit", 1}}; }

std::vector<DialogChoice> config_error_choices() {
  return {{"Exit and fix manually", 0}, {"Reset with default configuration", 1}};
}

std::vector<DialogChoice> settings_error_choices() {
  return {{"Exit and fix manually", 0}, {"Continue without these settings", 1}};
}

// The ids are what mcp_server_decision interprets, so renumbering here means changing it as well;
// its escape row also relies on the order.
std::vector<DialogChoice> mcp_server_choices() {
  return {{"Use this and all future MCP servers in this project", 0},
          {"Use this MCP server", 1},
          {"Continue without using this MCP server", 2}};
}

std::vector<std::string> labels(const std::vector<DialogChoice>& choices) {
  std::vector<std::string> out;
  out.reserve(choices.size());
  for (const DialogChoice& c : choices) out.push_back(c.label);
  return out;
}

// Joins the entries for display, for example "plugin:a@b, server:c"; an empty list gives an empty
// string.
std::string channel_list_text(const std::vector<launch::ChannelEntry>& entries) {
  std::string out;
  for (const launch::ChannelEntry& e : entries) {
    if (!out.empty()) out += ", ";
    out += e.kind == launch::ChannelEntry::Kind::Plugin ? "plugin:" + e.name + "@" + e.marketplace : "server:" + e.name;
  }
  return out;
}

// Choice 0 approves with all set, 1 approves this server alone, and anything higher rejects, so an
// unexpected number never approves.
config::project_settings::McpApprovalDecision mcp_server_decision(std::uint64_t choice, std::string server) {
  using Decision = config::project_settings::McpApprovalDecision;
  Decision d;
  d.server = std::move(server);
  d.kind = choice <= 1 ? Decision::Kind::Approve : Decision::Kind::Reject;
  d.all = choice == 0;
  return d;
}

Result<config::project_settings::McpApprovalDecision> mcp_server_prompt(const std::string& name) {
  const std::vector<DialogChoice> choices = mcp_server_choices();
  Request request;
  request.title = "New MCP server found in .mcp.json: " + name;
  request.lines = {std::string(kMcpRisk)};
  request.options = labels(choices);
  // A row index, not an id: Esc lands on "Continue without using this MCP server", which becomes a
  // rejection.
  request.escape_choice = 2;
  auto answer = render(request);
  if (!answer) return std::move(answer).error();
  // The answer is a row, so it is mapped to its id through the same list that supplied the labels.
  return mcp_server_decision(choices.at(*answer).id, name);
}

// Starts with every server marked, so Enter without any change enables them all. The size is read
// before names is moved from, and marked and names must stay equally long because they share an
// index.
ServerChoice server_choice(std::vector<std::string> names) {
  ServerChoice choice;
  choice.marked.assign(names.size(), true);
  choice.names = std::move(names);
  return choice;
}

std::optional<McpServerSelection> select_key(ServerChoice& choice, const term::KeyEvent& key) {
  using K = term::KeyCode;
  if (key.kind == term::KeyKind::Release) return std::nullopt;
  const std::size_t n = choice.names.size();
  // Puts each name into exactly one of the two lists, in the original order. Esc ignores the
  // marks: with a marked and b unmarked, Enter enables a and disables b, while Esc disables both.
  auto confirm = [&](bool reject_all) {
    McpServerSelection selection;
    for (std::size_t i = 0; i < n; ++i) {
      (!reject_all && choice.marked[i] ? selection.enabled : selection.disabled).push_back(choice.names[i]);
    }
    return selection;
  };
  switch (key.code) {
    case K::Up:
      if (choice.cursor > 0) --choice.cursor;
      return std::nullopt;
    case K::Down:
      if (choice.cursor + 1 < n) ++choice.cursor;
      return std::nullopt;
    case K::Enter:
      return confirm(false);
    case K::Esc:
      return confirm(true);
    case K::Char:
      // The bounds check matters for an empty list, where the cursor is 0 but there is no mark to
      // flip.
      if (key.ch == U' ' && choice.cursor < n) choice.marked[choice.cursor] = !choice.marked[choice.cursor];
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

namespace {

constexpr std::string_view kSelectHint = "Space select \u00b7 Enter confirm \u00b7 Esc reject all";

std::string select_title(std::size_t count) { return std::to_string(count) + " new MCP servers found in .mcp.json"; }

}  // namespace

void draw_select(const ServerChoice& choice, term::Rect area, term::Buffer& buf) {
  const std::vector<std::string> lines{std::string(kMcpRisk), "Select any you wish to enable."};
  auto frame =
      draw_frame(select_title(choice.names.size()), Tone::Ordinary, lines, kSelectHint, choice.names.size(), area, buf);
  if (!frame) return;
  const term::Rect inner = frame->inner;
  // Four columns go to the "[x]" box and the space after it; narrower frames get an empty name
  // instead of a wrapped width.
  const std::size_t name_width = inner.width > 4 ? inner.width - 4 : 0;
  std::uint16_t y = frame->choices_y;
  // The cursor shows only through the highlight style, since the brackets already stand for the
  // mark.
  for (std::size_t i = 0; i < choice.names.size() && y < inner.bottom(); ++i, ++y) {
    const term::Style style = i == choice.cursor
                                  ? term::fg(frame->colors.highlight).with_bg(frame->colors.background).bold()
                                  : term::fg(frame->colors.text).with_bg(frame->colors.background);
    term::Line row(std::vector<term::Span>{term::Span(choice.marked[i] ? "[x]" : "[ ]", style), term::Span(" "),
                                           term::Span(truncate_with_ellipsis(choice.names[i], name_width), style)});
    buf.set_line(inner.x, y, row, inner.width);
  }
}

Result<McpServerSelection> mcp_servers_select(const std::vector<std::string>& names) {
  // Works on a copy of the names; the selection returned holds copies too, so it outlives this
  // local state.
  ServerChoice choice = server_choice(names);
  return run_dialog<McpServerSelection>([&](term::Rect area, term::Buffer& buf) { draw_select(choice, area, buf); },
                                        [&](const term::KeyEvent& key) { return select_key(choice, key); });
}

}  // namespace tavik::tui::startup_dialog
