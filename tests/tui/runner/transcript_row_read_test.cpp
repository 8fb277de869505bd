// A stored row read for the replay.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/transcript_row.hpp"
#include "session/stored_entry.hpp"
#include "session/transcript_file.hpp"
#include "tui/runner/transcript_row_read.hpp"

namespace tavik::tui::runner {
namespace {

session::StoredEntry stored(std::string_view kind, std::string text) {
  return session::StoredEntry(kind, std::string_view("row-id"), session::StoredText(std::move(text)));
}

// A block or part whose type or text is of another type than a string reads as far as it goes:
// one damaged row does not fail the replay of the whole conversation.
TEST(TranscriptRowRead, ADamagedResultDoesNotFailTheReading) {
  const ReadRow parts = read_row_through_tree(stored("user", R"({"type":"user","uuid":"u","timestamp":"t",
      "message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":[
        {"type":5,"text":"a"},{"type":"text","text":7},{"type":"text","text":null},{"type":"text","text":"kept"}]}]}})"));
  ASSERT_EQ(parts.told.size(), 1u);
  EXPECT_EQ(parts.told[0].second.text, "kept");
  EXPECT_TRUE(parts.message.has_value());
  // The typed reading takes a tag given as the kind's position; what the model was told is only
  // taken from a result named as one.
  const ReadRow positional = read_row_through_tree(stored("user", R"({"type":"user","uuid":"u","timestamp":"t",
      "message":{"role":"user","content":[{"type":2,"tool_use_id":"tu1","content":"x"}]}})"));
  ASSERT_TRUE(positional.message.has_value());
  EXPECT_TRUE(positional.told.empty());
}

}  // namespace
}  // namespace tavik::tui::runner
