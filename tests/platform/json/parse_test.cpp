/*
 * Pins down what the JSON parser accepts, what it builds and the exact message and position it
 * gives for a fault. Most tests go through parse, with parse_error folding success and failure
 * into one string that tables can compare; parse_document is used where byte positions and key
 * order matter. Two tests slide special bytes through string literals of many lengths, because the
 * string scan works in steps of several bytes and a mistake would show only at certain offsets.
 * The last test covers strict_equal, which compares parsed values by number kind as well as by
 * amount.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavik::json {
namespace {


// Success becomes a marker that no error message equals, so a text that parses against expectation
// shows up as an ordinary mismatch in the table tests.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? std::string("<parsed>") : r.error().message();
}

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[123456789e301]", "number out of range at line 1 column 14"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[\n1,\n2\n}", "expected `,` or `]` at line 4 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// A byte-order mark is the text's start (editors save one); only there: anywhere else it is a
// character that no JSON value begins with. Positions keep counting every byte of the file.
TEST(JsonParse, AByteOrderMarkAtTheStartIsReadAsTheTextsStart) {
  // The mark is three bytes long, which is why the positions below are shifted by 3: the stray
  // brace of {"a":1,} is byte 8 of the object and column 11 of the text.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"before an object", bom + "{\"a\":1}", ""},
      {"before white space", bom + "\n  [1]", ""},
      {"alone", bom, "EOF while parsing a value at line 1 column 3"},
      {"twice", bom + bom + "{}", "expected value at line 1 column 4"},
      {"after white space", " " + bom + "{}", "expected value at line 1 column 2"},
      {"damage after it keeps the file's column", bom + "{\"a\":1,}", "trailing comma at line 1 column 11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error.empty() ? "<parsed>" : c.error) << c.name;
    // Both entry points must agree on the mark, so each row also goes through parse_document.
    auto doc = parse_document(c.text);
    EXPECT_EQ(doc.ok(), c.error.empty()) << c.name;
  }
  auto doc = parse_document(bom + "{\"a\":1}");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root()["a"], 1);
  // Offsets start at 0 and count the mark too, so the root begins at 3 and can be used to slice
  // the original text.
  EXPECT_EQ(doc->positions().find(&doc->root())->begin, 3u);
}

// 127 open containers are accepted and the 128th is refused at its opening byte. The closing
// brackets therefore play no part in the error, and the unclosed texts below fail with the same
// message.
TEST(JsonParse, NestingIsLimitedWithoutRecursingIntoHostileInput) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).ok());
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column 128");
  // Far deeper input is refused the same way, not by exhausting the stack.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  // Objects count towards the same limit as arrays. Each level adds the five bytes of {"a": so the
  // 128th brace is byte 127 * 5 + 1 = 636.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

// Non-negative integers are held as unsigned, negative ones as signed, and an integer too large
// for 64 bits becomes a double: 18446744073709551615 is 2^64 - 1 and still exact, one more is a
// float. A fraction makes a double even when it is zero, as in 1.0.
TEST(JsonParse, NumbersKeepTheirKind) {
  auto v = parse(
      R"([0, 18446744073709551615, 18446744073709551616, -9223372036854775808, -1, 1.0, -0, 1e-400, 2.5e3, -0.0000001e-400])");
  ASSERT_TRUE(v.ok()) << v.error().message();
  const Value& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  // Both halves are needed, since being an integer alone does not tell a signed value from an
  // unsigned one.
  EXPECT_TRUE(a[4].is_number_integer() && !a[4].is_number_unsigned());
  EXPECT_TRUE(a[5].is_number_float());
  // An integer has no negative zero, so -0 is kept as a double, where the sign bit survives.
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(std::signbit(a[6].get<double>()));
  EXPECT_EQ(a[7].get<double>(), 0.0);
  EXPECT_EQ(a[8].get<double>(), 2500.0);
  // Underflow gives zero rather than an error and keeps the sign. Comparing with 0.0 alone would
  // not show that, because -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(a[9].get<double>()) && a[9].get<double>() == 0.0);
  // Overflow is an error while underflow is not. The leading zeros do not rescue the number, and
  // the fault is again placed on the tenth digit of the exponent: 7 bytes of mantissa, the e and
  // ten nines make column 18.
  EXPECT_EQ(parse_error("0.00001e999999999999"), "number out of range at line 1 column 18");
  EXPECT_EQ(parse("123e-999999999999")->get<double>(), 0.0);
}

TEST(JsonParse, StringsAndKeys) {
  auto v = parse(R"({"b": "\ud83d\ude00 \u00e9 \n\t\"\\\/", "a": 1, "a": 2, "z": {"k": null}})");
  ASSERT_TRUE(v.ok()) << v.error().message();
  // The pair d83d de00 joins into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600,
  // written as four bytes of UTF-8.
  EXPECT_EQ((*v)["b"], "\xF0\x9F\x98\x80 \xC3\xA9 \n\t\"\\/");
  EXPECT_EQ((*v)["a"], 2);  // the last of two equal keys
  // Writing is not the reverse of reading byte for byte: keys come out sorted, letters outside
  // ASCII stay as they are and the slash loses its backslash.
  EXPECT_EQ(dump(*v), R"({"a":2,"b":"😀 é \n\t\"\\/","z":{"k":null}})");
}

TEST(JsonParse, StringsReadTheSameWhereverTheirSpecialBytesFall) {
  // The scan skips eight plain bytes at a time and then jumps to the first that needs a look:
  // an escape, a letter outside ASCII or a bad byte at every offset of such a stretch.
  for (std::size_t k = 0; k < 18; ++k) {
    const std::string before(k, 'a');
    const std::string after(9, 'b');
    EXPECT_EQ(*parse("\"" + before + "\\n" + after + "\""), before + "\n" + after) << k;
    EXPECT_EQ(*parse("\"" + before + "\\\"" + after + "\""), before + "\"" + after) << k;
    EXPECT_EQ(*parse("\"" + before + "caf\xC3\xA9" + after + "\""), before + "caf\xC3\xA9" + after) << k;
    // Two strings side by side show that a step of several bytes does not run past the first
    // closing mark into the next string.
    EXPECT_EQ(*parse("[\"" + before + "\"," + "\"" + after + "\"]"), Value::array({before, after})) << k;
    // The opening mark is column 1 and the k letters follow, so the byte after them is column k +
    // 2.
    const std::string column = std::to_string(k + 2);
    EXPECT_EQ(parse_error("\"" + before + "\x01" + after + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column)
        << k;
    // Bad UTF-8 is reported at the closing mark, not at the bad byte: 1 mark, k letters, the byte,
    // 9 letters and the closing mark give k + 12.
    EXPECT_EQ(parse_error("\"" + before + "\xFF" + after + "\""),
              "invalid unicode code point at line 1 column " + std::to_string(k + 12))
        << k;
  }
}

// The text copied into a heap block of exactly its size, so that a read past its end is caught
// by the address checks of the test build.
Result<Value> parse_exact(const std::string& text) {
  // The block has no terminating zero and is freed on return, so parse may neither rely on one nor
  // hand back a value that still points into the text.
  const std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  return parse(std::string_view(block.get(), text.size()));
}

TEST(JsonParse, EachByteThatNeedsALookIsFoundWhereverItFallsInAStepAndAtTheEnd) {
  // The scan takes sixteen, then eight, then single bytes: each row's bytes are put at every
  // offset of two long steps, with every length of plain text after them, so that they fall at
  // each place of each step and the closing mark lies at the text's very end.
  enum class Outcome { Value, Control, BadEscape, BadUtf8 };
  struct Row {
    const char* name;
    // A std::string holds a zero byte when built with a length, as the nul row does; a plain
    // literal would end there.
    std::string bytes;    // inside the string literal
    std::string decoded;  // for Outcome::Value
    Outcome outcome;
    // Counted from 0 within bytes. For a bad escape it is the byte after the backslash, hence 1
    // for \q.
    std::size_t fault = 0;  // for Control and BadEscape: the faulty byte's place in `bytes`
  };
  // The last two rows settle which fault wins: the scan meets control characters and bad escapes
  // as it goes, while UTF-8 is judged once the string closes, so the later fault is the one
  // reported. The literal with the cut lead byte is split in two because its letter a would
  // otherwise be read as part of the hex escape.
  const Row rows[] = {
      {"line feed escape", "\\n", "\n", Outcome::Value},
      {"quotation mark escape", "\\\"", "\"", Outcome::Value},
      {"reverse solidus escape", "\\\\", "\\", Outcome::Value},
      {"two escapes in a row", "\\t\\/", "\t/", Outcome::Value},
      {"unicode escape", "\\u00e9", "\xC3\xA9", Outcome::Value},
      {"surrogate pair escape", "\\ud83d\\ude00", "\xF0\x9F\x98\x80", Outcome::Value},
      {"two-byte letter", "\xC3\xA9", "\xC3\xA9", Outcome::Value},
      {"three-byte letter", "\xE4\xB8\xAD", "\xE4\xB8\xAD", Outcome::Value},
      {"four-byte letter", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", Outcome::Value},
      {"delete is plain", "\x7F", "\x7F", Outcome::Value},
      {"space is plain", " ", " ", Outcome::Value},
      {"control character", "\x01", "", Outcome::Control, 0},
      {"tab unescaped", "\t", "", Outcome::Control, 0},
      {"nul", std::string(1, '\0'), "", Outcome::Control, 0},
      {"control after a letter", "\xC3\xA9\x1F", "", Outcome::Control, 2},
      {"bad escape", "\\q", "", Outcome::BadEscape, 1},
      {"escape of a byte outside ASCII", "\\\xC3\xA9", "", Outcome::BadEscape, 1},
      {"stray continuation byte", "\x80", "", Outcome::BadUtf8},
      {"byte never in UTF-8", "\xFF", "", Outcome::BadUtf8},
      {"lead byte cut by a plain one",
       "\xE4\xB8"
       "a",
       "", Outcome::BadUtf8},
      {"overlong form", "\xC0\xAF", "", Outcome::BadUtf8},
      {"surrogate bytes", "\xED\xA0\x80", "", Outcome::BadUtf8},
      {"above the last code point", "\xF4\x90\x80\x80", "", Outcome::BadUtf8},
      {"bad byte before a control character", "\xFF\x01", "", Outcome::Control, 1},
      {"bad byte before a bad escape", "\xFF\\x", "", Outcome::BadEscape, 2},
  };
  for (const Row& row : rows) {
    // 34 offsets cover two steps of sixteen and two bytes more; with 18 lengths after them each
    // row makes 612 texts, each parsed both whole and cut.
    for (std::size_t before = 0; before < 34; ++before) {
      for (std::size_t after = 0; after < 18; ++after) {
        const std::string text = "\"" + std::string(before, 'a') + row.bytes + std::string(after, 'b') + "\"";
        const auto got = parse_exact(text);
        const std::string where = std::string(row.name) + " at " + std::to_string(before) + "+" + std::to_string(after);
        switch (row.outcome) {
          case Outcome::Value:
            ASSERT_TRUE(got.ok()) << where << ": " << got.error().message();
            EXPECT_EQ(*got, std::string(before, 'a') + row.decoded + std::string(after, 'b')) << where;
            break;
          case Outcome::Control:
            ASSERT_FALSE(got.ok()) << where;
            // The 2 stands for the opening mark and for columns starting at 1. For a control byte
            // after a two-byte letter, with nothing before, 0 + 2 + 2 = 4: mark, two bytes of the
            // letter, then the fault.
            EXPECT_EQ(got.error().message(),
                      "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                          std::to_string(before + row.fault + 2))
                << where;
            break;
          case Outcome::BadEscape:
            ASSERT_FALSE(got.ok()) << where;
            EXPECT_EQ(got.error().message(),
                      "invalid escape at line 1 column " + std::to_string(before + row.fault + 2))
                << where;
            break;
          case Outcome::BadUtf8:
            ASSERT_FALSE(got.ok()) << where;
            // The whole text is one string literal, so its size is the column of the closing mark.
            EXPECT_EQ(got.error().message(),
                      "invalid unicode code point at line 1 column " + std::to_string(text.size()))
                << where;
            break;
        }
        // Cut before its closing mark, the string ends the text: the first fault inside still
        // wins, and a string that had none is unfinished.
        const auto cut = parse_exact(text.substr(0, text.size() - 1));
        ASSERT_FALSE(cut.ok()) << where;
        // A string that never closes never reaches the UTF-8 check, so the bad-byte rows end like
        // the valid ones, with the end of the text as their fault.
        if (row.outcome == Outcome::Value || row.outcome == Outcome::BadUtf8) {
          EXPECT_EQ(cut.error().message(),
                    "EOF while parsing a string at line 1 column " + std::to_string(text.size() - 1))
              << where;
        } else {
          EXPECT_EQ(cut.error().message(), got.error().message()) << where;
        }
      }
    }
  }
}

TEST(JsonParse, DocumentRecordsPositionsAndKeyOrder) {
  const std::string text = "{\"b\": [1, {\"x\": true}], \"a\": 2, \"b\": 3}";
  auto doc = parse_document(text);
  ASSERT_TRUE(doc.ok());
  // Positions are looked up by a node's address in the document's own tree, so this must be a
  // reference; a copy of the root would have another address.
  const Value& root = doc->root();
  const NodePosition* top = doc->positions().find(&root);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->begin, 0u);
  EXPECT_EQ(top->end, text.size());
  // keys lists each key as written, repeats included: three entries here, although the object
  // itself ends up with the two members a and b.
  ASSERT_EQ(top->keys.size(), 3u);
  EXPECT_EQ(top->keys[0].key, "b");
  EXPECT_EQ(top->keys[1].key, "a");
  EXPECT_EQ(top->keys[2].key, "b");
  const NodePosition* a = doc->positions().find(&root["a"]);
  ASSERT_NE(a, nullptr);
  // begin is inclusive and end exclusive, so their difference is the length of the value's text.
  EXPECT_EQ(text.substr(a->begin, a->end - a->begin), "2");
}

TEST(JsonValue, StrictEqualityKeepsIntegersAndDoublesApart) {
  EXPECT_FALSE(strict_equal(*parse("1"), *parse("1.0")));
  EXPECT_TRUE(Value(1) == Value(1.0));  // why strict_equal exists
  // Signed and unsigned storage does not count as a difference as long as the amount is the same.
  EXPECT_TRUE(strict_equal(Value(1), Value(1u)));
  // Both numbers have the same 64 bits, so comparing them after a cast would wrongly call them
  // equal.
  EXPECT_FALSE(strict_equal(Value(-1), Value(18446744073709551615ULL)));
  EXPECT_TRUE(strict_equal(*parse(R"({"a":[1,2.5,{"b":null}]})"), *parse(R"({"a":[1,2.5,{"b":null}]})")));
  // The rule also holds inside containers: the one pair that differs is 2 against 2.0, two levels
  // down.
  EXPECT_FALSE(strict_equal(*parse(R"({"a":[1,2]})"), *parse(R"({"a":[1,2.0]})")));
  EXPECT_FALSE(strict_equal(*parse(R"({"a":1})"), *parse(R"({"b":1})")));
}

}  // namespace
}  // namespace tavik::json
