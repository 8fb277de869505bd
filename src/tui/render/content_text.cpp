/*
 * Turns a tool call's content items into plain text and lines, and an edit's two texts into marked
 * diff lines with a count of what changed. content_text reduces one item to a string; for a diff
 * it goes through whole_text_diff_lines and change_summary, so the text says how much changed
 * rather than showing it. for_each_content_line walks the same text line by line without building
 * a list, and content_lines collects those lines. text_lines and for_each_content_line hand out
 * views rather than copies, so the text behind them must outlive their use.
 */
#include "tui/render/content_text.hpp"

#include <functional>

#include "platform/text/text.hpp"
#include "protocol/content_block.hpp"

namespace tavik::tui {

namespace tool_helpers {

std::string expand_tabs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Copied a run at a time: a tool's content can be megabytes.
  for (std::size_t tab; (tab = text.find('\t')) != std::string_view::npos; text.remove_prefix(tab + 1)) {
    out.append(text.substr(0, tab));
    out += "  ";
  }
  // The part after the last tab, or the whole text when it has none. A tab is two spaces whatever
  // column it stands in: "a\tb" gives "a  b".
  out.append(text);
  return out;
}

std::string content_text(const protocol::ToolCallContent& item) {
  using namespace protocol;
  std::string raw = std::visit(
      Overloaded{[](const DiffContent& d) -> std::string {
                   return d.path + " \u2014 " +
                          edit_diff::change_summary(edit_diff::whole_text_diff_lines(d.old_text, d.new_text));
                 },
                 [](const TerminalContent& t) -> std::string { return "terminal " + t.terminal_id; },
                 [](const RegularContent& r) -> std::string {
                   return std::visit(
                       Overloaded{[](const acp::TextContent& t) -> std::string { return t.text; },
                                  [](const acp::ImageContent&) -> std::string { return "[image]"; },
                                  [](const acp::AudioContent&) -> std::string { return "[audio]"; },
                                  [](const acp::ResourceContent&) -> std::string { return "[resource]"; },
                                  [](const acp::ResourceLinkContent&) -> std::string { return "[resource link]"; }},
                       r.content.value);
                 }},
      item.value);
  // Expanding here covers the other kinds too, such as a tab in a diff's path.
  return expand_tabs(raw);
}

// A text with n line feeds gives n + 1 calls, so an empty text still hands over one empty line.
// The view may point into a temporary string that dies when `add` returns, so `add` must copy
// whatever it keeps.
void for_each_content_line(const protocol::ToolCallContent& item, const std::function<void(std::string_view)>& add) {
  const auto* regular = std::get_if<protocol::RegularContent>(&item.value);
  const auto* plain = regular ? std::get_if<protocol::acp::TextContent>(&regular->content.value) : nullptr;
  // A text is read where it lies (a tool's can be megabytes); only a line with a tab is copied.
  std::string other;
  // content_text has already expanded the tabs here, which is why emit looks for them in a plain
  // text only. `other` is declared outside the branch because `rest` points into it until the last
  // line is emitted.
  if (!plain) other = content_text(item);
  std::string_view rest = plain ? std::string_view(plain->text) : std::string_view(other);
  auto emit = [&](std::string_view line) {
    if (plain && line.find('\t') != std::string_view::npos)
      add(expand_tabs(line));
    else
      add(line);
  };
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
    emit(rest.substr(0, nl));
  emit(rest);
}

std::vector<std::string> content_lines(const std::vector<protocol::ToolCallContent>& content) {
  std::vector<std::string> out;
  for (const auto& item : content) for_each_content_line(item, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

bool is_image_payload(const json::Value* type_value, const json::Value* file_value) {
  if (!type_value || !type_value->is_string() || type_value->get_ref<const std::string&>() != "image") return false;
  if (!file_value || !file_value->is_object()) return false;
  auto t = file_value->find("type");
  if (t == file_value->end() || !t->is_string()) return false;
  const std::string& s = t->get_ref<const std::string&>();
  return s.size() >= 6 && s.compare(0, 6, "image/") == 0;
}

bool is_image_read(std::string_view name, const std::optional<json::Value>& raw_output) {
  if (name != "Read" || !raw_output || !raw_output->is_object() || raw_output->empty()) return false;
  auto t = raw_output->find("type");
  auto f = raw_output->find("file");
  // A missing key is passed on as null, which is_image_payload answers with false.
  return is_image_payload(t != raw_output->end() ? &*t : nullptr, f != raw_output->end() ? &*f : nullptr);
}

}  // namespace tool_helpers

namespace measure_render {

// ["a", "", "b", ""] becomes ["a", "", "b"] when inner blanks are kept and ["a", "b"] otherwise.
// Leading blank lines count as inner ones; a list of nothing but blanks comes back empty either
// way.
std::vector<std::string> drop_blank_lines(std::vector<std::string> lines, bool keep_inner_blank) {
  while (!lines.empty() && text::is_blank(lines.back())) lines.pop_back();
  if (keep_inner_blank) return lines;
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto& l : lines)
    if (!text::is_blank(l)) out.push_back(std::move(l));
  return out;
}

}  // namespace measure_render

namespace edit_diff {

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a carriage return right before a line feed is dropped: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> whole_text_diff_lines(const std::optional<std::string>& old_text, std::string_view new_text) {
  std::vector<std::string> out;
  if (old_text) {
    // text_lines gives nothing for an empty text, so an old text that exists but is empty gets its
    // "-" row here. No old text at all gives no removed row.
    if (old_text->empty()) out.emplace_back("-");
    for (std::string_view l : text_lines(*old_text)) out.push_back("-" + std::string(l));
  }
  if (new_text.empty()) out.emplace_back("+");
  for (std::string_view l : text_lines(new_text)) out.push_back("+" + std::string(l));
  return out;
}

std::string change_summary(const std::vector<std::string>& lines) {
  std::size_t added = 0, removed = 0;
  for (const auto& l : lines) {
    // The marker is read from the first character, so an empty string has to be skipped before
    // l[0]; context lines start with a space and count for neither side.
    if (l.empty()) continue;
    if (l[0] == '+') ++added;
    if (l[0] == '-') ++removed;
  }
  auto count = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
  std::string out;
  if (added > 0) out = "Added " + count(added);
  if (removed > 0) out += (added > 0 ? ", r" : "R") + std::string("emoved ") + count(removed);
  return out.empty() ? "No changes" : out;
}

}  // namespace edit_diff

}  // namespace tavik::tui
