/*
 * Checks the transcript helpers in both directions: building entries and stored copies of
 * messages, and turning stored data back into what the model is sent. Queued user input is
 * followed from its marker block, through the view that prefers the model text, to the
 * system-reminder wrapping. Tool results are reduced to text for storing and, the other way,
 * parsed from JSON part by part. This all works on values in memory except in the last test, which
 * writes through two TranscriptWriters and reads a file back.
 */
#include "engine-core/query/transcript.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/async/runtime.hpp"
#include "session/paths.hpp"
#include "session/transcript_load.hpp"
#include "session/transcript_writer.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace tr = tavik::engine::transcript;

api::ContentBlock text(std::string t) { return api::block::Text{std::move(t)}; }
api::ContentBlock image(std::string data) {
  return api::block::Image{api::MediaSource{"base64", "image/png", std::move(data)}};
}
// Both at and std::get throw on a missing or non-text block, so a wrong shape fails the test
// instead of reading something else. The reference points into m; for a temporary message it lasts
// until the end of the full expression, which is enough inside one EXPECT.
const std::string& text_at(const api::ModelMessage& m, std::size_t i) {
  return std::get<api::block::Text>(m.content.at(i)).text;
}

TEST(Transcript, EntryPayloads) {
  // A flag that is false leaves no key at all, which comparing the whole dump proves.
  auto plain = tr::user_message_entry(json::Value("hi"), false, false, false);
  EXPECT_EQ(plain.dump(), R"({"message":{"content":"hi","role":"user"}})");
  auto flagged = tr::user_message_entry(json::Value::array(), true, true, true);
  EXPECT_EQ(flagged["isMeta"], true);
  EXPECT_EQ(flagged["runtimeContext"], true);
  EXPECT_EQ(flagged["isVisibleInTranscriptOnly"], true);
  EXPECT_FALSE(tr::tool_results_entry(json::Value::array(), {}).contains("toolUseResults"));
  // The id t1 comes twice and the later value wins, so 2 is kept and not 1.
  auto results = tr::tool_results_entry(json::Value::array(), {{"t1", json::Value(1)}, {"t1", json::Value(2)}});
  EXPECT_EQ(results["toolUseResults"]["t1"], 2);
}

TEST(Transcript, QueuedInputMarkersAndViews) {
  const std::string marker = "<tavik-queued-user-input uuid=\"def\" imagePasteIds=\"1,2\" />";
  // The first block begins like a marker, but its uuid has no closing quote. It must be passed
  // over without ending the search, so that the complete marker after it gives "def".
  api::ModelMessage broken{api::ModelRole::User, {text("<tavik-queued-user-input uuid=\"abc"), text(marker)}};
  EXPECT_EQ(tr::queued_input_uuid(broken), std::optional<std::string>("def"));

  api::ModelMessage with_model_text{
      api::ModelRole::User,
      {text("typed"), image("A"), image("B"), text(marker), text("<tavik-queued-user-model-text>\nfor the model")}};
  auto view = tr::queued_model_view(with_model_text);
  // Five blocks go in and three come out: the model text, without its prefix, stands at the front,
  // and the typed text and the marker are gone.
  ASSERT_EQ(view.content.size(), 3u);
  EXPECT_EQ(text_at(view, 0), "for the model");

  api::ModelMessage images_only{api::ModelRole::User, {image("A"), text(marker)}};
  auto folded = tr::queued_message_for_model(images_only);
  // With no typed text the wrapper is still added, around an empty string. That explains the three
  // line breaks: one ends the heading line and two follow the message.
  ASSERT_EQ(folded.content.size(), 2u);
  EXPECT_TRUE(
      text_at(folded, 0).starts_with("<system-reminder>\nThe user sent a new message while you were working:\n\n\n"));

  api::ModelMessage typed{api::ModelRole::User, {text("please also X"), text(marker)}};
  EXPECT_EQ(text_at(tr::queued_message_for_model(typed), 0),
            "<system-reminder>\nThe user sent a new message while you were working:\nplease also X\n\nIMPORTANT: After "
            "completing your current task, you MUST address the user's message above. Do not ignore it.\n"
            "</system-reminder>");
  // Without a marker the message is only stripped, not wrapped.
  api::ModelMessage bare{api::ModelRole::User, {text("just text")}};
  EXPECT_EQ(text_at(tr::queued_message_for_model(bare), 0), "just text");
  // A block that is exactly the model-text prefix gives an empty text.
  api::ModelMessage prefix_only{api::ModelRole::User, {text("<tavik-queued-user-model-text>\n")}};
  EXPECT_EQ(text_at(tr::queued_model_view(prefix_only), 0), "");
}

