#include "platform/json/member_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::json {
namespace {

// What parse_members must give: parse's result, an object cut down to the kept members.
Result<Value> expected(std::string_view text) {
  auto whole = parse(text);
  if (!whole || !whole->is_object()) return whole;
  Value kept = Value::object();
  for (const char* key : {"type", "uuid"}) {
    if (whole->contains(key)) kept[key] = (*whole)[key];
  }
  return kept;
}

TEST(JsonParseMembers, ChecksWhatItDropsExactlyAsTheFullParse) {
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
  texts.push_back("  {\"uuid\":\"u\"}  \n");
  texts.push_back("{\"type\":\"a\"}{");

  for (const auto& text : texts) {
    const auto want = expected(text);
    const auto got = parse_members(text, {"type", "uuid"});
    ASSERT_EQ(got.ok(), want.ok()) << text.substr(0, 200) << "\n"
                                   << (got.ok() ? want.error().message() : got.error().message());
    if (want.ok()) {
      EXPECT_TRUE(strict_equal(*got, *want)) << text.substr(0, 200) << "\n" << dump(*got);
    } else {
      EXPECT_EQ(got.error().message(), want.error().message()) << text.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace tavik::json
