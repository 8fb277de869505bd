// The completion updates of an answer's image generations.
#include "engine/executor/generated_image_updates.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace protocol = tavik::protocol;
namespace json = tavik::json;
using tavik::engine::executor::generated_image_updates;

// An empty saved path stands for an image that has no file to point to, and an empty prompt for
// one that came without a revised prompt.
api::block::GeneratedImage image(std::string id, std::optional<std::string> saved, std::optional<std::string> prompt) {
  api::block::GeneratedImage g;
  g.id = std::move(id);
  g.media_type = "image/png";
  g.saved_path = std::move(saved);
  g.revised_prompt = std::move(prompt);
  return g;
}

// Both at() and std::get throw on a mismatch, so a missing update or one of another kind fails the
// test. The reference is valid only while the vector lives.
const protocol::ToolCallUpdate& update_at(const std::vector<protocol::SessionUpdate>& updates, std::size_t i) {
  return std::get<protocol::ToolCallUpdate>(updates.at(i).value);
}

TEST(GeneratedImageUpdates, SavedAndUnsavedImagesAndStrayAnnouncements) {
  const std::vector<api::ContentBlock> content = {
      api::block::Text{"two pictures"},
      image("ig_1", "/img/sess/ig_1.png", "a red square"),
      image("ig_2", std::nullopt, std::nullopt),
  };
  // The announced ids are deliberately in another order than the images. Updates follow the
  // answer's content first (ig_1, ig_2), then come the announced ids with no image (ig_gone). An
  // id found in both places is reported once, and the text block yields nothing, hence three
  // updates.
  const auto updates = generated_image_updates(content, {"ig_2", "ig_gone", "ig_1"});
  ASSERT_EQ(updates.size(), 3u);

  const auto& saved = update_at(updates, 0);
  EXPECT_EQ(saved.tool_call_id, "ig_1");
  EXPECT_EQ(saved.status, protocol::ToolCallStatus::Completed);
  EXPECT_EQ(saved.title, "Image generated");
  EXPECT_FALSE(saved.content);
  ASSERT_TRUE(saved.locations);
  EXPECT_EQ(*saved.locations, (std::vector<protocol::ToolCallLocation>{{"/img/sess/ig_1.png", std::nullopt}}));
  EXPECT_EQ(saved.raw_output, (json::Value{{"status", "completed"}, {"revised_prompt", "a red square"}}));

  const auto& unsaved = update_at(updates, 1);
  EXPECT_EQ(unsaved.tool_call_id, "ig_2");
  EXPECT_EQ(unsaved.title, "Image generated");
  EXPECT_FALSE(unsaved.locations);
  // Without a path there is no location to give, so a single content item takes its place.
  ASSERT_TRUE(unsaved.content);
  EXPECT_EQ(unsaved.content->size(), 1u);
  // The revised_prompt key is absent, not null, when the image had none.
  EXPECT_EQ(unsaved.raw_output, (json::Value{{"status", "completed"}}));

  // An announced call with no image in the answer is still completed, but under a different title
  // and with no details.
  const auto& stray = update_at(updates, 2);
  EXPECT_EQ(stray.tool_call_id, "ig_gone");
  EXPECT_EQ(stray.status, protocol::ToolCallStatus::Completed);
  EXPECT_EQ(stray.title, "Image generation completed");
  EXPECT_FALSE(stray.content);
  EXPECT_FALSE(stray.locations);
  EXPECT_FALSE(stray.raw_output);
}

TEST(GeneratedImageUpdates, NothingToReportAndAnEmptyAnswer) {
  EXPECT_TRUE(generated_image_updates({api::block::Text{"plain"}}, {}).empty());
  // Leftover ids keep the order in which they were announced.
  const auto updates = generated_image_updates({}, {"ig_a", "ig_b"});
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(update_at(updates, 0).title, "Image generation completed");
  EXPECT_EQ(update_at(updates, 1).tool_call_id, "ig_b");
}

}  // namespace
