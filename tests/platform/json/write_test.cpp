/*
 * Checks the JSON writer in two ways: exact text for chosen values, and random input written out
 * and read back through the parser. Numbers go through dump and byte strings through quote_to or
 * quote, and the result must match either a literal or what went in. The random generators have
 * fixed seeds, so a failing input comes up again on the next run.
 */
#include "platform/json/json.hpp"

#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavik::json {
namespace {

TEST(JsonWrite, DoublesAreShortestAndRoundTrip) {
  struct Case {
    double value;
    std::string text;
  };
  // The table pins where the notation changes: 1e15 is written out in full and 1e16 is not, 1e-5
  // is 0.00001 and 1e-6 is not. A whole double keeps its ".0", so 1.0 stays distinct from the
  // integer 1. JSON has no NaN or infinity, hence null.
  const std::vector<Case> cases = {
      {0.1, "0.1"},
      {1e300, "1e300"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e300, "1.5e300"},
      {-2.5, "-2.5"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {NAN, "null"},
      {INFINITY, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(Value(c.value)), c.text) << c.text;

  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Raw random bits reach subnormals and extreme exponents that a uniform range would hardly
    // ever give.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    auto back = parse(dump(Value(d)));
    ASSERT_TRUE(back.ok()) << dump(Value(d));
    const double e = back->get<double>();
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&d, &e, sizeof d), 0) << dump(Value(d));
  }
}

TEST(JsonWrite, InvalidUtf8IsReplacedNeverThrown) {
  Value v = Value::object();
  // The literal is split because a hex escape swallows the hex digits after it, and "b" is one.
  v["k\xFF"] = std::string(
      "a\xE2\x82"
      "b\xC0\xAF\x80");
  // The cut-off pair E2 82 becomes one U+FFFD (EF BF BD); C0, AF and 80 get one each. Keys are
  // repaired like values.
  EXPECT_EQ(dump(v),
            "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  EXPECT_EQ(quote(std::string("\x01\x1f\x7f\b\f\n\r\t\"\\/", 11)), "\"\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\\\"\\\\/\"");
}

// Whatever the bytes, the quoted text reads back as the text made valid, and appends to what the
// output already holds: escapes, bad sequences and long stretches of short pieces between breaks.
TEST(JsonWrite, QuotedBytesReadBackAsTheirValidText) {
  std::mt19937 random(7);
  const char pieces[][8] = {"a", "\n\n---\n\n", "\"", "\\", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x82", "\xFF", "\xF0\x9F\x98\x80", "ok"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Round 0 builds one very long text; the others use 0 to 63 pieces, so empty text can occur.
    const int count = round == 0 ? 20000 : static_cast<int>(random() % 64);
    for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    std::string out = "[1,";
    quote_to(out, text);
    out += "]";
    auto read = parse(out);
    ASSERT_TRUE(read.ok()) << out;
    EXPECT_EQ((*read)[1].get<std::string>(), text::to_valid_utf8(text));
    // Dropping three characters in front and one behind leaves just the quoted text: 3 + 1 = 4.
    EXPECT_EQ(out.substr(3, out.size() - 4), quote(text));
  }
}

TEST(JsonWrite, SortedValuesAndDeclaredOrderRecords) {
  Value sorted = Value::object();
  sorted["b"] = 1;
  sorted["a"] = 2;
  sorted["\xC3\xA9"] = 3;
  sorted["Z"] = 4;
  // Keys sort by byte value: Z is 5A, a is 61, and é starts with C3.
  EXPECT_EQ(dump(sorted), "{\"Z\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":3}");
  OrderedValue record;
  record["jobId"] = "j1";
  record["cwd"] = "/tmp";
  record["createdAtMs"] = 5;
  EXPECT_EQ(dump(record), R"({"jobId":"j1","cwd":"/tmp","createdAtMs":5})");
}

TEST(JsonWrite, PrettyUsesTwoSpaces) {
  auto v = parse(R"({"a":[1,{"b":[]}],"c":{},"d":"x"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(dump_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": \"x\"\n"
            "}");
  // Empty containers stay on one line, at the top level as well as nested.
  EXPECT_EQ(dump_pretty(Value::array()), "[]");
  EXPECT_EQ(dump_pretty(Value(1)), "1");
}

}  // namespace
}  // namespace tavik::json
