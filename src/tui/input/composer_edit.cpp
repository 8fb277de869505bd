#include "tui/input/composer_edit.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/text.hpp"
#include "promptinput/input_event.hpp"
#include "promptinput/paste_flow.hpp"
#include "promptinput/prompt_surface.hpp"
#include "tui/input/composer_rows.hpp"
#include "tui/input/key_map.hpp"

namespace tavik::tui::input {

namespace {

// A move that lands inside a chip (strictly after its start) snaps to the chip's start, or to its
// end when moving forward, so the cursor never splits a chip.
std::size_t snap_back(const std::string& text, std::size_t p) {
  for (const auto& [start, end] : promptinput::placeholder_spans(text)) {
    if (start < p && p <= end) return start;
  }
  return p;
}

std::size_t snap_forward(const std::string& text, std::size_t p) {
  for (const auto& [start, end] : promptinput::placeholder_spans(text)) {
    if (start < p && p < end) return end;
  }
  return p;
}

std::size_t line_start_of(const std::string& text, std::size_t p) {
  if (p == 0) return 0;
  const std::size_t nl = text.rfind('\n', p - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

// Same display column on the neighbouring logical line, for a composer never laid out.
std::size_t column_on_line(const std::string& text, std::size_t line_begin, std::size_t line_finish,
                           std::size_t column) {
  std::size_t sum = 0;
  for (std::size_t i = line_begin; i < line_finish;) {
    const text::DecodedScalar d = text::decode_at(text, i);
    sum += static_cast<std::size_t>(std::max(text::scalar_width(d.scalar), 0));
    if (sum > column) return i;
    i += d.length;
  }
  return line_finish;
}

}  // namespace

void set_cursor(ComposerState& c, std::size_t cursor) { c.cursor = normalized_cursor(c.text, cursor); }

void undo(ComposerState& c) {
  if (c.undo_stack.empty()) return;
  UndoEntry entry = std::move(c.undo_stack.back());
  c.undo_stack.pop_back();
  c.text = std::move(entry.text);
  set_cursor(c, entry.cursor);
}

void cursor_left(ComposerState& c) {
  const std::size_t cur = normalized_cursor(c.text, c.cursor);
  const std::size_t p = cur == 0 ? 0 : text::prev_char_boundary(c.text, cur);
  c.cursor = snap_back(c.text, p);
}

void cursor_right(ComposerState& c) {
  const std::size_t cur = normalized_cursor(c.text, c.cursor);
  const std::size_t p = cur >= c.text.size() ? c.text.size() : text::next_char_boundary(c.text, cur);
  c.cursor = snap_forward(c.text, p);
}

void line_start(ComposerState& c) {
  const std::size_t p = line_start_of(c.text, normalized_cursor(c.text, c.cursor));
  c.cursor = snap_back(c.text, p);
}

void line_end(ComposerState& c) {
  const std::size_t cur = normalized_cursor(c.text, c.cursor);
  const std::size_t nl = c.text.find('\n', cur);
  c.cursor = snap_forward(c.text, nl == std::string::npos ? c.text.size() : nl);
}

VerticalOutcome cursor_up(ComposerState& c, bool queued_text_present) {
  const std::size_t cur = normalized_cursor(c.text, c.cursor);
  if (c.width && *c.width > 0) {
    if (auto moved = cursor_up_row(c.text, cur, *c.width)) {
      c.cursor = *moved;
      return VerticalOutcome::Moved;
    }
  } else {
    const std::size_t begin = line_start_of(c.text, cur);
    if (begin > 0) {
      const std::size_t column = text::display_width(std::string_view(c.text).substr(begin, cur - begin));
      const std::size_t prev_end = begin - 1;
      c.cursor = column_on_line(c.text, line_start_of(c.text, prev_end), prev_end, column);
      return VerticalOutcome::Moved;
    }
  }
  // A queued prompt comes back only into a composer with nothing typed: taking it back puts its
  // text in the composer's place, and a draft replaced that way could never be had again. With a
  // draft, Up walks the history, which keeps the draft and gives it back at the end of the walk.
  const bool draft = !text::is_blank(c.text);
  return queued_text_present && !draft ? VerticalOutcome::RecallQueued : VerticalOutcome::HistoryPrevious;
}

VerticalOutcome cursor_down(ComposerState& c) {
  const std::size_t cur = normalized_cursor(c.text, c.cursor);
  if (c.width && *c.width > 0) {
    if (auto moved = cursor_down_row(c.text, cur, *c.width)) {
      c.cursor = *moved;
      return VerticalOutcome::Moved;
    }
  } else {
    const std::size_t nl = c.text.find('\n', cur);
    if (nl != std::string::npos) {
      const std::size_t begin = line_start_of(c.text, cur);
      const std::size_t column = text::display_width(std::string_view(c.text).substr(begin, cur - begin));
      const std::size_t next_end = std::min(c.text.find('\n', nl + 1), c.text.size());
      c.cursor = column_on_line(c.text, nl + 1, next_end, column);
      return VerticalOutcome::Moved;
    }
  }
  return c.text.empty() ? VerticalOutcome::FocusFooter : VerticalOutcome::HistoryNext;
}

bool apply_text_edit(ComposerState& c, const TextEdit& edit) {
  namespace ie = promptinput::input_event;
  const std::size_t before = normalized_cursor(edit.before_text, edit.before_cursor);
  // Backspace (or Delete) at the very start of the composer leaves shell input.
  ie::KeySnapshot key{.text = edit.before_text,
                      .cursor = before,
                      .help_shown = edit.snapshot.help_visible,
                      .composer_empty = edit.composer_empty};
  key.key = edit.backspace_key ? ie::EditKey::Backspace
            : edit.delete_key  ? ie::EditKey::Delete
            : edit.return_key  ? ie::EditKey::Enter
                               : ie::EditKey::None;
  const ie::KeyEffects key_fx = ie::key_effects(key);
  if (key_fx.switch_to_prompt) c.mode = kPromptMode;
  const bool close_help = key_fx.close_help && edit.snapshot.help_visible;
  const ie::TextChangeEffects fx = ie::text_change_effects({edit.after_text, edit.before_text, before});
  if (fx.mode == ie::ModeRequest::Bash) c.mode = kBashMode;
  if (fx.kind == ie::TextChangeKind::TextEdit && !fx.text) return close_help;  // a "!" typed at the start is the mode
  std::string text = edit.after_text;
  std::size_t cursor = edit.after_cursor;
  if (fx.kind == ie::TextChangeKind::Replace) {
    text = *fx.text;
    cursor = text.size();
  } else if (fx.kind == ie::TextChangeKind::TextEdit) {
    // Each tab before the cursor grew by three bytes.
    const std::string_view head = std::string_view(edit.after_text).substr(0, std::min(cursor, edit.after_text.size()));
    cursor += 3 * static_cast<std::size_t>(std::count(head.begin(), head.end(), '\t'));
    text = *fx.text;
  }
  if (text != c.text) {
    c.undo_stack.push_back(UndoEntry{edit.before_text, edit.before_cursor});
    c.text = std::move(text);
  }
  set_cursor(c, cursor);
  return close_help;
}

void paste_image(ComposerState& c, PastedImage image) {
  const std::uint32_t id = c.next_paste_id;
  // At the last number the count stops; a later paste shares it rather than wrapping to 0.
  if (c.next_paste_id != std::numeric_limits<std::uint32_t>::max()) ++c.next_paste_id;
  protocol::StoredPastedContent record =
      promptinput::image_paste_record(std::move(image.data), std::move(image.media_type), std::move(image.file_name), id);
  record.content_hash = std::move(image.content_hash);
  c.pasted_contents.push_back(std::move(record));
  c.undo_stack.push_back(UndoEntry{c.text, c.cursor});
  const TextAndCursor after = insert_at_cursor(c.text, c.cursor, promptinput::image_chip_label(id));
  c.text = after.text;
  c.cursor = after.cursor;
}

void paste_text(ComposerState& c, std::string_view raw) {
  promptinput::PasteResult r = promptinput::insert_text_paste(raw, c.text, c.pasted_contents,
                                                              normalized_cursor(c.text, c.cursor), c.next_paste_id);
  if (r.text != c.text) c.undo_stack.push_back(UndoEntry{c.text, c.cursor});
  c.text = std::move(r.text);
  c.cursor = r.cursor;
  c.next_paste_id = r.next_paste_id;
  if (r.switch_to_bash) c.mode = kBashMode;
}

}  // namespace tavik::tui::input
