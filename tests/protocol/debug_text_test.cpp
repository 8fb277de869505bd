/*
 * Fixes the exact debug text of strings, paths, numbers, containers, JSON values and records.
 * Containers format their elements by the same rules, so a string inside a list, an optional or a
 * record is quoted and escaped as it would be alone. Records and variants are built by helpers
 * that append to a caller's string and are closed by a finish call. Escaping keeps line breaks and
 * invalid bytes out of the result, so a value fits on one line of a message.
 */
#include "protocol/debug_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/agent_file_errors.hpp"
#include "protocol/plan_coverage.hpp"

// A record of another component: its debug text is found through the argument's namespace,
// also inside lists and optional values.
namespace elsewhere {
struct Attachment {
  std::string mime_type;
  std::optional<std::uint64_t> size;
  bool is_meta = false;
};
// Has to stay in the namespace of its argument type, since argument-dependent lookup is what lets
// the formatter find it. Fields appear in the order of the calls, and finish comes last to
// complete the text.
inline void debug_text(std::string& out, const Attachment& a) {
  tavik::protocol::DebugStruct(out, "Attachment")
      .field("mime_type", a.mime_type)
      .field("size", a.size)
      .field("is_meta", a.is_meta)
      .finish();
}
}  // namespace elsewhere

namespace tavik::protocol {
namespace {

TEST(DebugText, TextEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\me", R"("C:\\Users\\me")"},
      {"it's", R"("it's")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x1b[0m\x7f", R"("\u{1}\u{1b}[0m\u{7f}")"},
      // Printable non-ASCII stays as it is.
      {"héllo 中文 🎉 👍🏽", "\"héllo 中文 🎉 👍🏽\""},
      // Combining marks would merge with what precedes them.
      {"e\u0301", R"("e\u{301}")"},
      {"\u0301start", R"("\u{301}start")"},
      // Separators other than the space, format and private-use characters, unassigned points.
      {"a\u00a0b\u2028c\u2029", R"("a\u{a0}b\u{2028}c\u{2029}")"},
      {"soft\u00adhyphen zw\u200dj bom\ufeff", R"("soft\u{ad}hyphen zw\u{200d}j bom\u{feff}")"},
      {"\ue000\U0010ffff\u0378", R"("\u{e000}\u{10ffff}\u{378}")"},
      // Bytes that are not UTF-8: a stray byte, a cut sequence, an encoded surrogate, an
      // overlong form; valid text around them is kept.
      {"a\xff"
       "b",
       R"("a\xFFb")"},
      {"\xe2\x82", R"("\xE2\x82")"},
      {"\xe2\x82"
       "\xac",
       "\"€\""},
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},
      {"\xc0\xaf", R"("\xC0\xAF")"},
      {"\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_debug_text(c.in), c.out) << ::testing::PrintToString(c.in);
    // The same through string_view.
    EXPECT_EQ(to_debug_text(std::string_view(c.in)), c.out);
  }
  // A character array is treated as text; it is neither shown as a pointer nor turned into a bool.
  EXPECT_EQ(to_debug_text("literal"), R"("literal")");
}

TEST(DebugText, NeverHoldsALineBreakOrInvalidUtf8) {
  std::string all;
  // In ascending order no lead byte is followed by a continuation byte, so no valid multi-byte
  // character arises and every byte from 0x80 up must be escaped.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = to_debug_text(all);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);  // ASCII escapes throughout
}

TEST(DebugText, PathsAreQuotedTexts) {
  EXPECT_EQ(to_debug_text(std::filesystem::path("C:\\Users\\me\\.tavik\\settings.json")),
            R"("C:\\Users\\me\\.tavik\\settings.json")");
  EXPECT_EQ("failed to read settings at " + to_debug_text(std::filesystem::path("/home/a b/.tavik/settings.json")),
            R"(failed to read settings at "/home/a b/.tavik/settings.json")");
  // A path may hold a line feed or bytes that are not UTF-8; both are escaped as in any other
  // string.
  EXPECT_EQ(to_debug_text(std::filesystem::path("/tmp/new\nline/\xff.json")), R"("/tmp/new\nline/\xFF.json")");

  // Windows paths are UTF-16 and may hold a lone surrogate.
  EXPECT_EQ(to_debug_text(std::u16string_view(u"C:\\Users\\\u00e9\U0001F389\\x.json")),
            "\"C:\\\\Users\\\\é🎉\\\\x.json\"");
  // Three unpaired surrogates: a high one before a letter, a low one with no high before it, and a
  // high one before a tab. The tab must still get its own escape and not be consumed as the second
  // half of a pair. The closing 0 ends the view.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC01, 0xD83C, u'\t', 0};
  EXPECT_EQ(to_debug_text(std::u16string_view(lone)), R"("a\u{d800}b\u{dc01}\u{d83c}\t")");
}

TEST(DebugText, Numbers) {
  EXPECT_EQ(to_debug_text(true), "true");
  EXPECT_EQ(to_debug_text(false), "false");
  EXPECT_EQ(to_debug_text(0), "0");
  EXPECT_EQ(to_debug_text(-42), "-42");
  EXPECT_EQ(to_debug_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_debug_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // An 8-bit integer is printed as a number, not as the character with that code.
  EXPECT_EQ(to_debug_text(std::uint8_t{200}), "200");

  struct Case {
    double in;
    const char* out;
  };
  // Whole values keep a ".0" so that they differ from integers, and negative zero keeps its sign.
  // The exponent form begins between 1e15 and 1e16 for large values and somewhere below 0.0001 for
  // small ones.
  for (const Case& c : std::vector<Case>{{1.0, "1.0"},
                                         {0.1, "0.1"},
                                         {-2.5, "-2.5"},
                                         {-0.0, "-0.0"},
                                         {1e15, "1000000000000000.0"},
                                         {1e16, "1e16"},
                                         {1.5e-7, "1.5e-7"},
                                         {0.0001, "0.0001"},
                                         {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                         {-std::numeric_limits<double>::infinity(), "-inf"}}) {
    EXPECT_EQ(to_debug_text(c.in), c.out);
  }
}

TEST(DebugText, OptionalsListsAndMaps) {
  EXPECT_EQ(to_debug_text(std::optional<std::string>()), "None");
  EXPECT_EQ(to_debug_text(std::optional<std::string>("x")), R"(Some("x"))");
  // The outer optional holds a value, which is itself an empty optional, so the two levels remain
  // distinguishable.
  EXPECT_EQ(to_debug_text(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");
  EXPECT_EQ(to_debug_text(std::vector<int>{}), "[]");
  EXPECT_EQ(to_debug_text(std::vector<std::string>{"a", "b\"c"}), R"(["a", "b\"c"])");
  EXPECT_EQ(to_debug_text(std::vector<std::vector<int>>{{1, 2}, {}}), "[[1, 2], []]");
  EXPECT_EQ(to_debug_text(std::optional<std::vector<std::optional<int>>>(std::vector<std::optional<int>>{1, {}})),
            "Some([Some(1), None])");
  // The order is that of the map's sorted keys, not of insertion.
  EXPECT_EQ(to_debug_text(std::map<std::string, int>{{"b", 2}, {"a", 1}}), R"({"a": 1, "b": 2})");
}

TEST(DebugText, JsonValues) {
  // This JSON type sorts its keys, so "a" comes first in the expected text although "b" is parsed
  // first. The ordered type further down keeps z before a.
  const auto value = nlohmann::json::parse(R"({"b":[1,-2,2.5,1e300,true,null],"a":"x\ny","c":{}})");
  EXPECT_EQ(to_debug_text(value),
            R"(Object {"a": String("x\ny"), "b": Array [Number(1), Number(-2), Number(2.5), Number(1e300), )"
            R"(Bool(true), Null], "c": Object {}})");
  // Keys in the value's own order; inside records like any field.
  const auto ordered = nlohmann::ordered_json::parse(R"({"z":1.0,"a":[]})");
  std::string out;
  DebugStruct(out, "UserImageBlock").field("source", ordered).finish();
  // The number was parsed from 1.0 and stays a floating-point value, so it prints as Number(1.0),
  // where the integer 1 above gives Number(1).
  EXPECT_EQ(out, R"(UserImageBlock { source: Object {"z": Number(1.0), "a": Array []} })");
}

TEST(DebugText, RecordsAndVariants) {
  const elsewhere::Attachment a{"image/png", 42, true};
  EXPECT_EQ(to_debug_text(a), R"(Attachment { mime_type: "image/png", size: Some(42), is_meta: true })");
  EXPECT_EQ(to_debug_text(std::vector<std::optional<elsewhere::Attachment>>{std::nullopt, elsewhere::Attachment{}}),
            R"([None, Some(Attachment { mime_type: "", size: None, is_meta: false })])");

  std::string out;
  DebugStruct(out, "Empty").finish();
  // A record without fields is its bare name, with no braces; the same goes for a tuple and its
  // parentheses.
  EXPECT_EQ(out, "Empty");
  // The builders append, so the string is emptied before each new record.
  out.clear();
  DebugTuple(out, "Unknown").finish();
  EXPECT_EQ(out, "Unknown");
  out.clear();
  DebugTuple(out, "Pair").field(1).field("two").finish();
  EXPECT_EQ(out, R"(Pair(1, "two"))");
  out.clear();
  DebugStruct(out, "Update").field("target_version", std::string("1.2.3")).finish();
  EXPECT_EQ(out, R"(Update { target_version: "1.2.3" })");
}

TEST(DebugText, PlanCoverageResult) {
  EXPECT_EQ("Latest manifest coverage: " + to_debug_text(PlanCoverageResult{}),
            "Latest manifest coverage: PlanCoverageResult { covered: [], missing: [], unknown_ids: [] }");
  // Puts a line feed, a quote and a backslash into list items to show that escaping reaches
  // through the record and its lists.
  const PlanCoverageResult r{{"step-1", "step-2"}, {"line\nbreak"}, {"q\"uote", "back\\slash"}};
  const std::string text = to_debug_text(r);
  EXPECT_EQ(text, R"(PlanCoverageResult { covered: ["step-1", "step-2"], missing: ["line\nbreak"], )"
                  R"(unknown_ids: ["q\"uote", "back\\slash"] })");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(DebugText, AgentFileErrors) {
  // A variant without data prints as its bare name, while one that carries a text puts it quoted
  // and escaped in parentheses, as in Other("...").
  EXPECT_EQ("Delete failed: " + to_debug_text(AgentFileLocationError::PluginHasNoPath),
            "Delete failed: PluginHasNoPath");
  EXPECT_EQ(to_debug_text(AgentFileLocationError::FlagSettingsHasNoPath), "FlagSettingsHasNoPath");
  EXPECT_EQ(to_debug_text(AgentFileLocationError::BuiltInHasNoPath), "BuiltInHasNoPath");
  EXPECT_EQ("Save failed: " + to_debug_text(AgentFileError::file_exists("/a/agents/\"x\".md")),
            R"(Save failed: FileExists("/a/agents/\"x\".md"))");
  EXPECT_EQ(to_debug_text(AgentFileError::other("permission denied\n")), R"(Other("permission denied\n"))");
}

}  // namespace
}  // namespace tavik::protocol
