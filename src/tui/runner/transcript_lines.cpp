/*
 * Renders transcript entries and the segments of a running turn as styled terminal lines. Finished
 * tool calls are first turned into a `ToolSegment`, so stored and live calls go through the same
 * code and look alike. Text of every kind is split by `push_text_lines`, which puts a marker
 * before the first line and an indent before the rest. Each entry or segment that shows something
 * ends with one blank line, and one that shows nothing adds no line at all.
 */
#include "tui/runner/transcript_lines.hpp"

#include <string_view>

#include "protocol/tool_call.hpp"
#include "term/wrap.hpp"

namespace tavik::tui::runner {
namespace {

// Longer output is cut to six lines, followed by one line holding "…".
constexpr std::size_t kToolOutputLines = 6;

term::Style fg(term::Color::Kind c) { return term::Style{}.set_fg(term::Color(c)); }

void push_text_lines(std::string_view text, const std::string& first_prefix, const std::string& prefix,
                     term::Style style, std::vector<term::Line>& out, std::size_t max_lines = SIZE_MAX) {
  std::size_t start = 0;
  std::size_t count = 0;
  bool first = true;
  // The `<=` lets empty text still give one line with its prefix. It also means that a trailing
  // line break counts: "a" and a line break give the line "a" and an empty one.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // Text with Windows line ends would otherwise carry a carriage return into the terminal.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // Tested before a piece is added, so text of exactly `max_lines` lines gets no "…". With a
    // limit of 6, eight lines give six and the mark.
    if (count == max_lines) {
      out.push_back(term::Line::styled(prefix + "…", fg(term::Color::Kind::DarkGray)));
      return;
    }
    out.push_back(term::Line(std::vector<term::Span>{term::Span((first ? first_prefix : prefix), style),
                                                     term::Span(std::string(piece), style)}));
    ++count;
    first = false;
    if (end == text.size()) break;
    start = end + 1;
  }
}

// A missing key, a value that is not a string and a non-object all give the empty string, so
// callers can try one key after another without checks.
std::string string_field(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The text a tool produced: its regular content blocks, else a textual raw output.
std::string tool_output_text(const ToolSegment& tool) {
  std::string out;
  if (tool.content) {
    for (const auto& c : *tool.content) {
      if (const auto* regular = c.get_if<protocol::RegularContent>()) {
        if (const auto* t = regular->content.get_if<protocol::acp::TextContent>()) {
          // The separator goes in only after some text, so empty leading blocks make no blank
          // lines.
          if (!out.empty()) out += "\n";
          out += t->text;
        }
      }
    }
  }
  // Raw output is a fallback for calls whose content held no text. The first key with a non-empty
  // string wins: an empty "stdout" beside "output" of "ok" gives "ok".
  if (out.empty() && tool.raw_output) {
    for (const char* key : {"stdout", "output", "content", "text", "result"}) {
      out = string_field(*tool.raw_output, key);
      if (!out.empty()) break;
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // With trailing blanks and line breaks gone, the output adds no empty lines at its end and does
  // not use up the line limit on them. Output of nothing else ends up empty and shows no lines.
  return out;
}

void append_tool_lines(const ToolSegment& tool, std::vector<term::Line>& out) {
  // Gray stays for every status other than completed and failed.
  term::Style dot = fg(term::Color::Kind::Gray);
  if (tool.status == protocol::ToolCallStatus::Completed) dot = fg(term::Color::Kind::Green);
  if (tool.status == protocol::ToolCallStatus::Failed) dot = fg(term::Color::Kind::Red);
  const std::string summary = tool_summary(tool);
  // A running call named Bash with the summary "ls" reads "● Bash(ls) …"; without a summary the
  // brackets are left out.
  std::vector<term::Span> head{term::Span("● ", dot),
                               term::Span(tool.name, term::Style{}.add_modifier(term::Modifier::Bold))};
  if (!summary.empty()) head.emplace_back("(" + summary + ")");
  if (is_running(tool.status)) head.emplace_back(" …", fg(term::Color::Kind::DarkGray));
  out.emplace_back(std::move(head));
  const std::string output = tool_output_text(tool);
  if (!output.empty()) {
    push_text_lines(
        output, "  ⎿ ", "    ",
        tool.status == protocol::ToolCallStatus::Failed ? fg(term::Color::Kind::Red) : fg(term::Color::Kind::DarkGray),
        out, kToolOutputLines);
  }
}

void append_thinking_lines(std::string_view text, std::vector<term::Line>& out) {
  // Thinking that has no text yet shows a placeholder; longer thinking is cut after eight lines.
  push_text_lines(text.empty() ? std::string_view("Thinking…") : text, "✻ ", "  ",
                  term::Style{}.add_modifier(term::Modifier::Dim | term::Modifier::Italic), out, 8);
}

ToolSegment tool_from_block(const protocol::AssistantToolUseBlock& call) {
  ToolSegment tool;
  tool.id = call.id;
  tool.name = call.name;
  tool.title = call.title;
  tool.content = call.tool_call_content;
  tool.locations = call.locations;
  // Input that is not an object is dropped, and `tool_summary` then turns to the title.
  if (call.input.is_object()) tool.raw_input = call.input;
  tool.raw_output = call.raw_output;
  // A stored call without a status counts as completed, so it gets the green dot and no running
  // mark.
  tool.status = call.status.value_or(protocol::ToolCallStatus::Completed);
  return tool;
}

}  // namespace

std::string tool_summary(const ToolSegment& tool) {
  if (tool.raw_input && tool.raw_input->is_object()) {
    // The order is the preference: a call with both "command" and "description" shows the command.
    // Only the first line is kept, so "ls" with "pwd" below it becomes "ls …".
    for (const char* key : {"command", "file_path", "path", "pattern", "url", "query", "description"}) {
      std::string v = string_field(*tool.raw_input, key);
      if (!v.empty()) {
        auto nl = v.find('\n');
        if (nl != std::string::npos) v = v.substr(0, nl) + " …";
        return v;
      }
    }
  }
  // A title equal to the name would only repeat it, so the summary stays empty.
  if (tool.title && *tool.title != tool.name) {
    std::string_view title = *tool.title;
    // A title that repeats the name ("Bash ls") shows only what follows it.
    if (title.size() > tool.name.size() + 1 && title.starts_with(tool.name) && title[tool.name.size()] == ' ')
      title.remove_prefix(tool.name.size() + 1);
    return std::string(title);
  }
  return {};
}

void append_entry_lines(const Message& entry, std::vector<term::Line>& out) {
  if (const auto* user = entry.get_if<protocol::UserMessage>()) {
    std::string text;
    for (const auto& block : user->message.content) {
      if (const auto* t = block.get_if<protocol::UserTextBlock>()) {
        if (!text.empty()) text += "\n";
        text += t->text;
      } else if (block.get_if<protocol::UserImageBlock>()) {
        if (!text.empty()) text += "\n";
        text += "[Image]";
      }
    }
    // A message with neither text nor images, such as one holding other block kinds alone, leaves
    // no trace, not even the blank line.
    if (text.empty()) return;
    push_text_lines(text, "> ", "  ", term::Style{}.add_modifier(term::Modifier::Bold), out);
  } else if (const auto* assistant = entry.get_if<protocol::AssistantMessage>()) {
    // Records whether a block was shown. Empty text and unknown blocks do not count, so a message
    // made of them adds no blank line.
    bool any = false;
    for (const auto& block : assistant->message.content) {
      if (const auto* t = block.get_if<protocol::AssistantTextBlock>()) {
        if (t->text.empty()) continue;
        push_text_lines(t->text, "● ", "  ", term::Style{}, out);
      } else if (const auto* th = block.get_if<protocol::AssistantThinkingBlock>()) {
        append_thinking_lines(th->thinking, out);
      } else if (const auto* call = block.get_if<protocol::AssistantToolUseBlock>()) {
        append_tool_lines(tool_from_block(*call), out);
      } else {
        continue;
      }
      any = true;
    }
    if (!any) return;
  } else if (const auto* system = entry.get_if<protocol::SystemMessage>()) {
    // Missing content shows nothing, while content that is present but empty still gives a line
    // with the marker.
    if (!system->content) return;
    term::Style style = fg(term::Color::Kind::DarkGray);
    if (system->level == protocol::SystemMessageLevel::Error) style = fg(term::Color::Kind::Red);
    if (system->level == protocol::SystemMessageLevel::Warning) style = fg(term::Color::Kind::Yellow);
    push_text_lines(*system->content, "※ ", "  ", style, out);
  } else {
    return;
  }
  out.emplace_back("");
}

void append_segment_lines(const StreamSegment& segment, std::vector<term::Line>& out) {
  if (const auto* text = std::get_if<TextSegment>(&segment)) {
    // A text segment may still be empty early in a turn; returning here avoids a bare dot and a
    // blank line.
    if (text->text.empty()) return;
    push_text_lines(text->text, "● ", "  ", term::Style{}, out);
  } else if (const auto* tool = std::get_if<ToolSegment>(&segment)) {
    append_tool_lines(*tool, out);
  } else if (const auto* think = std::get_if<ThinkSegment>(&segment)) {
    append_thinking_lines(think->text, out);
  }
  out.emplace_back("");
}

std::vector<term::Line> transcript_lines(const TranscriptState& transcript, std::size_t first, bool with_live) {
  std::vector<term::Line> lines;
  // A `first` at or past the end adds no entries, which leaves just the live segments if they are
  // wanted. These come last because they belong to the turn still running.
  for (std::size_t i = first; i < transcript.entries.size(); ++i) append_entry_lines(transcript.entries[i], lines);
  if (with_live) {
    for (const auto& s : transcript.segments) append_segment_lines(s, lines);
  }
  return lines;
}

std::size_t wrapped_rows(const std::vector<term::Line>& lines, std::uint16_t width) {
  std::size_t rows = 0;
  // One line can take several rows, so the sum holds only for the width given and must be taken
  // again when that changes.
  for (const auto& l : lines) rows += term::wrapped_row_count(l, width);
  return rows;
}

}  // namespace tavik::tui::runner