TEST(Transcript, PasteIdsSkipWhatDoesNotRead) {
  // 4294967296 is 2^32, one more than a uint32 holds, so it is dropped and not wrapped to 0. A
  // leading plus is accepted; an empty field, a letter and a negative number are skipped, and
  // reading goes on to the 7.
  EXPECT_EQ(tr::parse_paste_ids("1,,x,+2,-3,4294967296,7"), (std::vector<std::uint32_t>{1, 2, 7}));
  EXPECT_TRUE(tr::parse_paste_ids("+").empty());
}

TEST(Transcript, LabelsImagesAndToolResultCopies) {
  EXPECT_EQ(tr::skill_invocation_label({{"review", std::string("   ")}}), "/review");
  // Arguments of nothing but white space count as none, but others are added untrimmed: the
  // joining space plus the one in " x" makes two.
  EXPECT_EQ(tr::skill_invocation_label({{"review", std::string(" x")}}), "/review  x");
  EXPECT_EQ(tr::skill_invocation_label({{"a", {}}, {"b", {}}}), "[2 skill invocation(s) requested]");

  api::block::GeneratedImage saved{"img_1", {}, {}, "image/png", "", std::string("/out/a.png")};
  api::block::GeneratedImage unsaved{"img_2", {}, {}, "image/png", "", std::nullopt};
  // The text block adds no line to the list. An image without a saved path is still listed, by its
  // id and a note, so the model is not given a path that does not exist.
  auto message = tr::generated_images_message({text("x"), saved, unsaved});
  ASSERT_TRUE(message);
  EXPECT_TRUE(
      text_at(*message, 0).ends_with("Generated images:\n- img_1: /out/a.png\n- img_2: img_2 (not saved to disk)"));
  EXPECT_FALSE(tr::generated_images_message({text("x")}));

  api::block::ToolResult mixed{"t1",
                               std::vector<api::ToolResultContentBlock>{
                                   api::tool_result::Text{"a"}, api::tool_result::Image{{"base64", "image/png", "Z"}}},
                               true};
  auto copy = std::get<api::block::ToolResult>(tr::text_only_tool_result(mixed));
  const auto& kept = std::get<std::vector<api::ToolResultContentBlock>>(copy.content);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(std::get<api::tool_result::Text>(kept[0]).text, "a");
  // The picture's data is not stored, but the result still says one was there: an image read
  // alone must not come back as an empty result.
  EXPECT_EQ(std::get<api::tool_result::Text>(kept[1]).text, tr::kStoredImageStandIn);
  // The error flag has to survive the copy, or a failed call would be replayed as a success.
  EXPECT_TRUE(copy.is_error);
  api::block::ToolResult pages{"t2",
                               std::vector<api::ToolResultContentBlock>{
                                   api::tool_result::Document{{"base64", "application/pdf", "P"}}},
                               false};
  const auto stored_pages = std::get<api::block::ToolResult>(tr::text_only_tool_result(pages));
  // Alternative 1 of the content variant is the list of parts, which the check above fetches by
  // its type.
  ASSERT_EQ(std::get<1>(stored_pages.content).size(), 1u);
  EXPECT_EQ(std::get<api::tool_result::Text>(std::get<1>(stored_pages.content)[0]).text, tr::kStoredDocumentStandIn);

  // Each stored part, and what a replay sends of it ("" for nothing).
  const std::vector<std::pair<std::string, std::string>> parts = {
      {R"({"type":"text","text":"t"})", "text:t"},
      {R"({"type":"text"})", "text:"},
      {R"({"type":"text","text":3})", "text:"},
      {R"({"type":"video"})", ""},
      {R"("text")", ""},
      {R"({"type":1,"text":"t"})", ""},
      {R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"I"}})", "image:image/png:I"},
      {R"({"type":"image","source":{"mediaType":"image/png","data":"I"}})", "image:image/png:I"},
      // The other spelling stands in only for a missing one, not for one of the wrong type.
      {R"({"type":"image","source":{"media_type":5,"mediaType":"image/png","data":"I"}})", ""},
      {R"({"type":"image","source":{"type":"url","url":"http://x"}})", ""},
      // An image's source kind that is not a text counts as base64, as the executor reads it;
      // a document's does not.
      {R"({"type":"image","source":{"type":7,"media_type":"image/png","data":"I"}})", "image:image/png:I"},
      {R"({"type":"document","source":{"type":7,"media_type":"application/pdf","data":"P"}})", ""},
      {R"({"type":"document","source":{"type":"base64","mediaType":"application/pdf","data":"P"}})",
       "document:application/pdf:P"},
      {R"({"type":"document","source":{"type":"base64","media_type":"application/pdf"}})", ""},
  };
  // Each part is parsed alone, so a dropped one leaves items empty and got stays "", as the table
  // expects. A text part whose text is missing or a number is not dropped: it comes back as
  // "text:" with nothing after it.
  for (const auto& [stored, sent] : parts) {
    auto items = tr::tool_result_blocks_from_json({json::Value::parse(stored)});
    std::string got;
    if (!items.empty()) {
      std::visit(
          [&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, api::tool_result::Text>) {
              got = "text:" + item.text;
            } else if constexpr (std::is_same_v<T, api::tool_result::Image>) {
              got = "image:" + item.source.media_type + ":" + item.source.data;
            } else {
              got = "document:" + item.source.media_type + ":" + item.source.data;
            }
          },
          items.front());
    }
    EXPECT_EQ(got, sent) << stored;
  }
}

