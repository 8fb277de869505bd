#pragma once
// Reading a few string members of a large object without building anything: a transcript line
// is an object of which loading a session needs four short strings, while the message it carries
// is most of its bytes. Building that message as a tree of values only to drop it cost most of a
// long session's load, and so did copying the four strings: they are handed out as the literals
// in the text, decoded only where they hold an escape.
//
// The whole text is still checked exactly as `parse` checks it (same limits, same errors with the
// same positions): a text this refuses, `parse` refuses, and the other way round.

#include <span>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::json {

// What an object holds under one key.
struct StringMember {
  enum class Kind : unsigned char {
    Absent,  // no such member, or null
    String,
    Other,  // a number, a boolean, an array or an object
  };
  Kind kind = Kind::Absent;
  std::string_view literal;  // a String: its literal in the text, quotation marks included
  bool escaped = false;      // whether the literal holds an escape; if not, its inner bytes are the value

  // A String's value (empty for the other kinds).
  std::string value() const;
  // A String's value when it holds no escape: a view of the text's own bytes.
  std::string_view plain() const { return literal.substr(1, literal.size() - 2); }
};

// Parses `text` as `parse` does, building no value. When it is an object, `out[k]` tells what its
// member keyed `keys[k]` holds (a key given twice: its last value); `out` must be as long as
// `keys` and start Absent. Gives whether the text is an object, or parse's error.
Result<bool> read_string_members(std::string_view text, std::span<const std::string_view> keys,
                                 std::span<StringMember> out);

// Told, during that same check, about the parts of the text it asks for: a reader that needs a
// few members deep inside each line as well (the calls of a transcript entry's message) reads
// them in the one pass that checks the line, instead of walking its bytes again.
//
// member(key) is asked for each member of the top-level object that is none of `keys` (the key
// decoded), and item() for each item of an array it observes; true observes that value: of an
// object or an array, its members or items are asked about in turn, and once the value is read,
// value() gives its text (quotation marks included; `escaped`: a string that holds an escape).
// Every call between a true answer and its value() is about what lies inside that value. What it
// is told of a text the check refuses is to be dropped.
class ValueObserver {
 public:
  virtual bool member(std::string_view key) = 0;
  virtual bool item() = 0;
  virtual void value(std::string_view literal, bool escaped) = 0;

 protected:
  ~ValueObserver() = default;
};
Result<bool> read_string_members(std::string_view text, std::span<const std::string_view> keys,
                                 std::span<StringMember> out, ValueObserver& observer);

// The shape of a large value without its texts: a reader that needs which members and blocks a
// message has, and their short names and ids, but not the prose inside them, has the rule leave
// the prose out instead of building it.
//
//   auto shape = parse_pruned(line, [](std::string_view key, std::size_t depth) {
//     return key == "text" ? MemberUse::Blank : MemberUse::Keep;
//   });
//   // {"type":"text","text":"long prose"} reads as {"type":"text","text":"_"}
enum class MemberUse : unsigned char {
  Keep,   // built as parse builds it
  Blank,  // a string reads as "" when it is empty and as "_" otherwise; another value is kept
  Drop,   // left out of its object
};
// `depth` is the nesting level of the object the member belongs to: 1 for the members of the
// top-level value, 2 for those of an object inside it, and so on.
using MemberRule = MemberUse (*)(std::string_view key, std::size_t depth);

// Parses `text` as `parse` does (what one refuses the other refuses, with the same error) and
// builds what `rule` keeps of every object member. A key given twice keeps its last value, also
// when the rule drops one of them.
Result<Value> parse_pruned(std::string_view text, MemberRule rule);
// The same for text that `parse` or read_string_members accepted before (a stored transcript
// line): the strings the rule blanks or drops are skipped to their closing quotation mark
// without checking their bytes again, which is most of the time a parse of prose takes. Text
// never checked may read as something `parse` would refuse.
Result<Value> parse_pruned_checked(std::string_view text, MemberRule rule);

}  // namespace tavik::json
