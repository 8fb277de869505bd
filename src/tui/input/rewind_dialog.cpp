#include "tui/input/rewind_dialog.hpp"

#include <algorithm>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

term::Style secondary() { return term::Style{}.set_fg(term::Color(term::Color::Kind::DarkGray)); }
term::Style highlight() {
  return term::Style{}.set_fg(term::Color(term::Color::Kind::Cyan)).add_modifier(term::Modifier::Bold);
}

bool item_has_changes(const RewindDialogState& s, std::size_t index) {
  return index < s.items.size() && s.items[index].has_changes();
}

void follow_cursor(RewindDialogState& s) {
  s.chosen = s.list_cursor;
  s.options = restore_options(item_has_changes(s, s.chosen));
  if (s.option_cursor >= s.options.size()) s.option_cursor = 0;
}

std::size_t list_end(const RewindDialogState& s) { return std::max<std::size_t>(s.items.size(), 1); }

std::string_view choice_label(RewindChoice c) {
  switch (c) {
    case RewindChoice::CodeAndConversation:
      return "Restore code and conversation";
    case RewindChoice::Conversation:
      return "Restore conversation";
    case RewindChoice::Code:
      return "Restore code";
    case RewindChoice::SummarizeFromHere:
      return "Summarize from here";
    case RewindChoice::NeverMind:
      return "Never mind";
  }
  return "";
}

std::string change_summary(const RewindItem& item) {
  if (!item.has_changes()) return "The code will be unchanged.";
  const auto& files = *item.changed_files;
  std::string names = files.size() == 1 ? files.front() : files.front() + " and " + std::to_string(files.size() - 1) + " other file(s)";
  return "The code will be restored (+" + std::to_string(item.lines_added) + " -" + std::to_string(item.lines_removed) +
         ") in " + names + ".";
}

std::pair<std::string, std::string> description(const RewindDialogState& s, RewindChoice c) {
  const RewindItem empty;
  const RewindItem& item = s.chosen < s.items.size() ? s.items[s.chosen] : empty;
  switch (c) {
    case RewindChoice::CodeAndConversation:
      return {"The conversation will be forked.", change_summary(item)};
    case RewindChoice::Conversation:
      return {"The conversation will be forked.", "The code will be unchanged."};
    case RewindChoice::Code:
      return {"The conversation will be unchanged.", change_summary(item)};
    case RewindChoice::SummarizeFromHere:
      return {"Messages after this point will be summarized.",
              "Feedback: " + (s.feedback.empty() ? std::string("(type to add)") : s.feedback)};
    case RewindChoice::NeverMind:
      return {"The conversation will be unchanged.", "The code will be unchanged."};
  }
  return {};
}

}  // namespace

std::vector<RewindChoice> restore_options(bool has_changes) {
  std::vector<RewindChoice> out;
  if (has_changes) {
    out = {RewindChoice::CodeAndConversation, RewindChoice::Conversation, RewindChoice::Code};
  } else {
    out = {RewindChoice::Conversation};
  }
  out.push_back(RewindChoice::SummarizeFromHere);
  out.push_back(RewindChoice::NeverMind);
  return out;
}

std::string rewind_label(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return "<empty message>";
  // One row per prompt: its first line stands for it.
  std::string line(t.substr(0, t.find('\n')));
  if (text::scalar_count(line) > 72) return std::string(text::take_scalars(line, 71)) + "\u2026";
  return line;
}

RewindDialogState new_rewind_dialog(std::vector<RewindItem> items) {
  RewindDialogState s;
  s.items = std::move(items);
  s.list_cursor = s.items.empty() ? 0 : s.items.size() - 1;
  s.chosen = s.list_cursor;
  s.options = restore_options(item_has_changes(s, s.chosen));
  return s;
}

