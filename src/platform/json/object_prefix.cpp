/*
 * Finds where each key and value of the outer object ends with a state machine fed one byte at a
 * time, and leaves the grammar inside them to parse. Raw literals gather in key_ and value_ until
 * finish_member turns them into a member. All progress lives in the fields, so a fragment may
 * break anywhere, even between a backslash and the character it escapes.
 */
#include "platform/json/object_prefix.hpp"

namespace tavik::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void ObjectPrefix::append(std::string_view fragment) {
  for (char c : fragment) {
    // Bytes after the closing brace are ignored, so they cannot turn Done into Failed.
    if (state_ == State::Done || state_ == State::Failed) return;
    step(c);
  }
}

void ObjectPrefix::step(char c) {
  switch (state_) {
    case State::Open:
      if (is_space(c)) return;
      state_ = c == '{' ? State::KeyOrClose : State::Failed;
      return;
    case State::KeyOrClose:
    case State::Key:
      if (is_space(c)) return;
      // After a comma the state is Key, so {"a":1,} fails here.
      if (c == '}' && state_ == State::KeyOrClose) {
        state_ = State::Done;
      } else if (c == '"') {
        key_.assign(1, c);
        escaped_ = false;
        state_ = State::InKey;
      } else {
        state_ = State::Failed;
      }
      return;
    case State::InKey:
      key_ += c;
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        state_ = State::Colon;
      return;
    case State::Colon:
      if (is_space(c)) return;
      state_ = c == ':' ? State::Value : State::Failed;
      return;
    case State::Value:
      if (is_space(c)) return;
      if (c == ',' || c == '}' || c == ']' || c == ':') {
        state_ = State::Failed;
        return;
      }
      value_.assign(1, c);
      escaped_ = false;
      in_string_ = false;
      if (c == '"') {
        state_ = State::InString;
      } else if (c == '{' || c == '[') {
        depth_ = 1;
        state_ = State::InContainer;
      } else {
        state_ = State::InScalar;
      }
      return;
    case State::InString:
      value_ += c;
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        finish_member();
      return;
    case State::InContainer:
      value_ += c;
      // Brackets inside a nested string must not change the depth, as in {"a":["]"]}.
      if (in_string_) {
        if (escaped_)
          escaped_ = false;
        else if (c == '\\')
          escaped_ = true;
        else if (c == '"')
          in_string_ = false;
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        // The outer object is one level; the strict parser refuses the level past the limit.
        if (++depth_ + 1 >= kMaxDepth) state_ = State::Failed;
      } else if (c == '}' || c == ']') {
        // Bracket kinds are not matched here: [} also reaches zero, and parse then refuses it.
        if (--depth_ == 0) finish_member();
      }
      return;
    case State::InScalar:
      if (is_space(c) || c == ',' || c == '}') {
        finish_member();
        // The delimiter belongs to the outer object, so it is stepped again: in {"a":12} the brace
        // first ends 12, then closes the object.
        if (state_ == State::CommaOrClose) step(c);
        return;
      }
      value_ += c;
      return;
    case State::CommaOrClose:
      if (is_space(c)) return;
      if (c == ',')
        state_ = State::Key;
      else
        state_ = c == '}' ? State::Done : State::Failed;
      return;
    case State::Done:
    case State::Failed:
      return;
  }
}

void ObjectPrefix::finish_member() {
  auto key = parse(key_);
  auto value = parse(value_);
  if (!key.ok() || !value.ok() || !key.value().is_string()) {
    state_ = State::Failed;
    return;
  }
  members_[key.value().get<std::string>()] = std::move(value.value());
  key_.clear();
  value_.clear();
  state_ = State::CommaOrClose;
}

}  // namespace tavik::json
