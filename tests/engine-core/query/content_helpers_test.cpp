/*
 * Calls the content helpers with fixed inputs and compares what they return, without a server, a
 * file or any state shared between tests. The reminder cases build their text with
 * prompt::runtime_context_block, so the search is held to the exact text that function produces.
 * Elsewhere the tests separate absent from empty: an absent skill name, revised prompt or frame
 * index gives no value, while an empty revised prompt or an empty JSON array still gives one.
 */
#include "engine-core/query/content_helpers.hpp"

#include <gtest/gtest.h>

#include "engine-core/prompt/request.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace content = tavik::engine::content;
namespace prompt = tavik::engine::prompt;

api::ModelMessage user(std::vector<api::ContentBlock> blocks) { return {api::ModelRole::User, std::move(blocks)}; }
api::ModelMessage user_text(std::string text) { return user({api::block::Text{std::move(text)}}); }

// A match needs a user message whose single text block equals the reminder byte for byte. A second
// block, one extra line break or the assistant role each defeats it.
TEST(ContentHelpers, RuntimeContextIsFoundOnlyAsTheWholeReminder) {
  const std::string reminder = prompt::runtime_context_block("gitStatus: clean");
  struct Case {
    const char* what;
    // An empty string is a context like any other, as the last row shows; only std::nullopt means
    // that no context was asked for.
    std::optional<std::string_view> context;
    std::vector<api::ModelMessage> messages;
    bool found;
  };
  const Case cases[] = {
      {"the reminder alone", "gitStatus: clean", {user_text("hi"), user_text(reminder)}, true},
      {"no context asked for", std::nullopt, {user_text(reminder)}, false},
      {"empty conversation", "gitStatus: clean", {}, false},
      {"a second block beside it",
       "gitStatus: clean",
       {user({api::block::Text{reminder}, api::block::Text{"more"}})},
       false},
      {"other white space around it", "gitStatus: clean", {user_text(reminder + "\n")}, false},
      {"another context", "gitStatus: dirty", {user_text(reminder)}, false},
      {"an assistant message", "gitStatus: clean", {{api::ModelRole::Assistant, {api::block::Text{reminder}}}}, false},
      {"empty context, empty reminder", "", {user_text(prompt::runtime_context_block(""))}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(content::has_runtime_context(c.context, c.messages), c.found) << c.what;
}

TEST(ContentHelpers, LabelsAndImageMetadata) {
  EXPECT_EQ(content::skill_loaded_label("deploy"), std::optional<std::string>("Loaded /deploy"));
  EXPECT_EQ(content::skill_loaded_label(std::nullopt), std::nullopt);

  EXPECT_EQ(content::image_revised_prompt_metadata("a cat"), json::Value({{"revised_prompt", "a cat"}}));
  EXPECT_EQ(content::image_revised_prompt_metadata(std::nullopt), std::nullopt);
  // An empty revised prompt is still the model's answer and is passed on.
  EXPECT_EQ(content::image_revised_prompt_metadata(""), json::Value({{"revised_prompt", ""}}));

  struct Frame {
    std::optional<std::uint64_t> index;
    std::optional<std::string> text;
  };
  // The index counts from zero and the label from one, so 2 becomes "frame 3". The largest index
  // stays as it is, because adding one would wrap round to 0.
  const Frame frames[] = {{0, "Generated preview frame 1"},
                          {2, "Generated preview frame 3"},
                          {UINT64_MAX, "Generated preview frame 18446744073709551615"},
                          {std::nullopt, std::nullopt}};
  for (const auto& f : frames) {
    auto progress = content::image_preview_progress(f.index);
    if (!f.text) {
      EXPECT_FALSE(progress.has_value());
      continue;
    }
    ASSERT_TRUE(progress.has_value());
    ASSERT_EQ(progress->size(), 1u);
    // The text lies two variants deep: the progress item must hold regular content, and that in
    // turn a text content.
    const auto* regular = progress->front().get_if<protocol::RegularContent>();
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(regular->content.get_if<protocol::acp::TextContent>()->text, *f.text);
  }
}

TEST(ContentHelpers, TolerantJsonReaders) {
  struct Parse {
    std::optional<std::string_view> text;
    std::optional<json::Value> value;
  };
  // The whole text must be one JSON value. White space around it is allowed, but trailing words, a
  // cut-off object or an empty text give no value instead of an exception.
  const Parse parses[] = {
      {R"({"a":1})", json::Value({{"a", 1}})},
      {" [1, 2] \n", json::Value::array({1, 2})},
      {"\"x\"", json::Value("x")},
      {R"({"a":1} trailing)", std::nullopt},
      {R"({"a":)", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& p : parses) {
    // The placeholder tells the row with no text from the row with an empty one in a failure
    // message.
    EXPECT_EQ(content::parse_optional_json(p.text), p.value) << p.text.value_or("<absent>");
  }

  const json::Value mixed = json::Value::parse(R"([1, "a", null, "b", {"c": "d"}])");
  // Elements that are not strings are skipped and the rest keep their order. The "d" inside the
  // nested object is not collected.
  EXPECT_EQ(content::strings_of_array(&mixed), std::optional<std::vector<std::string>>({"a", "b"}));
  const json::Value empty = json::Value::array();
  EXPECT_EQ(content::strings_of_array(&empty), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  // A value of the wrong type is treated like a null pointer: no list at all, as opposed to the
  // empty list an empty array gives.
  const json::Value object = json::Value::object();
  EXPECT_EQ(content::strings_of_array(&object), std::nullopt);
  EXPECT_EQ(content::strings_of_array(nullptr), std::nullopt);
}

TEST(ContentHelpers, Base64SourceCopiesBoth) {
  const api::MediaSource source = api::MediaSource::base64("image/png", "AAAA");
  EXPECT_EQ(source.kind, "base64");
  EXPECT_EQ(source.media_type, "image/png");
  EXPECT_EQ(source.data, "AAAA");
}

}  // namespace
