#include "platform/json/member_parse.hpp"

#include <gtest/gtest.h>

#include <map>

#include <string>
#include <vector>

namespace tavik::json {
namespace {

constexpr std::string_view kKeys[] = {"type", "uuid"};

// What read_string_members must give for `key`, from parse's result: absent for a missing or null
// member, the string, or another kind.
StringMember::Kind kind_in(const Value& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return StringMember::Kind::Absent;
  return object[key].is_string() ? StringMember::Kind::String : StringMember::Kind::Other;
}

// Values good and bad; each is tried alone, as a kept member, as a dropped member and deep inside
// one, so that every check of the skipping path meets every fault of the full parser.
std::vector<std::string> checked_texts() {
  std::vector<std::string> values = {
      "null", "true", "false", "0", "-0", "1.5e3", "18446744073709551616", "1e-400", "\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00\"",
      "[]", "{}", "[1,[2,{\"a\":[]}]]", "{\"k\":{\"type\":\"inner\"}}",
      // faults
      "", "x", "nul", "trux", "01", "-", "-x", "1.x", "1e", "1e400", "-1e400", "1e99999999999", "0.00001e999999999999",
      "\"abc", "\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "\"a\nb\"", "\"\xFF\"", "\"\\udc00\"", "\"\\ud800x\"",
      "[1,]", "[1 2]", "[1", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{\"a\" 1}", "{1:2}", "{\"a\":1", "{\"a\":1,",
      "{\"\xFF\":1}", "[\n1,\n2\n}",
      // UTF-8 inside strings, sound and not, across the eight-byte steps and at the text's end
      "\"abcdefg\xC3\xA9hijklmn\xE4\xB8\xADopqrstu\xF0\x9F\x98\x80v\"", "\"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\"",
      "\"\xC3\"", "\"\xC3\xA9", "\"\xE4\xB8\"", "\"\xE4\xB8", "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xE0\x80\x80\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\"", "\"\x80" "abc\"", "\"\xFF\x01\"", "\"\xE4\xB8\\n\"",
      "\"\xC3\xA9\\q\"", "\"12345678\xE4\xB8\xAD\x7F\\u00e9\"",
      std::string(126, '[') + std::string(126, ']'),  // the deepest that fits inside one object
      std::string(127, '[') + std::string(127, ']'),  // one level too deep once wrapped
      std::string(100000, '['),
  };
  // A byte that needs a look at every place of the sixteen- and eight-byte steps of the scan.
  for (const std::string special : {"\\n", "\\q", "\x01", "\xC3\xA9", "\xFF", "\xE4\xB8"}) {
    for (std::size_t before = 0; before < 34; ++before) {
      values.push_back("\"" + std::string(before, 'a') + special + "bcdefghijklmnopq\"");
      values.push_back("\"" + std::string(before, 'a') + special + "\"");
    }
  }
  // Long strings full of escapes are checked sixty-four bytes at a time from their first escape:
  // each row's bytes are put at every place of three such blocks, in text that escapes a mark
  // and a line feed every few bytes, as stored transcripts do.
  const struct {
    const char* name;
    std::string bytes;
  } escape_rows[] = {
      {"plain escapes", "\\\"\\n\\/\\b\\f\\r\\t"},
      {"escaped reverse solidus before a mark", "\\\\\""},  // the string ends at the mark
      {"run of three escaping a mark", "\\\\\\\"x"},
      {"run of four", "\\\\\\\\"},
      {"run of five escaping a letter", "\\\\\\\\\\n"},
      {"long even run", std::string(70, '\\')},
      {"long odd run escaping a mark", std::string(69, '\\') + "\""},
      {"unicode escape", "\\u00e9"},
      {"surrogate pair escape", "\\ud83d\\ude00"},
      {"bad escape", "\\q"},
      {"bad escape after a run", "\\\\\\q"},
      {"bad unicode escape", "\\u12G4"},
      {"lone trailing surrogate", "\\udc00"},
      {"escaped control character", "\\\x01"},
      {"escaped byte outside ASCII", "\\\xC3\xA9"},
      {"control character after an escape", "\\n\x1F"},
      {"bad byte right after an escape", "\\n\xFF"},
      {"cut sequence right after an escape", "\\\"\xE4\xB8"},
      {"letter right after an escape", "\\t\xE4\xB8\xAD"},
      {"two-byte letter", "\xC3\xA9"},
      {"three-byte letter", "\xE4\xB8\xAD"},
      {"four-byte letter", "\xF1\x80\x80\x80"},
      {"four-byte letter led by F0", "\xF0\x9F\x98\x80"},
      {"three-byte letters led by E0 and ED", "\xE0\xA0\x80\xED\x9F\xBF"},
      {"long run of letters", [] {
         std::string run;
         for (int k = 0; k < 30; ++k) run += "\xE4\xB8\xAD\xC3\xA9";
         return run;
       }()},
      {"overlong form led by E0", "\xE0\x80\x80"},
      {"overlong form led by C0", "\xC0\xAF"},
      {"surrogate bytes", "\xED\xA0\x80"},
      {"above the last code point", "\xF4\x90\x80\x80"},
      {"lead byte never in UTF-8", "\xF5\x80\x80\x80"},
      {"stray continuation byte", "\x80"},
      {"too many continuation bytes", "\xF1\x80\x80\x80\x80"},
      {"lead cut by a plain byte", "\xC3" "a"},
      {"lead cut by an escape", "\xE4\xB8\\n"},
      {"bad byte before a bad escape", "\xFF\\q"},
      {"bad byte before a control character", "\xFF\\n\x01"},
  };
  const std::string escaped_prose = "say \\\"hi\\\"\\nthen ";
  for (const auto& row : escape_rows) {
    for (std::size_t before = 0; before < 140; ++before) {
      std::string prose = "\\n";
      while (prose.size() < before) prose += escaped_prose;
      prose.resize(before);
      // A cut escape at the end of the prose would escape the row's first byte.
      std::size_t solidi = 0;
      while (solidi < prose.size() && prose[prose.size() - 1 - solidi] == '\\') ++solidi;
      if (solidi % 2 == 1) prose.back() = 'a';
      values.push_back("\"" + prose + row.bytes + escaped_prose + escaped_prose + escaped_prose + escaped_prose + "\"");
      values.push_back("\"" + prose + row.bytes + "\"");
      values.push_back("\"" + prose + row.bytes);
    }
  }
  std::vector<std::string> texts;
  for (const auto& v : values) {
    texts.push_back(v);
    texts.push_back("{\"type\":" + v + "}");
    texts.push_back("{\"uuid\":\"u\",\"message\":" + v + ",\"type\":\"user\"}");
    texts.push_back("{\"message\":{\"content\":[{\"text\":" + v + "}]}}");
    texts.push_back(" {\"message\":" + v + "} x");
  }
  texts.push_back("{\"type\":\"a\",\"type\":\"b\",\"x\":1}");  // a repeated key keeps its last value
  texts.push_back("{\"type\":\"a\",\"uuid\":[],\"type\":{}}");
  texts.push_back("{\"type\":\"a\",\"type\":null,\"uuid\":\"x\",\"uuid\":\"\\u0041\\n\"}");
  texts.push_back("  {\"uuid\":\"u\"}  \n");
  texts.push_back("{\"type\":\"a\"}{");
  // Keys with escapes are compared decoded; a bad one fails where the full parse fails.
  texts.push_back("{\"typ\\u0065\":\"escaped key\",\"u\\u0075id\":\"x\",\"uuid\\n\":1}");
  texts.push_back("{\"a\\\"b\":1,\"uuid\":\"u\"}");
  texts.push_back("{\"\\q\":1}");
  texts.push_back("{\"type\":\"a\",\"\\ud800\":1}");
  return texts;
}

// Watches every value of the text: the top-level members' texts as it is told them (the last of
// a repeated key).
class WatchesEverything final : public ValueObserver {
 public:
  bool member(std::string_view key) override {
    if (depth_++ == 0) key_ = std::string(key);
    return true;
  }
  bool item() override {
    ++depth_;
    return true;
  }
  void value(std::string_view literal, bool) override {
    if (--depth_ == 0) top[key_] = std::string(literal);
  }
  std::map<std::string, std::string> top;

 private:
  int depth_ = 0;
  std::string key_;
};

TEST(JsonReadStringMembers, ChecksWhatItDropsExactlyAsTheFullParse) {
  for (const auto& text : checked_texts()) {
    const auto want = parse(text);
    {
      // Watched, the text is checked the same, and what the watcher is told is the text's own.
      WatchesEverything watcher;
      StringMember seen[2];
      const auto watched = read_string_members(text, kKeys, seen, watcher);
      ASSERT_EQ(watched.ok(), want.ok()) << text.substr(0, 200);
      if (!want.ok()) {
        EXPECT_EQ(watched.error().message(), want.error().message()) << text.substr(0, 200);
      } else if (want->is_object()) {
        std::size_t others = 0;
        for (const auto& [key, member] : want->items()) others += key != kKeys[0] && key != kKeys[1];
        EXPECT_EQ(watcher.top.size(), others) << text.substr(0, 200);
        for (const auto& [key, literal] : watcher.top) {
          const auto value = parse(literal);
          ASSERT_TRUE(value.ok()) << literal.substr(0, 200);
          EXPECT_EQ(*value, (*want)[key]) << text.substr(0, 200);
        }
      }
    }
    StringMember members[2];
    const auto got = read_string_members(text, kKeys, members);
    ASSERT_EQ(got.ok(), want.ok()) << text.substr(0, 200) << "\n"
                                   << (got.ok() ? want.error().message() : got.error().message());
    if (!want.ok()) {
      EXPECT_EQ(got.error().message(), want.error().message()) << text.substr(0, 200);
      continue;
    }
    ASSERT_EQ(*got, want->is_object()) << text.substr(0, 200);
    if (!want->is_object()) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      const char* key = kKeys[k].data();
      ASSERT_EQ(members[k].kind, kind_in(*want, key)) << text.substr(0, 200) << " " << key;
      if (members[k].kind != StringMember::Kind::String) continue;
      EXPECT_EQ(members[k].value(), (*want)[key].get<std::string>()) << text.substr(0, 200);
      // A literal without escapes is its own value; one with escapes is flagged.
      if (!members[k].escaped) EXPECT_EQ(members[k].plain(), members[k].value()) << text.substr(0, 200);
      EXPECT_EQ(members[k].escaped, members[k].literal.find('\\') != std::string_view::npos) << text.substr(0, 200);
    }
  }
}

// Drops "uuid" at the top, blanks "text" and "message" below it: the members of the table's texts.
MemberUse test_rule(std::string_view key, std::size_t depth) {
  if (key == "uuid" && depth == 1) return MemberUse::Drop;
  if ((key == "text" || key == "message") && depth >= 2) return MemberUse::Blank;
  if (key == "message") return MemberUse::Blank;
  return MemberUse::Keep;
}

// The rule applied to a value the full parse built.
Value pruned_by_hand(const Value& value, std::size_t depth) {
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(pruned_by_hand(item, depth + 1));
    return out;
  }
  if (!value.is_object()) return value;
  Value out = Value::object();
  for (const auto& [key, member] : value.items()) {
    switch (test_rule(key, depth)) {
      case MemberUse::Drop:
        break;
      case MemberUse::Blank:
        if (member.is_string()) {
          out[key] = member.get_ref<const std::string&>().empty() ? "" : "_";
          break;
        }
        [[fallthrough]];
      case MemberUse::Keep:
        out[key] = pruned_by_hand(member, depth + 1);
        break;
    }
  }
  return out;
}

TEST(JsonParsePruned, RefusesWhatTheFullParseRefusesAndBuildsWhatTheRuleKeeps) {
  std::vector<std::string> texts = checked_texts();
  texts.push_back(R"({"uuid":"u","message":{"content":[{"type":"text","text":"prose"},{"type":"text","text":""}]}})");
  texts.push_back(R"({"message":"","text":"kept at the top","uuid":{"a":1}})");
  texts.push_back(R"([{"text":"in an array","uuid":"kept below the top"}])");
  texts.push_back(R"({"uuid":1,"uuid":2,"type":"x"})");
  texts.push_back(R"({"message":{"text":{"text":"blanked inside a kept object"}}})");
  texts.push_back(R"({"uuid":"a \"quoted\" \\","message":{"text":"\\\\\"\\","id":"\u00e9"}})");
  texts.push_back(R"({"uuid":"\\","message":"\\\\","text":""})");
  texts.push_back(R"({"uuid":["]","}\"{",{"a":[[]]}],"type":"x","uuid2":{"b":"}"}})");
  for (const auto& text : texts) {
    const auto want = parse(text);
    const auto got = parse_pruned(text, test_rule);
    ASSERT_EQ(got.ok(), want.ok()) << text.substr(0, 200) << "\n"
                                   << (got.ok() ? want.error().message() : got.error().message());
    if (!want.ok()) {
      EXPECT_EQ(got.error().message(), want.error().message()) << text.substr(0, 200);
      continue;
    }
    EXPECT_EQ(dump(*got), dump(pruned_by_hand(*want, 1))) << text.substr(0, 200);
    // Text checked before reads the same when its left-out strings are only skipped.
    const auto skimmed = parse_pruned_checked(text, test_rule);
    ASSERT_TRUE(skimmed.ok()) << text.substr(0, 200);
    EXPECT_EQ(dump(*skimmed), dump(*got)) << text.substr(0, 200);
  }
}

}  // namespace
}  // namespace tavik::json
