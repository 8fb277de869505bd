#include "tui/entry/startup_dialog.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "term/terminal_setup.hpp"

namespace tavik::tui::startup_dialog {
namespace {

term::Style frame_style(Tone tone) {
  return term::Style{}.set_fg(term::Color(tone == Tone::Alarm ? term::Color::Kind::Red : term::Color::Kind::Yellow));
}

std::string truncate(std::string_view text, std::size_t width) {
  if (text::display_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  return std::string(text::truncate_width(text, width - 1)) + "…";
}

bool emphasised(std::string_view line) {
  return line.find("detected:") != std::string_view::npos || line == "Choose an option:";
}

}  // namespace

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
  rows.push_back(std::move(row));
  return rows;
}

void draw(const Request& request, std::size_t selected, term::Rect area, term::Buffer& buf) {
  auto rows = term::Layout::vertical({term::Constraint::percentage(14), term::Constraint::percentage(72),
                                      term::Constraint::percentage(14)})
                  .split(area);
  auto cols = term::Layout::horizontal(
                  {term::Constraint::percentage(6), term::Constraint::percentage(88), term::Constraint::percentage(6)})
                  .split(rows[1]);
  const term::Rect box = cols[1];
  const term::Style frame = frame_style(request.tone);
  term::Block::bordered()
      .border_style(frame)
      .title(term::Line::styled(" " + request.title + " ", term::Style(frame).add_modifier(term::Modifier::Bold)))
      .render(box, buf);
  if (box.width < 2 || box.height < 2) return;
  const term::Rect inner{static_cast<std::uint16_t>(box.x + 1), static_cast<std::uint16_t>(box.y + 1),
                         static_cast<std::uint16_t>(box.width - 2), static_cast<std::uint16_t>(box.height - 2)};
  if (inner.width == 0 || inner.height == 0) return;
  const std::size_t options = request.options.size();
  const std::size_t hint_rows = request.hint.empty() ? 0 : 1;
  const std::size_t body_rows = inner.height > options + 2 ? inner.height - (options + 2) : 1;
  std::uint16_t y = inner.y;
  const term::Style secondary = term::Style{}.set_fg(term::Color(term::Color::Kind::Gray));
  for (const auto& line : request.lines) {
    std::size_t start = 0;
    while (true) {
      auto end = line.find('\n', start);
      std::string_view piece =
          std::string_view(line).substr(start, end == std::string::npos ? std::string::npos : end - start);
      for (auto& row : wrap_words(piece, inner.width)) {
        if (static_cast<std::size_t>(y - inner.y) >= body_rows) break;
        buf.set_stringn(inner.x, y++, row, inner.width,
                        emphasised(line) ? term::Style{}.add_modifier(term::Modifier::Bold) : secondary);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  y = static_cast<std::uint16_t>(inner.y + body_rows);
  const std::size_t label_width = inner.width > 2 ? inner.width - 2 : 0;
  for (std::size_t i = 0; i < options && y < inner.bottom(); ++i, ++y) {
    const bool sel = i == selected;
    term::Style style =
        sel ? term::Style{}.set_fg(term::Color(term::Color::Kind::Cyan)).add_modifier(term::Modifier::Bold)
            : term::Style{};
    buf.set_stringn(inner.x, y, std::string(sel ? "> " : "  ") + truncate(request.options[i], label_width), inner.width,
                    style);
  }
  if (hint_rows > 0 && y < inner.bottom())
    buf.set_stringn(inner.x, y, truncate(request.hint, inner.width), inner.width, secondary);
}

std::optional<std::size_t> dialog_key(const Request& request, std::size_t& selected, const term::KeyEvent& key) {
  using K = term::KeyCode;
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
  auto session = term::setup_terminal(false, 0);
  if (!session) return std::move(session).error();
  auto finish = [&](Result<std::size_t> answer) {
    term::restore_terminal(std::move(*session));
    return answer;
  };
  auto& console = session->console();
  // Keys typed before the dialog appeared never answer it.
  while (true) {
    auto pending = console.poll_event(std::chrono::milliseconds(0));
    if (!pending) return finish(pending.error());
    if (!*pending) break;
  }
  std::size_t selected = 0;
  while (true) {
    auto st = session->terminal().draw([&](term::Frame& f) { draw(request, selected, f.area(), f.buffer()); });
    if (!st) return finish(st.error());
    auto event = console.poll_event(std::chrono::milliseconds(50));
    if (!event) return finish(event.error());
    if (!*event) continue;
    if (auto* key = std::get_if<term::KeyEvent>(&**event)) {
      if (auto answer = dialog_key(request, selected, *key)) return finish(*answer);
    }
  }
}

Result<bool> trust_prompt(const std::string& path_text) {
  Request request;
  request.title = "Trust Directory";
  request.lines = {"> You are in " + path_text, "", "Do you trust the contents of this directory?",
                   "Working with untrusted contents comes with higher risk of prompt injection."};
  request.options = {"Yes, I trust this folder", "No, exit"};
  request.escape_choice = 1;
  auto answer = render(request);
  if (!answer) return std::move(answer).error();
  return *answer != 0;
}

Result<McpServerApproval> mcp_server_prompt(const std::string& name) {
  Request request;
  request.title = "New MCP server found in .mcp.json: " + name;
  request.lines = {"MCP servers may execute code or access system resources. All tool calls require approval."};
  request.options = {"Use this and all future MCP servers in this project", "Use this MCP server",
                     "Continue without using this MCP server"};
  request.escape_choice = 2;
  auto answer = render(request);
  if (!answer) return std::move(answer).error();
  if (*answer == 0) return McpServerApproval::EnableAll;
  if (*answer == 1) return McpServerApproval::Enable;
  return McpServerApproval::Disable;
}

}  // namespace tavik::tui::startup_dialog
