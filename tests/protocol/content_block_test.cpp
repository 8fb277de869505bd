/*
 * Checks the conversion between content blocks and JSON in both directions. Writing is compared as
 * exact text and then read back to an equal block; reading is also tried with extra, null,
 * repeated and missing keys, and with wrong types. Error messages are compared word for word, so a
 * change in wording shows up here. Lists go through the same element reader and either succeed as
 * a whole or return an error.
 */
#include "protocol/content_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol::acp {
namespace {

using testing::dump;
using testing::outcome;
using testing::parse;

TEST(ContentBlock, WrittenFormsHoldPresentKeysInByteOrderAndReadBack) {
  // The size is a present zero, which must be written as "size":0 and not be mistaken for an
  // absent one.
  ResourceLinkContent full_link{"file:///a", "a", "text/plain", "A", "the a", 0, parse(R"({"priority":1})")};
  struct Case {
    ContentBlock block;
    std::string text;
  };
  // Keys come out sorted whatever the order of the struct's members, and an absent optional leaves
  // no key behind. Annotations are kept as the JSON value they are: an empty object or array is
  // still written, since it differs from none.
  const std::vector<Case> cases = {
      {ContentBlock::text("hi"), R"({"text":"hi","type":"text"})"},
      {TextContent{"hi", parse(R"({"priority":0.5,"audience":["user"]})")},
       R"({"annotations":{"audience":["user"],"priority":0.5},"text":"hi","type":"text"})"},
      {TextContent{"", json::Value::object()}, R"({"annotations":{},"text":"","type":"text"})"},
      {ImageContent{"image/png", "AAA", std::nullopt, std::nullopt},
       R"({"data":"AAA","mimeType":"image/png","type":"image"})"},
      {ImageContent{"image/png", "AAA", "file:///a.png", std::nullopt},
       R"({"data":"AAA","mimeType":"image/png","type":"image","uri":"file:///a.png"})"},
      {AudioContent{"audio/wav", "UklG", json::Value::array()},
       R"({"annotations":[],"data":"UklG","mimeType":"audio/wav","type":"audio"})"},
      {ResourceContent{{"file:///a", "text/plain", "a", "QQ=="}},
       R"({"resource":{"blob":"QQ==","mimeType":"text/plain","text":"a","uri":"file:///a"},"type":"resource"})"},
      {ResourceContent{{"file:///a", std::nullopt, std::nullopt, std::nullopt}},
       R"({"resource":{"uri":"file:///a"},"type":"resource"})"},
      {ResourceLinkContent{"file:///a", "a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"({"name":"a","type":"resource_link","uri":"file:///a"})"},
      {full_link,
       R"({"annotations":{"priority":1},"description":"the a","mimeType":"text/plain","name":"a","size":0,"title":"A",)"
       R"("type":"resource_link","uri":"file:///a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dump(serialize_content_block(c.block)), c.text);
    auto back = read_content_block(parse(c.text));
    // Stops the test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(back.ok()) << outcome(back);
    EXPECT_TRUE(*back == c.block);
  }
  EXPECT_EQ(dump(serialize_content_blocks({})), "[]");
}

// Keys a kind does not name vanish on a read-then-write; nulls in optional keys read as none.
TEST(ContentBlock, ReadThenWriteDropsWhatTheKindDoesNotName) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The numeric tag counts kinds from 0 in the order text, image, audio, resource, resource_link,
  // so 4 selects the last. A key that belongs to another kind is dropped like an unknown one: the
  // uri of the audio block does not survive.
  const std::vector<Case> cases = {
      {R"({"type":"text","text":"hi","annotations":null,"_meta":{"a":1}})", R"({"text":"hi","type":"text"})"},
      {R"({"type":"audio","mimeType":"audio/wav","data":"x","uri":"file:///x"})",
       R"({"data":"x","mimeType":"audio/wav","type":"audio"})"},
      {R"({"type":"resource","annotations":{"a":1},"resource":{"uri":"u","text":null,"extra":1}})",
       R"({"resource":{"uri":"u"},"type":"resource"})"},
      {R"({"type":"image","mimeType":"image/png","data":"x","uri":null})",
       R"({"data":"x","mimeType":"image/png","type":"image"})"},
      // The position of the kind stands for its tag in a value parsed first.
      {R"({"type":4,"uri":"u","name":"n"})", R"({"name":"n","type":"resource_link","uri":"u"})"},
      // In a parsed value the later of two equal keys is the one read.
      {R"({"type":"text","text":"first","text":"second"})", R"({"text":"second","type":"text"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto read = read_content_block(parse(c.in));
    ASSERT_TRUE(read.ok()) << outcome(read);
    EXPECT_EQ(dump(serialize_content_block(*read)), c.out);
  }
}

// A required key that is absent and one that is null are different errors: the first is a missing
// field, the second an invalid type. When several are absent, one is named: an image without both
// keys reports mimeType, a resource link reports uri before name.
TEST(ContentBlock, ReadErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Tags match by exact case, so "Text" is unknown. Index 5 is just past the five kinds, 0 to 4.
  // For size, -1 is an integer out of range and thus an invalid value, while 1.5 and "1" are
  // already of the wrong type.
  const std::vector<Case> cases = {
      {R"({"type":"Text","text":"hi"})",
       "unknown variant `Text`, expected one of `text`, `image`, `audio`, `resource`, `resource_link`"},
      {R"({"text":"hi"})", "missing field `type`"},
      {R"({"type":null,"text":"hi"})", "invalid type: null, expected variant identifier"},
      {R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"("hi")", R"(invalid type: string "hi", expected internally tagged enum ContentBlock)"},
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
      {R"({"type":"image"})", "missing field `mimeType`"},
      {R"({"type":"audio","mimeType":"a"})", "missing field `data`"},
      {R"({"type":"resource"})", "missing field `resource`"},
      {R"({"type":"resource","resource":null})", "invalid type: null, expected struct ResourceBody"},
      {R"({"type":"resource","resource":{"text":"a"}})", "missing field `uri`"},
      {R"({"type":"resource_link"})", "missing field `uri`"},
      {R"({"type":"resource_link","uri":"u"})", "missing field `name`"},
      {R"({"type":"resource_link","uri":"u","name":"n","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"resource_link","uri":"u","name":"n","size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"resource_link","uri":"u","name":"n","size":"1"})", R"(invalid type: string "1", expected u64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(read_content_block(parse(c.text))), c.error);
  }
}

TEST(ContentBlock, AListFailsWholeAtItsFirstBadElement) {
  auto empty = read_content_blocks(parse("[]"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Two good elements stand before the bad one, yet the outcome is only the error, worded as for a
  // single block and without a position.
  EXPECT_EQ(
      outcome(read_content_blocks(parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"},{"type":"text"}])"))),
      "missing field `text`");
  // A lone block is not taken as a list of one.
  EXPECT_EQ(outcome(read_content_blocks(parse(R"({"type":"text","text":"a"})"))),
            "invalid type: map, expected a sequence");

  auto two = read_content_blocks(parse(R"([{"type":"text","text":"a"},{"type":"image","mimeType":"m","data":"d"}])"));
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].kind(), ContentBlockKind::Text);
  EXPECT_EQ((*two)[1].kind(), ContentBlockKind::Image);
}

// Read straight from text (as a `session/prompt` may be), a repeated key is refused.
TEST(ContentBlock, RepeatedKeyInTextIsRefused) {
  // Differs from the reads above, which start from an already parsed value where the later key has
  // won; here the reader meets both keys itself.
  auto read = json::read_text<ContentBlock>(R"({"type":"text","text":"a","text":"b"})");
  ASSERT_FALSE(read.ok());
  // A search from the back limited to position 0 is a prefix test, so whatever follows the field
  // name in the message is left open.
  EXPECT_EQ(read.error().message().rfind("duplicate field `text`", 0), 0u) << read.error().message();
}

}  // namespace
}  // namespace tavik::protocol::acp