RewindKeyOutcome handle_rewind_key(RewindDialogState& s, const term::KeyEvent& key) {
  using term::KeyCode;
  if (!key.is_press_or_repeat()) return {};
  if (s.phase == RewindPhase::List) {
    switch (key.code) {
      case KeyCode::Up:
        if (s.list_cursor > 0) --s.list_cursor;
        follow_cursor(s);
        return {};
      case KeyCode::Down:
        if (s.list_cursor + 1 < list_end(s)) ++s.list_cursor;
        follow_cursor(s);
        return {};
      case KeyCode::Home:
        s.list_cursor = 0;
        follow_cursor(s);
        return {};
      case KeyCode::End:
        s.list_cursor = list_end(s) - 1;
        follow_cursor(s);
        return {};
      case KeyCode::Enter:
        if (s.items.empty()) return {};
        follow_cursor(s);
        s.option_cursor = 0;
        s.phase = RewindPhase::Options;
        return {};
      case KeyCode::Esc:
        return {RewindKeyOutcome::Kind::Close, 0, RewindChoice::NeverMind, std::nullopt};
      default:
        return {};
    }
  }
  const bool summarizing = s.option_cursor < s.options.size() && s.options[s.option_cursor] == RewindChoice::SummarizeFromHere;
  switch (key.code) {
    case KeyCode::Up:
      if (s.option_cursor > 0) --s.option_cursor;
      return {};
    case KeyCode::Down:
      if (s.option_cursor + 1 < s.options.size()) ++s.option_cursor;
      return {};
    case KeyCode::Backspace:
      if (summarizing && !s.feedback.empty())
        s.feedback.erase(text::prev_char_boundary(s.feedback, s.feedback.size()));
      return {};
    case KeyCode::Esc:
      s.phase = RewindPhase::List;
      return {};
    case KeyCode::Enter: {
      if (s.option_cursor >= s.options.size()) return {};
      const RewindChoice choice = s.options[s.option_cursor];
      if (choice == RewindChoice::NeverMind) {
        s.phase = RewindPhase::List;
        return {};
      }
      RewindKeyOutcome out{RewindKeyOutcome::Kind::Apply, s.chosen, choice, std::nullopt};
      if (choice == RewindChoice::SummarizeFromHere) {
        const std::string_view trimmed = text::trim(s.feedback);
        if (!trimmed.empty()) out.feedback = std::string(trimmed);
      }
      return out;
    }
    case KeyCode::Char:
      if (summarizing && (key.modifiers & term::mods::kControl) == 0) text::append_utf8(s.feedback, key.ch);
      return {};
    default:
      return {};
  }
}

void render_rewind_dialog(const RewindDialogState& s, term::Buffer& buf, term::Rect area) {
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame = term::Block::bordered().border_type(term::BorderType::Rounded).title(term::Line(" Rewind "));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  const std::uint16_t footer_y = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  const std::size_t body_rows = inner.height > 1 ? inner.height - 1 : 0;
  const std::size_t text_cells = inner.width > 2 ? inner.width - 2 : 0;
  if (s.phase == RewindPhase::List) {
    if (s.items.empty()) {
      buf.set_stringn(inner.x, inner.y, "No messages available to rewind.", inner.width, secondary());
    } else {
      const std::size_t first = std::min(s.items.size() > 7 ? s.items.size() - 7 : 0, s.chosen > 3 ? s.chosen - 3 : 0);
      for (std::size_t row = 0; row < body_rows && first + row < s.items.size(); ++row) {
        const std::size_t i = first + row;
        const bool chosen = i == s.chosen;
        const std::string line =
            (chosen ? "> " : "  ") + screen::text_width::truncate_with_ellipsis(s.items[i].label, text_cells);
        buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + row), line, inner.width,
                        chosen ? highlight() : term::Style{});
      }
    }
    buf.set_stringn(inner.x, footer_y, " Enter choose \u00b7 Esc close", inner.width, secondary());
    return;
  }
  std::size_t row = 0;
  auto put = [&](const std::string& text, term::Style style) {
    if (row >= body_rows) return;
    buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + row++), text, inner.width, style);
  };
  const std::string label = s.chosen < s.items.size() ? s.items[s.chosen].label : std::string();
  put("Rewind to: " + screen::text_width::truncate_with_ellipsis(label, text_cells > 11 ? text_cells - 11 : 0),
      term::Style{});
  put("", term::Style{});
  for (std::size_t i = 0; i < s.options.size(); ++i) {
    const bool on = i == s.option_cursor;
    put((on ? "> " : "  ") + std::string(choice_label(s.options[i])), on ? highlight() : term::Style{});
  }
  put("", term::Style{});
  if (s.option_cursor < s.options.size()) {
    const auto [conversation, code] = description(s, s.options[s.option_cursor]);
    put(conversation, secondary());
    put(code, secondary());
  }
  buf.set_stringn(inner.x, footer_y, " Enter confirm \u00b7 Esc back", inner.width, secondary());
}

}  // namespace tavik::tui::input
