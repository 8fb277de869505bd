/*
 * Runs a choice in two steps: first a prompt from a list, then what to restore or summarize from
 * it. new_rewind_dialog starts on the last item. In the List phase every cursor move goes through
 * follow_cursor, which keeps chosen and options in step, and Enter switches to Options.
 * handle_rewind_key carries nothing out itself but returns Close, or Apply with the index, choice
 * and feedback. The drawing reads chosen and not list_cursor, so a new way of moving must call
 * follow_cursor too.
 */
#include "tui/input/rewind_dialog.hpp"

#include <algorithm>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/text.hpp"
#include "tui/render/dialog_palette.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

// The dialog's colours follow the theme, read again on every draw.
term::Style secondary() { return term::fg(dialog_palette::current().secondary); }
term::Style highlight() { return term::fg(dialog_palette::current().highlight).bold(); }
term::Style text_style() { return term::fg(dialog_palette::current().text); }

// " Enter choose · Esc close": each key in the highlight colour, its meaning in the secondary one.
term::Line key_hints(std::initializer_list<std::pair<const char*, const char*>> keys) {
  term::Line line;
  bool first = true;
  for (const auto& [key, meaning] : keys) {
    line.push(term::Span(std::string(first ? " " : " \u00b7 ") + key + " ", highlight()));
    line.push(term::Span(meaning, secondary()));
    first = false;
  }
  return line;
}

// An index past the end counts as unchanged, which is how an empty list gets its options.
bool item_has_changes(const RewindDialogState& s, std::size_t index) {
  return index < s.items.size() && s.items[index].has_changes();
}

void follow_cursor(RewindDialogState& s) {
  s.chosen = s.list_cursor;
  s.options = restore_options(item_has_changes(s, s.chosen));
  // The list has five options for an item with changes and three for one without, so a cursor at 4
  // would point past the end after moving between them; it returns to the first option.
  if (s.option_cursor >= s.options.size()) s.option_cursor = 0;
}

// An empty list counts as one row, so the subtraction for End cannot wrap below zero.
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
    case RewindChoice::SummarizeUpToHere:
      return "Summarize up to here";
    case RewindChoice::NeverMind:
      return "Never mind";
  }
  return "";
}


std::string change_summary(const RewindItem& item) {
  // Returning here first keeps changed_files from being read for an item without changes.
  if (!item.has_changes()) return "The code will be unchanged.";
  const ChangesSummary summary = message_selector::changes_summary(
      ChangeStats{*item.changed_files, item.lines_added, item.lines_removed});
  const auto* s = std::get_if<changes_summary_kind::Summary>(&summary);
  // A summary of another kind carries no counts to show, so it reads as no change.
  if (!s) return "The code will be unchanged.";
  return "The code will be restored " + s->counts_text + " in " + s->files_text + ".";
}

// The highlighted option's two lines: what happens to the conversation, and to the code (or the
// feedback typed for a summary).
std::pair<term::Line, term::Line> description(const RewindDialogState& s, RewindChoice c) {
  // Stands in when chosen points at no item, so the texts below need no separate case. It must be
  // declared before the reference that may bind to it.
  const RewindItem empty;
  const RewindItem& item = s.chosen < s.items.size() ? s.items[s.chosen] : empty;
  auto plain = [](std::string text) { return term::Line(term::Span(std::move(text), secondary())); };
  auto feedback = [&](const std::string& typed) {
    return term::Line(std::vector<term::Span>{term::Span("Feedback: ", secondary()), term::Span(typed, text_style())});
  };
  switch (c) {
    case RewindChoice::CodeAndConversation:
      return {plain("The conversation will be forked."), plain(change_summary(item))};
    case RewindChoice::Conversation:
      return {plain("The conversation will be forked."), plain("The code will be unchanged.")};
    case RewindChoice::Code:
      return {plain("The conversation will be unchanged."), plain(change_summary(item))};
    case RewindChoice::SummarizeFromHere:
      return {plain("Messages after this point will be summarized."), feedback(s.feedback)};
    case RewindChoice::SummarizeUpToHere:  // never offered
      return {};
    case RewindChoice::NeverMind:
      return {plain("The conversation will be unchanged."), plain("The code will be unchanged.")};
  }
  return {};
}

