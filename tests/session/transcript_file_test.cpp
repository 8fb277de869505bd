/*
 * Checks how a transcript entry becomes a line on disk and comes back. Encoding fills in a missing
 * uuid and timestamp, merges them with the content into one object and ends it with a line feed;
 * appending writes that line and returns the entry as stored. The encoding tests pass fixed times
 * so that lines can be compared exactly, while the append tests use temporary folders and read the
 * result back through the loader. The hash and the denial record are checked on their own.
 */
#include "session/transcript_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "session/paths.hpp"
#include "session/siphash.hpp"
#include "session/store_test_support.hpp"
#include "session/transcript_load.hpp"

namespace tavik::session {
namespace {

using Clock = std::chrono::system_clock;
// A fixed moment with a millisecond part that needs a leading zero, .042, so lost padding would
// show.
const Clock::time_point kAt =
    Clock::time_point{} + std::chrono::milliseconds(1741356309042);  // 2025-03-07T14:05:09.042Z

// Sets the uuid by hand so that expected lines don't depend on a generated one.
TranscriptEntry fixed(std::string kind, json::Value content, std::optional<std::string> parent = std::nullopt) {
  TranscriptEntry e = TranscriptEntry::make(std::move(kind), std::move(content));
  e.uuid = "u-1";
  e.parent_uuid = std::move(parent);
  return e;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  SipHasher empty(k0, k1, 2, 4);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  std::string fifteen;
  // The message is the bytes 0 to 14. It is built in a loop because its first byte is zero, which
  // would end a plain string literal.
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  SipHasher whole(k0, k1, 2, 4);
  whole.write(fifteen);
  EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);
  // Fed in pieces across block boundaries: the same digest.
  SipHasher pieces(k0, k1, 2, 4);
  // The pieces are 3, 9 and three single bytes, 15 in total. The second covers bytes 3 to 11 and
  // so crosses the 8-byte block edge, which makes the hasher carry a partial block between calls.
  pieces.write(fifteen.substr(0, 3));
  pieces.write(fifteen.substr(3, 9));
  for (char c : fifteen.substr(12)) pieces.write_u8(static_cast<std::uint8_t>(c));
  EXPECT_EQ(pieces.finish(), 0xa129ca6149be45e5ULL);
}

TEST(EncodeTranscriptLine, MemberOrderAndContentShapes) {
  struct Case {
    const char* name;
    TranscriptEntry entry;
    std::string line;
  };
  // Members are written in byte order, so these three come last in each case: "Z", "message",
  // "parentUuid" and "payload" all sort before "timestamp". Content that isn't an object is stored
  // under "payload".
  const std::string tail = R"("timestamp":"2025-03-07T14:05:09.042Z","type":"user","uuid":"u-1"})";
  const Case cases[] = {
      {"null content, no parent", fixed("system", nullptr),
       R"({"timestamp":"2025-03-07T14:05:09.042Z","type":"system","uuid":"u-1"})"},
      {"null content with parent", fixed("user", nullptr, "p"), R"({"parentUuid":"p",)" + tail},
      {"string content", fixed("user", "hi"), R"({"payload":"hi",)" + tail},
      {"string content with parent (parentUuid sorts before payload)", fixed("user", "hi", "p"),
       R"({"parentUuid":"p","payload":"hi",)" + tail},
      {"array content", fixed("user", json::Value::array({1, 2})), R"({"payload":[1,2],)" + tail},
      {"object content, members in byte order",
       fixed("user", {{"message", {{"role", "user"}, {"content", "x"}}}, {"Z", 1}}, "p"),
       R"({"Z":1,"message":{"content":"x","role":"user"},"parentUuid":"p",)" + tail},
      {"bookkeeping members of the content are replaced",
       fixed("user", {{"type", "x"}, {"uuid", "x"}, {"timestamp", "x"}, {"parentUuid", "old"}}, "p"),
       R"({"parentUuid":"p",)" + tail},
      {"a parentUuid of the content survives without a parent", fixed("user", {{"parentUuid", "old"}}),
       R"({"parentUuid":"old",)" + tail},
      {"control characters and non-ASCII", fixed("user", {{"t", "a\x01\t\xC3\xA9/"}}),
       R"({"t":"a\u0001\t)"
       "\xC3\xA9"
       R"(/",)" +
           tail},
  };
  for (const auto& c : cases) {
    const auto encoded = encode_transcript_line_at(c.entry, kAt, kAt);
    EXPECT_EQ(encoded.line, c.line + "\n") << c.name;
    EXPECT_EQ(encoded.entry.uuid, "u-1");
    EXPECT_EQ(encoded.entry.timestamp, "2025-03-07T14:05:09.042Z");
    // The returned entry's value must be the very object on the line, bookkeeping members
    // included, so memory and disk agree.
    EXPECT_EQ(json::dump(encoded.entry.value) + "\n", encoded.line) << c.name;
  }
}

