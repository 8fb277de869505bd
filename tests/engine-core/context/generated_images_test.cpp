// Generated images written out of the conversation into files.
#include "engine-core/context/generated_images.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.hpp"

namespace {

namespace api = tavik::api;
namespace cp = tavik::engine::context_prune;

api::block::GeneratedImage image(std::string id, std::string media_type, std::string data) {
  api::block::GeneratedImage g;
  g.id = std::move(id);
  g.media_type = std::move(media_type);
  g.data = std::move(data);
  g.revised_prompt = "a red square";
  return g;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GeneratedImages, FileNamesFollowTheIdAndMediaType) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"ig_1/a b", "image/jpeg", "ig_1_a_b.jpg"},
      {"x", "image/jpg", "x.jpg"},
      {"x", "image/webp", "x.webp"},
      {"x", "image/gif", "x.gif"},
      {"x", "image/bmp", "x.bmp"},
      {"x", "image/png", "x.png"},
      {"x", "IMAGE/JPEG", "x.png"},
      {"x", "image/svg+xml", "x.png"},
      {"x", "", "x.png"},
      {"", "image/png", "image.png"},
      {"caf\xC3\xA9-\xE4\xB8\xAD_1", "image/png", "caf_-__1.png"},
      {"../../etc/passwd", "image/png", "______etc_passwd.png"},
  };
  for (const auto& [id, media, name] : cases) EXPECT_EQ(cp::generated_image_file_name(id, media), name) << id;
}

TEST(GeneratedImages, Base64IsStrict) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::string()},        {"aGk=", std::string("hi")}, {"aGkh", std::string("hi!")},
      {"aA==", std::string("h")}, {"aGk", std::nullopt},  // no padding
      {"aGk*", std::nullopt},                             // outside the alphabet
      {"aR==", std::nullopt},                             // non-zero bits under the padding
      {"a===", std::nullopt},                             // too much padding
      {"aA==aGk=", std::nullopt},                         // padding before the end
      {"aG-_", std::nullopt},                             // the URL alphabet is not this one
  };
  for (const auto& [text, expected] : cases) {
    std::string error;
    auto decoded = cp::decode_base64(text, &error);
    EXPECT_EQ(decoded, expected) << text;
    if (!expected) EXPECT_TRUE(error.starts_with("invalid base64 data: ")) << error;
  }
}

TEST(GeneratedImages, EachImageIsSavedOrFailsOnItsOwn) {
  tavik::testing::TempDir dir;
  const auto out = dir.path() / "images" / "sess-1";
  api::block::GeneratedImage done = image("ig_done", "image/png", "aGk=");
  done.saved_path = "/elsewhere/ig_done.png";
  std::vector<api::ContentBlock> content = {
      api::block::Text{"here you go"},
      image("ig/1", "image/jpeg", "aGk="),
      image("ig_bad", "image/png", "aGk"),
      image("ig_empty", "image/png", ""),
      done,
  };
  const auto result = cp::persist_generated_images(content, {out, true});
  ASSERT_EQ(result.saved.size(), 1u);
  EXPECT_EQ(result.saved[0], (out / "ig_1.jpg").string());
  EXPECT_EQ(read(out / "ig_1.jpg"), "hi");
  const auto& saved = std::get<api::block::GeneratedImage>(content[1]);
  EXPECT_EQ(saved.saved_path, (out / "ig_1.jpg").string());
  EXPECT_TRUE(saved.data.empty());
  EXPECT_EQ(saved.revised_prompt, "a red square");

  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].image_id, "ig_bad");
  EXPECT_TRUE(result.failed[0].error.starts_with("invalid base64 data: ")) << result.failed[0].error;
  EXPECT_EQ(result.failed[1].image_id, "ig_empty");
  EXPECT_EQ(result.failed[1].error, "no base64 data to persist");
  const auto& bad = std::get<api::block::GeneratedImage>(content[2]);
  EXPECT_EQ(bad.data, "aGk");
  EXPECT_FALSE(bad.saved_path);
  EXPECT_EQ(std::get<api::block::GeneratedImage>(content[4]).saved_path, "/elsewhere/ig_done.png");

  // A second pass writes nothing twice; without the clear flag the data stays.
  std::vector<api::ContentBlock> again = {image("ig_keep", "image/gif", "aGkh")};
  const auto kept = cp::persist_generated_images(again, {out, false});
  ASSERT_EQ(kept.saved.size(), 1u);
  EXPECT_EQ(std::get<api::block::GeneratedImage>(again[0]).data, "aGkh");
  EXPECT_TRUE(cp::persist_generated_images(again, {out, false}).saved.empty());
}

TEST(GeneratedImages, AnUnwritableFolderIsAFailureNotAnError) {
  tavik::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  std::vector<api::ContentBlock> content = {image("ig", "image/png", "aGk=")};
  const auto result = cp::persist_generated_images(content, {dir.path() / "file" / "sub", true});
  EXPECT_TRUE(result.saved.empty());
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(std::get<api::block::GeneratedImage>(content[0]).data, "aGk=");
}

}  // namespace