// One row per label: the line breaks a prompt keeps show as spaces.
std::string one_row(std::string text) {
  // Each break is replaced one for one, so "\r\n" shows as two spaces.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::vector<RewindChoice> restore_options(bool has_changes) {
  std::vector<RewindChoice> out;
  // The first entry is what Enter applies right after the options open: code and conversation
  // together when the item has changes, the conversation alone when it has none. The code choices
  // appear just where there is code to restore.
  if (has_changes) {
    out = {RewindChoice::CodeAndConversation, RewindChoice::Conversation, RewindChoice::Code};
  } else {
    out = {RewindChoice::Conversation};
  }
  out.push_back(RewindChoice::SummarizeFromHere);
  out.push_back(RewindChoice::NeverMind);
  return out;
}

// The label shows the prompt as it was sent, spaces and all; only the test for an empty prompt
// looks past white space, so a prompt of spaces alone still reads "<empty message>".
std::string rewind_label(std::string_view text) {
  return rewind_display_label(message_selector::user_message_display_text(text, text::trim(text).empty(), 80, 8));
}

RewindDialogState new_rewind_dialog(std::vector<RewindItem> items) {
  RewindDialogState s;
  s.items = std::move(items);
  // Starts at the end of the list: with 5 items the cursor is at 4. The empty case is tested apart
  // because size() - 1 would wrap.
  s.list_cursor = s.items.empty() ? 0 : s.items.size() - 1;
  s.chosen = s.list_cursor;
  s.options = restore_options(item_has_changes(s, s.chosen));
  return s;
}

RewindKeyOutcome handle_rewind_key(RewindDialogState& s, const term::KeyEvent& key) {
  using term::KeyCode;
  if (!key.is_press_or_repeat()) return {};
  // Each case of this branch returns, so the code after it deals with the Options phase alone.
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
        // Rebuilds the options for the item under the cursor before they are shown, even if no key
        // has moved the cursor yet.
        follow_cursor(s);
        // The options open on the first entry, whatever was highlighted on an earlier visit.
        s.option_cursor = 0;
        s.phase = RewindPhase::Options;
        return {};
      case KeyCode::Esc:
        // Nothing was picked, so the index and the choice are there just to fill the record.
        return {RewindKeyOutcome::Kind::Close, 0, RewindChoice::NeverMind, std::nullopt};
      default:
        return {};
    }
  }
  // Left empty when the cursor is outside the options; Enter then does nothing and typing below is
  // false.
  const std::optional<RewindChoice> highlighted =
      s.option_cursor < s.options.size() ? std::optional<RewindChoice>(s.options[s.option_cursor]) : std::nullopt;
  // Feedback can be edited only while this option is highlighted. Moving to another one keeps the
  // text typed so far, and it is there again on return.
  const bool typing = highlighted == RewindChoice::SummarizeFromHere;
  switch (key.code) {
    case KeyCode::Up:
      if (s.option_cursor > 0) --s.option_cursor;
      return {};
    case KeyCode::Down:
      if (s.option_cursor + 1 < s.options.size()) ++s.option_cursor;
      return {};
    case KeyCode::Backspace:
      // Erases from the start of the last character to the end, so a multi-byte character goes as
      // a whole.
      if (typing && !s.feedback.empty()) s.feedback.erase(text::prev_char_boundary(s.feedback, s.feedback.size()));
      return {};
    case KeyCode::Esc:
      // Going back leaves chosen and the feedback as they are, so the text is still there if
      // another item is opened.
      s.phase = RewindPhase::List;
      return {};
    case KeyCode::Enter: {
      if (!highlighted) return {};
      const RestoreSelection selection =
          message_selector::restore_selection(*highlighted, s.feedback, {});
      const auto* restore = std::get_if<restore_selection_kind::Restore>(&selection);
      // A selection that restores nothing leads back to the list with the None-like default
      // outcome, so the dialog stays open.
      if (!restore) {
        s.phase = RewindPhase::List;
        return {};
      }
      // The phase is left at Options; what happens to the dialog after Apply is up to the caller.
      return RewindKeyOutcome{RewindKeyOutcome::Kind::Apply, s.chosen, restore->choice, restore->feedback};
    }
    case KeyCode::Char:
      // Control chords are dropped so that a shortcut does not end up in the feedback.
      if (typing && (key.modifiers & term::mods::kControl) == 0) text::append_utf8(s.feedback, key.ch);
      return {};
    default:
      return {};
  }
}