TEST(EncodeTranscriptLine, GeneratedIdsAndStamps) {
  const TranscriptEntry fresh = TranscriptEntry::make("user", {{"message", "hi"}});
  const auto a = encode_transcript_line_at(fresh, kAt, kAt);
  const auto b = encode_transcript_line_at(fresh, kAt, kAt);
  ASSERT_TRUE(a.entry.uuid);
  EXPECT_EQ(a.entry.uuid, b.entry.uuid);  // same kind, content and nanosecond: same id
  EXPECT_EQ(a.entry.uuid->rfind("u-", 0), 0u);
  // Leaves at most 13 characters after the "u-" prefix.
  EXPECT_LE(a.entry.uuid->size(), 15u);
  EXPECT_EQ(*a.entry.uuid,
            generate_entry_uuid("user", {{"message", "hi"}},
                                std::chrono::duration_cast<std::chrono::nanoseconds>(kAt.time_since_epoch()).count()));
  // Moves just the first time by one nanosecond: that argument feeds the generated id, and even
  // this small step has to change it.
  EXPECT_NE(a.entry.uuid, encode_transcript_line_at(fresh, kAt + std::chrono::nanoseconds(1), kAt).entry.uuid);
  EXPECT_NE(a.entry.uuid,
            encode_transcript_line_at(TranscriptEntry::make("assistant", {{"message", "hi"}}), kAt, kAt).entry.uuid);

  // A clock before 1970 stamps the epoch.
  const auto early = encode_transcript_line_at(fresh, Clock::time_point{} - std::chrono::hours(1),
                                               Clock::time_point{} - std::chrono::hours(1));
  // Times before the epoch are clamped to zero for the stamp and, as the next check shows, for the
  // id.
  EXPECT_EQ(early.entry.timestamp, "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(*early.entry.uuid, generate_entry_uuid("user", {{"message", "hi"}}, 0));

  // Supplied values are kept whatever their form, the empty text included.
  TranscriptEntry supplied = fresh;
  // Present but empty is not the same as absent: an id or stamp is generated only when the field
  // is unset.
  supplied.uuid = "";
  supplied.timestamp = "";
  const auto kept = encode_transcript_line(supplied);
  EXPECT_EQ(kept.entry.uuid, "");
  EXPECT_EQ(kept.entry.timestamp, "");
  // stamp_transcript_entry gives what the line holds.
  const TranscriptEntry stamped = stamp_transcript_entry(fresh);
  EXPECT_TRUE(stamped.uuid && stamped.timestamp);
  // The kind was merged into the value by stamping; the content passed in held just "message".
  EXPECT_EQ(stamped.value["type"], "user");
}

TEST(AppendTranscriptEntry, RoundTripThroughTheLoader) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  std::optional<std::string> parent;
  std::vector<TranscriptEntry> written;
  for (int i = 0; i < 4; ++i) {
    TranscriptEntry e = TranscriptEntry::make(
        i % 2 == 0 ? "user" : "assistant",
        {{"message", {{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", "m" + std::to_string(i)}}}});
    e.parent_uuid = parent;
    e.uuid = "u-" + std::to_string(i);
    auto done = append_transcript_entry(root, "/w/p", "s1", e);
    ASSERT_TRUE(done.ok()) << done.error().message();
    // The next entry hangs from the uuid that was actually stored, which keeps the file one
    // unbroken chain.
    parent = done->uuid;
    // Keeps the returned entry, not e: the returned one has the timestamp and merged value that
    // the loader will read back.
    written.push_back(*done);
  }
  const auto path = transcript_path(root, "/w/p", "s1");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file must be readable and writable by its owner alone; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto loaded = read_transcript(path);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->entries, written);
}

TEST(AppendTranscriptEntry, StartsANewLineAfterATornOne) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  const auto path = transcript_path(root, "/w", "s1");
  test::write_bytes(path, R"({"type":"user","uuid":"u-a","message":{"content":"fir)");  // writer died mid-line
  TranscriptEntry e = TranscriptEntry::make("user", {{"message", {{"content", "second"}}}});
  e.uuid = "u-b";
  // A supplied stamp is kept as it is, which makes the expected line below predictable.
  e.timestamp = "t";
  ASSERT_TRUE(append_transcript_entry(root, "/w", "s1", e).ok());
  // The torn line stays untouched and a line feed is put before the new entry. Without it, both
  // would share one unreadable line and the new entry would be lost as well.
  EXPECT_EQ(test::read_bytes(path), R"({"type":"user","uuid":"u-a","message":{"content":"fir)"
                                    "\n"
                                    R"({"message":{"content":"second"},"timestamp":"t","type":"user","uuid":"u-b"})"
                                    "\n");
  auto loaded = read_transcript(path);
  ASSERT_TRUE(loaded.ok() && *loaded);
  ASSERT_EQ((*loaded)->entries.size(), 1u);
  EXPECT_EQ((*loaded)->entries[0].uuid, "u-b");
}

TEST(AppendTranscriptEntry, FailuresReturnNoEntry) {
  test::TempDir dir;
  EXPECT_FALSE(append_transcript_entry(dir.path(), "/w", "../x", TranscriptEntry::make("user", nullptr)).ok());
  // The bad id has to be refused before any folder is made, so the directory is still empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The projects root is a file: the folder cannot be made.
  test::write_bytes(dir.path() / "file", "x");
  auto failed = append_transcript_entry(dir.path() / "file", "/w", "s", TranscriptEntry::make("user", nullptr));
  ASSERT_FALSE(failed.ok());
  // Checks which step failed, since a refusal for some other reason would also return no entry.
  EXPECT_NE(failed.error().message().find("failed to create directory"), std::string::npos) << failed.error().message();
}

TEST(AutoModeDenialJson, AllKeysAlwaysPresent) {
  AutoModeDenial d{"auto-mode-denial-0", "toolu_1", "Bash", "{\"command\":\"rm\"}", "denied", std::nullopt, "c1"};
  // An absent task id is written as null instead of being left out. The tool input is a string
  // that itself holds JSON, so its quotes are escaped and it isn't nested as an object.
  EXPECT_EQ(json::dump(auto_mode_denial_json(d)),
            R"({"conversation_id":"c1","denial_id":"auto-mode-denial-0","reason":"denied","task_id":null,)"
            R"("tool_input":"{\"command\":\"rm\"}","tool_name":"Bash","tool_use_id":"toolu_1"})");
}

}  // namespace
}  // namespace tavik::session