TEST(Transcript, PersistingKeepsTheEntryEvenWhenTheDiskWriteFails) {
  // The process id keeps test runs at the same time apart, and remove_all clears what an earlier
  // run with the same id may have left.
  auto root = std::filesystem::temp_directory_path() / ("tavik-transcript-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // The second projects root is a file: its writes fail.
  std::ofstream(root / "blocked") << "x";
  std::vector<tr::TranscriptEntry> written;
  auto entry = tr::TranscriptEntry::make("user", tr::user_message_entry(json::Value("hi"), false, false, false));
  tavik::async::Runtime rt;
  // The lambda captures nothing, because a coroutine keeps its parameters in its own frame but
  // would reach captures through the closure. written is passed by reference so that the test sees
  // the entries afterwards.
  rt.block_on([](std::filesystem::path root, tr::TranscriptEntry entry,
                 std::vector<tr::TranscriptEntry>& written) -> tavik::async::Task<void> {
    tavik::session::TranscriptWriter good(root / "projects", "/work/project", "session-1");
    tavik::session::TranscriptWriter blocked(root / "blocked", "/work/project", "session-1");
    // The same entry goes to both writers, which differ only in their root, so one good and one
    // failing write can be compared.
    tr::persist_entry(good, entry, written, "user prompt");
    tr::persist_entry(blocked, entry, written, "user prompt");
    // Both writers are settled before the coroutine ends, because the file is read back soon
    // after.
    co_await good.settle();
    co_await blocked.settle();
  }(root, entry, written));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[0].uuid.has_value());
  EXPECT_TRUE(written[1].uuid.has_value());
  auto loaded = tavik::session::read_transcript(
      tavik::session::transcript_path(root / "projects", "/work/project", "session-1"));
  // ok rules out a failed read and *loaded an absent transcript; the double dereference below
  // needs both.
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->entries.size(), 1u);
  std::filesystem::remove_all(root);
}

}  // namespace