void render_rewind_dialog(const RewindDialogState& s, term::Buffer& buf, term::Rect area) {
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame = term::Block::bordered()
                          .border_style(term::fg(dialog_palette::current().border))
                          .title(term::Line(term::Span(" Rewind ", text_style().bold())));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  const std::uint16_t footer_y = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  // The last inner row is kept for the footer.
  const std::size_t body_rows = inner.height > 1 ? inner.height - 1 : 0;
  const std::size_t text_cells = inner.width > 2 ? inner.width - 2 : 0;
  if (s.phase == RewindPhase::List) {
    if (s.items.empty()) {
      buf.set_stringn(inner.x, inner.y, "No messages available to rewind.", inner.width, secondary());
    } else {
      // Starts three rows above the chosen one, but no later than the last seven items, so the end
      // of the list does not leave the view mostly blank. With 20 items, choosing 10 gives min(13,
      // 7) = 7 and choosing 19 gives min(13, 16) = 13. With seven items or fewer it is 0.
      const std::size_t first = std::min(s.items.size() > 7 ? s.items.size() - 7 : 0, s.chosen > 3 ? s.chosen - 3 : 0);
      for (std::size_t row = 0; row < body_rows && first + row < s.items.size(); ++row) {
        const std::size_t i = first + row;
        const bool chosen = i == s.chosen;
        const std::string line =
            (chosen ? "> " : "  ") + screen::text_width::truncate_with_ellipsis(one_row(s.items[i].label), text_cells);
        buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + row), line, inner.width,
                        chosen ? highlight() : text_style());
      }
    }
    buf.set_line(inner.x, footer_y, key_hints({{"Enter", "choose"}, {"Esc", "close"}}), inner.width);
    return;
  }
  std::size_t row = 0;
  // Draws at row and moves on, skipping whatever falls below the body, so the lines cannot
  // overwrite the footer.
  auto put = [&](const term::Line& line) {
    if (row >= body_rows) return;
    buf.set_line(inner.x, static_cast<std::uint16_t>(inner.y + row++), line, inner.width);
  };
  // Enter opens the options even with no items, and this label then stands in for the missing
  // prompt.
  const std::string label = s.chosen < s.items.size() ? one_row(s.items[s.chosen].label) : std::string("Current prompt");
  put(term::Line(std::vector<term::Span>{
      term::Span("Selected: ", secondary()),
      term::Span(screen::text_width::truncate_with_ellipsis(label, inner.width > 10 ? inner.width - 10 : 0),
                 text_style())}));
  put(term::Line(""));
  // A header of 2 rows, the options in at least 4, then 2 rows of description just above the
  // footer.
  const std::size_t description_row = std::max<std::size_t>(6, body_rows > 2 ? body_rows - 2 : 0);
  for (std::size_t i = 0; i < s.options.size() && row < description_row; ++i) {
    const bool on = i == s.option_cursor;
    put(term::Line(term::Span((on ? "> " : "  ") + std::string(choice_label(s.options[i])),
                              on ? highlight() : text_style())));
  }
  if (s.option_cursor < s.options.size()) {
    const auto [conversation, code] = description(s, s.options[s.option_cursor]);
    // Jumps over the rows between the options and the description, which stay blank from the reset
    // at the top.
    row = description_row;
    put(conversation);
    put(code);
  }
  buf.set_line(inner.x, footer_y, key_hints({{"Enter", "apply"}, {"Esc", "back"}}), inner.width);
}

}  // namespace tavik::tui::input
