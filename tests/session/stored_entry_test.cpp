/*
 * Checks an entry that keeps its JSON text and, where possible, its kind and uuid as views into
 * that text. Entries are built from parsed objects, from a single line, and by loading a file. In
 * each case the tests compare values and also addresses, because a copied string would read the
 * same but cost memory. Views must follow the text when it is copied, moved or swapped for an
 * equal buffer.
 */
#include "session/stored_entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/transcript_load.hpp"
#include "session/store_test_support.hpp"

namespace tavik::session {
namespace {

// Whether `part` lies within `whole`'s bytes (a place in the text, not a copy).
bool within(std::string_view part, std::string_view whole) {
  // std::less_equal orders any two pointers, whereas the built-in comparison is unspecified for
  // pointers into different buffers, which is exactly the case when a value lies outside the text.
  const std::less_equal<const char*> at_most;
  return at_most(whole.data(), part.data()) && at_most(part.data() + part.size(), whole.data() + whole.size());
}

// A text buffer as the reader keeps one, and an entry viewing a line of it.
struct ReadLine {
  std::shared_ptr<const std::string> buffer;
  StoredText text;
  // Returns the member's value as a view of the line. The key must be present, written without
  // spaces around the colon, and its value a string without escapes, because the value is taken to
  // end at the next quote.
  std::string_view member(std::string_view key) const {
    const std::string quoted = "\"" + std::string(key) + "\":\"";
    const std::size_t at = text.view().find(quoted) + quoted.size();
    return text.view().substr(at, text.view().find('"', at) - at);
  }
};

// The buffer is shared with the returned text, so views of the line stay valid as long as either
// holder lives.
ReadLine read_line(std::string line) {
  auto buffer = std::make_shared<const std::string>(std::move(line));
  return {buffer, StoredText(buffer, *buffer)};
}

TEST(StoredEntry, KeepsTheKindAndUuidAsPlacesInItsTextWheneverTheTextHoldsThem) {
  struct Case {
    const char* name;
    TranscriptEntry entry;
    bool in_text;  // kind and uuid are views of the text
  };
  TranscriptEntry written = TranscriptEntry::make("assistant", {{"type", "assistant"}, {"uuid", "u-7"}, {"n", 1}});
  // The uuid field is set apart from the object, so the cases below can make the two agree or
  // differ.
  written.uuid = "u-7";
  TranscriptEntry no_uuid = TranscriptEntry::make("system", {{"type", "system"}});
  TranscriptEntry unwritten = TranscriptEntry::make("user", {{"message", "hi"}});  // its object lacks both
  unwritten.uuid = "u-8";
  TranscriptEntry other_uuid = TranscriptEntry::make("user", {{"type", "user"}, {"uuid", "u-other"}});
  other_uuid.uuid = "u-9";
  TranscriptEntry escaped = TranscriptEntry::make("user", {{"type", "user"}, {"uuid", "u-\"q\""}});
  escaped.uuid = "u-\"q\"";
  const Case cases[] = {
      {"written by the store", written, true},
      {"without a uuid", no_uuid, true},
      {"object lacks both", unwritten, false},
      {"object names another uuid", other_uuid, false},
      {"uuid written with escapes", escaped, false},
  };
  for (const Case& c : cases) {
    const StoredEntry stored = StoredEntry::from_entry(c.entry);
    EXPECT_EQ(stored.entry_type(), c.entry.entry_type) << c.name;
    EXPECT_EQ(stored.uuid(), c.entry.uuid) << c.name;
    // Kind and uuid are kept in the text together or not at all. In the "another uuid" case the
    // object's type does match, yet the kind is expected outside the text as well.
    EXPECT_EQ(within(stored.entry_type(), stored.json().view()), c.in_text) << c.name;
    if (stored.uuid()) EXPECT_EQ(within(*stored.uuid(), stored.json().view()), c.in_text) << c.name;
    const TranscriptEntry back = stored.to_entry();
    EXPECT_EQ(back.entry_type, c.entry.entry_type) << c.name;
    EXPECT_EQ(back.uuid, c.entry.uuid) << c.name;
    EXPECT_EQ(back.value, c.entry.value) << c.name;

    // Copies and moves give the same entry, their places in their own (shared) text.
    const StoredEntry copy = stored;
    EXPECT_EQ(copy, stored) << c.name;
    StoredEntry assigned;
    // Assigns over a default-made entry, then moves from it, so copy construction, assignment and
    // move are each covered.
    assigned = copy;
    StoredEntry moved = std::move(assigned);
    EXPECT_EQ(moved, stored) << c.name;
    EXPECT_EQ(moved.uuid(), c.entry.uuid) << c.name;
  }
}

TEST(StoredEntry, AnEntryReadFromAFileViewsTheLineAndFollowsItsTextIntoAnotherBuffer) {
  const ReadLine line = read_line(R"({"type":"user","uuid":"u-1","message":{"role":"user","content":"hi"}})");
  StoredEntry entry(line.member("type"), line.member("uuid"), line.text);
  EXPECT_EQ(entry.entry_type(), "user");
  EXPECT_EQ(entry.uuid(), "u-1");
  EXPECT_TRUE(within(*entry.uuid(), *line.buffer));

  // The same bytes moved into another buffer: the kind and uuid read from there.
  const ReadLine elsewhere = read_line(*line.buffer);
  // The swap succeeds because the new buffer holds the same bytes; the views are then expected at
  // the new address.
  ASSERT_TRUE(entry.move_text(elsewhere.text));
  EXPECT_EQ(entry.entry_type(), "user");
  EXPECT_EQ(entry.uuid(), "u-1");
  EXPECT_TRUE(within(*entry.uuid(), *elsewhere.buffer));
  // Text with other bytes is refused, and the entry goes on reading from the buffer it had.
  EXPECT_FALSE(entry.move_text(StoredText(std::string("{}"))));
  EXPECT_EQ(entry.uuid(), "u-1");
  EXPECT_EQ(entry.json().view(), *line.buffer);
}

TEST(StoredEntry, ALoadedSessionKeepsItsKindsAndUuidsInTheFileText) {
  test::TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  std::string file;
  for (int i = 0; i < 3; ++i) {
    // Each line names the one before it as parent, and the first has null, so the loader sees a
    // single chain and keeps all the entries.
    file += R"({"type":")" + std::string(i == 1 ? "assistant" : "user") + R"(","uuid":"u-)" + std::to_string(i) +
            R"(","parentUuid":)" + (i == 0 ? std::string("null") : "\"u-" + std::to_string(i - 1) + "\"") +
            R"(,"message":{"role":"user","content":"x"}})" + "\n";
  }
  // An escaped uuid is decoded, and then held (with the kind) apart from the text.
  file += R"({"type":"user","uuid":"u-\u0033","parentUuid":"u-2","message":{"role":"user","content":"y"}})" "\n";
  test::write_bytes(path, file);
  auto loaded = read_compact_transcript(path);
  ASSERT_TRUE(loaded.ok() && *loaded);
  const auto& entries = (*loaded)->entries;
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].uuid(), "u-" + std::to_string(i)) << i;
    EXPECT_EQ(entries[i].entry_type(), i == 1 ? "assistant" : "user") << i;
    // Entries 0 to 2 point into their lines. Entry 3 spells its last digit as an escape, so the
    // decoded "u-3" appears nowhere in the text and needs storage of its own.
    EXPECT_EQ(within(*entries[i].uuid(), entries[i].json().view()), i < 3) << i;
    EXPECT_EQ(within(entries[i].entry_type(), entries[i].json().view()), i < 3) << i;
  }
}

}  // namespace
}  // namespace tavik::session
