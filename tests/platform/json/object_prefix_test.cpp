/*
 * Checks that an ObjectPrefix, fed the text of a JSON object in fragments, reports just the
 * members whose values are known to be finished. Text goes in through append, and verdict turns
 * the resulting state into one string, so a single comparison covers the members and both flags.
 * The first test reads each text whole, byte by byte and at each two-way cut; the second looks at
 * one growing object after each piece.
 */
#include "platform/json/object_prefix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::json {
namespace {

// One line per reading: the members as compact JSON, then "complete" or "failed" when either holds.
std::string verdict(const ObjectPrefix& p) {
  std::string out = dump(p.members());
  if (p.complete()) out += " complete";
  if (p.failed()) out += " failed";
  return out;
}

TEST(ObjectPrefix, KeepsTheMembersWhoseValuesAreComplete) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A number has no closing mark: after {"n":12 the next byte could make it 123, so the member
  // waits for a comma, a blank or a brace. A failure keeps the members finished before it.
  const std::vector<Case> cases = {
      {"nothing yet", "", "{}"},
      {"a write whose content still streams", R"({"file_path":"/src/a.cc","content":"int ma)",
       R"({"file_path":"/src/a.cc"})"},
      {"a command just closed", R"({"command":"ls -la")", R"({"command":"ls -la"})"},
      {"a key without its value", R"({"command":)", "{}"},
      {"a number may still grow", R"({"n":12)", "{}"},
      {"a number ended by a comma", R"({"n":12,)", R"({"n":12})"},
      {"a number ended by a blank", "{\"n\":12 ", R"({"n":12})"},
      {"a literal still arriving", R"({"a":tru)", "{}"},
      {"braces and quotes inside strings", R"({"a":{"b":"}]\""},"c":[1,)", R"({"a":{"b":"}]\""}})"},
      {"an escaped quote does not end a string", R"({"s":"a\"b)", "{}"},
      {"an escaped backslash does", R"({"s":"a\\","t)", R"({"s":"a\\"})"},
      {"escapes in a key", R"({"k\"ey":true})", R"({"k\"ey":true} complete)"},
      {"white space everywhere", " { \"a\" : [ 1 , 2 ] , \"b\" : null } ", R"({"a":[1,2],"b":null} complete)"},
      {"an empty object", "{}", "{} complete"},
      {"characters of several bytes", R"({"path":"ü/☃","x":"é)", R"({"path":"ü/☃"})"},
      {"a repeated key keeps its last value", R"({"a":1,"a":2})", R"({"a":2} complete)"},
      {"text after the close is not read", R"({"a":1}{"b":2})", R"({"a":1} complete)"},
      {"not an object", "[1,2]", "{} failed"},
      {"a missing comma keeps what came before", R"({"a":1 "b":2})", R"({"a":1} failed)"},
      {"a bad literal", R"({"a":nope,"b":1})", "{} failed"},
      {"a key that is no string", R"({1:2})", "{} failed"},
      {"a comma without a member", "{,", "{} failed"},
      {"a trailing comma", R"({"a":1,})", R"({"a":1} failed)"},
      {"a missing value", R"({"a":,)", "{} failed"},
      {"nesting past the limit", "{\"a\":" + std::string(200, '['), "{} failed"},
  };
  for (const auto& c : cases) {
    ObjectPrefix whole;
    whole.append(c.text);
    EXPECT_EQ(verdict(whole), c.expected) << c.name;

    // A fragment boundary anywhere, even inside an escape or a multi-byte character, reads alike.
    ObjectPrefix bytes;
    // ch is the loop's own copy and changes on the next turn, so this passes only if append keeps
    // no view of its argument. Bytes also keep coming after a failure or the closing brace and
    // must not alter the verdict.
    for (char ch : c.text) bytes.append(std::string_view(&ch, 1));
    EXPECT_EQ(verdict(bytes), c.expected) << c.name << " (byte by byte)";
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      ObjectPrefix two;
      two.append(std::string_view(c.text).substr(0, cut));
      two.append(std::string_view(c.text).substr(cut));
      EXPECT_EQ(verdict(two), c.expected) << c.name << " (cut at " << cut << ")";
    }
  }
}

TEST(ObjectPrefix, MembersGrowAsTheTextArrives) {
  ObjectPrefix p;
  std::vector<std::string> seen;
  // The pieces break inside a value, inside a key and before a comma. The 3 of the fourth piece
  // appears with the fifth, whose brace ends the number.
  for (std::string_view piece : {R"({"pattern":"TO)", R"(DO","pa)", R"(th":"src/ü")", ",\"n\":3", "}"}) {
    p.append(piece);
    seen.push_back(verdict(p));
  }
  // The extra parentheses keep the macro from splitting the list at its commas. Keys come out
  // sorted, so path precedes pattern although it arrived later.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "{}",
                      R"({"pattern":"TODO"})",
                      R"({"path":"src/ü","pattern":"TODO"})",
                      R"({"path":"src/ü","pattern":"TODO"})",
                      R"({"n":3,"path":"src/ü","pattern":"TODO"} complete)",
                  }));
}

}  // namespace
}  // namespace tavik::json
