#include "tui/onboarding/text_field.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::onboarding {

std::vector<term::KeyEvent> paste_keys(std::string_view pasted) {
  std::vector<term::KeyEvent> keys;
  for (std::size_t i = 0; i < pasted.size(); i = text::next_char_boundary(pasted, i)) {
    const char32_t c = text::decode_at(pasted, i).scalar;
    if (c >= 0x20 && c != 0x7f) keys.push_back(term::KeyEvent::character(c));
  }
  return keys;
}

void TextField::move_left() {
  if (cursor > 0) cursor = text::prev_char_boundary(text, cursor);
}

void TextField::move_right() { cursor = cursor < text.size() ? text::next_char_boundary(text, cursor) : text.size(); }

void TextField::insert_char(char32_t c) {
  std::string piece;
  text::append_utf8(piece, c);
  text.insert(cursor, piece);
  cursor += piece.size();
}

void TextField::delete_backward() {
  if (cursor == 0) return;
  const std::size_t start = text::prev_char_boundary(text, cursor);
  text.erase(start, cursor - start);
  cursor = start;
}

void TextField::delete_forward() {
  if (cursor >= text.size()) return;
  text.erase(cursor, text::next_char_boundary(text, cursor) - cursor);
}

void TextField::clear() {
  text.clear();
  cursor = 0;
}

void TextField::set(std::string value) {
  text = std::move(value);
  cursor = text.size();
}

bool apply_field_key(TextField& f, const term::KeyEvent& key) {
  switch (key.code) {
    case term::KeyCode::Backspace:
      f.delete_backward();
      return true;
    case term::KeyCode::Delete:
      f.delete_forward();
      return true;
    case term::KeyCode::Left:
      f.move_left();
      return true;
    case term::KeyCode::Right:
      f.move_right();
      return true;
    case term::KeyCode::Home:
      f.home();
      return true;
    case term::KeyCode::End:
      f.end();
      return true;
    case term::KeyCode::Char:
      if (key.has(term::mods::kControl) && key.ch == U'u') {
        f.clear();
        return true;
      }
      // Ignored, and so no edit: an owner that clears its message or its preset on an edit must
      // not do so for a key that changed nothing.
      if (key.has(term::mods::kControl) || key.has(term::mods::kAlt) || key.has(term::mods::kSuper)) return false;
      f.insert_char(key.ch);
      return true;
    default:
      return false;
  }
}

void push_field_spans(term::Line& line, const TextField& f, bool focused, std::string_view placeholder,
                      const term::Style& value, const term::Style& muted, const term::Style& highlight, bool masked) {
  const term::Style cursor_style = highlight.reversed();
  const std::string paren = "(" + std::string(placeholder) + ")";
  auto shown = [&](std::string_view part) {
    if (!masked) return std::string(part);
    std::string bullets;
    for (std::size_t i = 0; i < text::scalar_count(part); ++i) bullets += "•";
    return bullets;
  };
  if (f.text.empty()) {
    if (focused) {
      line.push(term::Span(" ", cursor_style));
      line.push(term::Span(" " + paren, muted));
    } else {
      line.push(term::Span(paren, muted));
    }
    return;
  }
  if (!focused) {
    line.push(term::Span(shown(f.text), value));
    return;
  }
  const std::size_t c = text::floor_char_boundary(f.text, std::min(f.cursor, f.text.size()));
  line.push(term::Span(shown(std::string_view(f.text).substr(0, c)), value));
  if (c < f.text.size()) {
    const std::size_t next = text::next_char_boundary(f.text, c);
    line.push(term::Span(shown(std::string_view(f.text).substr(c, next - c)), cursor_style));
    line.push(term::Span(shown(std::string_view(f.text).substr(next)), value));
  } else {
    line.push(term::Span(" ", cursor_style));
  }
}

}  // namespace tavik::tui::onboarding
