#include "platform/json/member_parse.hpp"

#include <gtest/gtest.h>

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

TEST(JsonReadStringMembers, ChecksWhatItDropsExactlyAsTheFullParse) {
  // Values good and bad; each is tried alone, as a kept member, as a dropped member and deep
  // inside one, so that every check of the skipping path meets every fault of the full parser.
  const std::vector<std::string> values = {
      "null", "true", "false", "0", "-0", "1.5e3", "18446744073709551616", "1e-400", "\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00\"",
      "[]", "{}", "[1,[2,{\"a\":[]}]]", "{\"k\":{\"type\":\"inner\"}}",
      // faults
      "", "x", "nul", "trux", "01", "-", "-x", "1.x", "1e", "1e400", "-1e400", "1e99999999999", "0.00001e999999999999",
      "\"abc", "\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "\"a\nb\"", "\"\xFF\"", "\"\\udc00\"", "\"\\ud800x\"",
      "[1,]", "[1 2]", "[1", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{\"a\" 1}", "{1:2}", "{\"a\":1", "{\"a\":1,",
      "{\"\xFF\":1}", "[\n1,\n2\n}",
      std::string(126, '[') + std::string(126, ']'),  // the deepest that fits inside one object
      std::string(127, '[') + std::string(127, ']'),  // one level too deep once wrapped
      std::string(100000, '['),
  };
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

  for (const auto& text : texts) {
    const auto want = parse(text);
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

}  // namespace
}  // namespace tavik::json
