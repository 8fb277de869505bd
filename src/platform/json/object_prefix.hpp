#pragma once
// A JSON object read while its text is still arriving, as a model streams a tool call's input in
// fragments:
//
//   json::ObjectPrefix input;
//   input.append(R"({"file_path":"/src/a.cc","content":"int ma)");
//   input.members();   // {"file_path": "/src/a.cc"}: the content is not complete yet
//
// so a caller can show what is already known (the file a write goes to, the command a shell call
// runs) long before the closing brace. Only members whose value is complete are kept; a value
// still arriving is never guessed at. A number counts as complete once a delimiter follows it,
// since "12" may yet become "123".
//
// Each byte is scanned once: appending a fragment costs its own length, not the length of the
// text so far, and each member is parsed once by the strict parser when it completes. Text that
// cannot be the start of a JSON object stops the reading for good (`failed`), keeping the members
// read before it. Nesting is limited as the strict parser limits it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::json {

class ObjectPrefix {
 public:
  void append(std::string_view fragment);

  // The complete members so far, as an object (empty until the first member completes). A key
  // given twice keeps its last value.
  const Value& members() const { return members_; }
  // The closing brace arrived.
  bool complete() const { return state_ == State::Done; }
  // The text is not the start of a JSON object.
  bool failed() const { return state_ == State::Failed; }

 private:
  enum class State {
    Open,          // before "{"
    KeyOrClose,    // after "{"
    Key,           // before a key that must come (after ",")
    InKey,         // inside a key's string
    Colon,         // after a key
    Value,         // after ":"
    InString,      // inside a string value
    InContainer,   // inside an object or array value
    InScalar,      // inside a number or a literal
    CommaOrClose,  // after a value
    Done,
    Failed,
  };

  void step(char c);
  void finish_member();

  State state_ = State::Open;
  Value members_ = Value::object();
  std::string key_;    // the key's literal, quotes included
  std::string value_;  // the value's text so far
  std::size_t depth_ = 0;
  bool in_string_ = false;  // inside a string nested in a container
  bool escaped_ = false;    // the previous byte of a string was an unescaped backslash
};

}  // namespace tavik::json
