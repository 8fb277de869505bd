#pragma once
// A one-line text input with a cursor: the provider form's fields and the sign-in's paste field.
// The cursor is a byte offset always on a character boundary. Pasted text arrives as typed
// characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "term/input_event.hpp"
#include "term/text.hpp"

namespace tavik::tui::onboarding {

struct TextField {
  std::string text;
  std::size_t cursor = 0;

  void move_left();
  void move_right();
  void home() { cursor = 0; }
  void end() { cursor = text.size(); }
  void insert_char(char32_t c);
  void delete_backward();
  void delete_forward();
  void clear();
  void set(std::string value);
};

// Applies an editing key (Backspace, Delete, Left, Right, Home, End, Ctrl+U, a character typed
// without Ctrl, Alt or Super); false when the key is not one the field takes, and for a
// character with Ctrl, Alt or Super other than Ctrl+U, which the field ignores.
bool apply_field_key(TextField& field, const term::KeyEvent& key);

// A paste as the characters it types into the focused field (control characters dropped), so
// that a pasted API key reaches the field instead of being lost without a sign.
std::vector<term::KeyEvent> paste_keys(std::string_view pasted);

// The field's value as spans: a reversed cursor cell when focused; "(placeholder)" when empty.
// `masked` draws each character as a bullet, keeping the cursor where it is.
void push_field_spans(term::Line& line, const TextField& field, bool focused, std::string_view placeholder,
                      const term::Style& value, const term::Style& muted, const term::Style& highlight,
                      bool masked = false);

}  // namespace tavik::tui::onboarding
