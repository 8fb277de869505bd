/*
 * Checks how a stored conversation becomes an open session and how open and stored sessions are
 * merged into one list. load_session answers from the registry when the id is open there;
 * otherwise it reads the transcript under the key of the given cwd, registers the result and
 * returns a summary without the entries. list_sessions puts the registry's sessions first and adds
 * transcripts from the project folder whose ids are not open. The tests write real files below a
 * temporary root, so the registry and that folder are the state a test's steps share, and their
 * order matters.
 */
#include "session/session_load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "session/paths.hpp"
#include "session/session_meta.hpp"
#include "session/store_test_support.hpp"
#include "session/transcript_file.hpp"
#include "types/time_format.hpp"

namespace tavik::session {
namespace {

namespace store = tavik::session;
using Clock = std::chrono::system_clock;

constexpr std::string_view kCwd = "/work/app";

json::Value message(const char* role, const char* text) {
  return {{"message", {{"role", role}, {"content", {{{"type", "text"}, {"text", text}}}}}}};
}

// Writes a two-entry conversation for `id` under `cwd` and returns the uuids in order.
std::vector<std::string> store_conversation(const std::filesystem::path& root, std::string_view cwd,
                                            std::string_view id, const char* timestamp = "2026-01-31T09:05:07.042Z") {
  // The given time goes on the user entry alone; the load test below expects exactly that one as
  // updated_at.
  auto user = store::TranscriptEntry::make("user", message("user", "hello"));
  user.timestamp = timestamp;
  auto first = store::append_transcript_entry(root, cwd, id, std::move(user));
  EXPECT_TRUE(first);
  auto answer = store::TranscriptEntry::make("assistant", message("assistant", "hi there"));
  // Appending hands back the entry with its uuid, so the user entry has to be stored first: the
  // answer names it as parent, which makes the two one branch.
  answer.parent_uuid = first->uuid;
  auto second = store::append_transcript_entry(root, cwd, id, std::move(answer));
  EXPECT_TRUE(second);
  return {*first->uuid, *second->uuid};
}

std::vector<std::string> ids_of(const std::vector<SessionState>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.session_id);
  return out;
}

class SessionLoadTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Initialised from dir, so it has to be declared after it. The folder is not created here, and a
  // test below relies on its absence.
  std::filesystem::path root = dir.path() / "projects";
  SessionRegistry registry;
};

TEST_F(SessionLoadTest, LoadsTheActiveBranchModeAndCreationTimeButNotTheTitle) {
  const auto uuids = store_conversation(root, kCwd, "s1");
  // Both a title and a mode are stored, but loading passes on the mode alone.
  ASSERT_TRUE(store::write_session_meta(root, kCwd, "s1", {"Stored title", "coordinator"}));
  const std::vector<json::Value> servers = {{{"name", "a"}, {"command", "x"}}};

  auto loaded = load_session(registry, root, "s1", kCwd, servers);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->session_id, "s1");
  EXPECT_EQ(loaded->cwd, kCwd);
  EXPECT_EQ(loaded->mode, "coordinator");
  EXPECT_EQ(loaded->title, std::nullopt);
  EXPECT_EQ(loaded->permission_mode, "default");
  EXPECT_TRUE(loaded->transcript_entries->empty()) << "the registry keeps them; the answer is a summary";
  EXPECT_EQ(time_format::format_iso8601_utc(loaded->updated_at), "2026-01-31T09:05:07.042Z");
  EXPECT_EQ(loaded->mcp_servers.size(), 1u);

  // Registered: a turn starting now sees the stored conversation.
  auto registered = registry.lookup_session("s1");
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->transcript_entries->size(), 2u);
  EXPECT_EQ((*registered->transcript_entries)[0].uuid(), uuids[0]);
  EXPECT_EQ((*registered->transcript_entries)[1].uuid(), uuids[1]);
  EXPECT_EQ((*registered->transcript_entries)[1].value()["message"]["content"][0]["text"], "hi there");
  EXPECT_EQ(registered->mode, "coordinator");
  std::size_t read_in_place = 0;
  // Hands the entries to the callback instead of returning them; for an unknown id the callback
  // must not run at all, hence the FAIL inside the next one.
  EXPECT_TRUE(registry.read_transcript_entries("s1", [&](const auto& entries) { read_in_place = entries.size(); }));
  EXPECT_EQ(read_in_place, 2u);
  EXPECT_FALSE(registry.read_transcript_entries("nope", [](const auto&) { FAIL() << "no such session"; }));
  EXPECT_EQ(registered->updated_at, loaded->updated_at);
}

// The shapes read with the transcript are handed over once, for the transcript as loaded: a
// replaced transcript or a removed session lets go of them, and a session loaded again has its
// new ones.
TEST_F(SessionLoadTest, TheShapesReadWithTheTranscriptAreHandedOverOnce) {
  store_conversation(root, kCwd, "s1");
  ASSERT_TRUE(load_session(registry, root, "s1", kCwd, {}));
  auto shapes = registry.take_loaded_shapes("s1");
  ASSERT_NE(shapes, nullptr);
  ASSERT_EQ(shapes->size(), 2u);
  EXPECT_EQ(shapes->messages[0].role, ShapeRole::User);
  EXPECT_EQ(shapes->messages[1].role, ShapeRole::Assistant);
  // entry is an index into the transcript, so the answer has 1, and read_to is one past the last
  // entry read: 2 for two entries.
  EXPECT_EQ(shapes->messages[1].entry, 1u);
  EXPECT_EQ(shapes->read_to, 2u);
  EXPECT_EQ(registry.take_loaded_shapes("s1"), nullptr) << "taken already";
  EXPECT_EQ(registry.take_loaded_shapes("nope"), nullptr);

  // Without the removal the next load would find s1 open and not read the file again, so there
  // would be no new shapes to test.
  registry.remove_session("s1");
  ASSERT_TRUE(load_session(registry, root, "s1", kCwd, {}));
  // The shapes refer to entries by index, so replacing those entries, here with none, has to drop
  // them.
  ASSERT_TRUE(registry.replace_transcript_entries("s1", {}));
  EXPECT_EQ(registry.take_loaded_shapes("s1"), nullptr) << "not the transcript they were read from";

  registry.remove_session("s1");
  ASSERT_TRUE(load_session(registry, root, "s1", kCwd, {}));
  registry.remove_session("s1");
  EXPECT_EQ(registry.take_loaded_shapes("s1"), nullptr) << "dropped with the session";
}

TEST_F(SessionLoadTest, AnOpenSessionIsNotReadAgain) {
  store_conversation(root, kCwd, "s1");
  ASSERT_TRUE(load_session(registry, root, "s1", kCwd, {{{"name", "a"}}}));
  // With the file gone, a load that went back to disk would fail; the success below shows that the
  // registry answered.
  std::filesystem::remove(store::transcript_path(root, kCwd, "s1"));

  // Empty cwd keeps the open record's; the server list is replaced, also by an empty one.
  auto again = load_session(registry, root, "s1", "", {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->cwd, kCwd);
  EXPECT_TRUE(again->mcp_servers.empty());
  EXPECT_TRUE(registry.lookup_session("s1")->mcp_servers.empty());
  EXPECT_EQ(registry.lookup_session("s1")->transcript_entries->size(), 2u);
  // A non-empty cwd is taken as given.
  auto moved = load_session(registry, root, "s1", "/elsewhere", {});
  ASSERT_TRUE(moved);
  // No transcript exists under /elsewhere. For an open session the cwd updates the record and does
  // not select a file.
  EXPECT_EQ(registry.lookup_session("s1")->cwd, "/elsewhere");

  // A session created in this process loads before its first turn wrote anything.
  const SessionState created = registry.create_session(std::string(kCwd), {});
  EXPECT_TRUE(load_session(registry, root, created.session_id, kCwd, {}));
}

TEST_F(SessionLoadTest, WhatIsNotAStoredConversationIsNotFound) {
  store_conversation(root, "/other/dir", "elsewhere");
  // A file alone is not a conversation: this one holds just a system entry, the empty one below no
  // entry, and meta-only has metadata but no transcript.
  test::write_bytes(store::transcript_path(root, kCwd, "only-system"),
                    R"({"type":"system","uuid":"u-1","timestamp":"2026-01-01T00:00:00Z"})"
                    "\n");
  ASSERT_TRUE(store::write_session_meta(root, kCwd, "meta-only", {"t", std::nullopt}));
  test::write_bytes(store::transcript_path(root, kCwd, "empty"), "");
  // A long id is an id like any other: with no file of its name it is not found.
  const std::string long_id(201, 'i');
  // Ids that are not one file name get the same answer as missing ones. The 201-character id makes
  // a file name of 207 bytes, short enough for the file system to report it as plainly missing.
  for (const std::string& id : {std::string("missing"), std::string("elsewhere"), std::string("only-system"),
                                std::string("empty"), std::string("meta-only"), std::string(".."), std::string("."),
                                std::string("a/b"), std::string("a\\b"), std::string(), long_id}) {
    auto loaded = load_session(registry, root, id, kCwd, {{{"name", "a"}}});
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error(), (JsonRpcError{-32602, "Session not found: " + std::string(id), std::nullopt})) << id;
    // A failed load must not leave a record behind, or the next load would find the id open and
    // succeed.
    EXPECT_FALSE(registry.lookup_session(id)) << id;
  }
  // The same id under its own working directory loads.
  EXPECT_TRUE(load_session(registry, root, "elsewhere", "/other/dir", {}));
}

TEST_F(SessionLoadTest, AnUnreadableTranscriptIsAnInternalError) {
  // Reading fails with something other than "missing", which must not pass for "not found": a
  // directory where the transcript should be, and a name too long for the file system to hold.
  std::filesystem::create_directories(store::transcript_path(root, kCwd, "s1"));
  // With .jsonl the name is 306 bytes, over the 255 that common Linux file systems allow.
  const std::string too_long_id(300, 'i');
  for (const std::string& id : {std::string("s1"), too_long_id}) {
    auto loaded = load_session(registry, root, id, kCwd, {});
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error().code, -32603) << id;
    EXPECT_TRUE(loaded.error().message.starts_with("failed to read transcript for session " + id + ": "))
        << loaded.error().message;
    EXPECT_FALSE(registry.lookup_session(id)) << id;
    // What the front ends answer without reading, when the lock cannot be taken, is the same.
    EXPECT_EQ(absent_transcript_answer(root, id, kCwd).has_value(), id == too_long_id) << id;
    // For s1 something exists at the path, so this function gives no answer; a name that cannot
    // exist is answered with the load's own error.
    if (id == too_long_id) EXPECT_EQ(absent_transcript_answer(root, id, kCwd), loaded.error());
  }
  EXPECT_TRUE(load_session(registry, root, too_long_id, kCwd, {}).error().message.ends_with("File name too long (os error 36)"))
      << load_session(registry, root, too_long_id, kCwd, {}).error().message;
  EXPECT_EQ(absent_transcript_answer(root, "missing", kCwd),
            (JsonRpcError{-32602, "Session not found: missing", std::nullopt}));
}

TEST_F(SessionLoadTest, NoWellFormedTimestampGivesTheEpoch) {
  test::write_bytes(store::transcript_path(root, kCwd, "s1"), R"({"type":"user","uuid":"u-1","timestamp":"yesterday"})"
                                                              "\n");
  // A time that cannot be parsed does not fail the load; updated_at falls back to the zero time
  // point, 1970-01-01.
  auto loaded = load_session(registry, root, "s1", kCwd, {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->updated_at, Clock::time_point{});
}

// Three conversations are stored and two sessions created; loading open-too makes it both.
// Filtering by kCwd gives four: the one created there and open-too, then stored-a and stored-b.
TEST_F(SessionLoadTest, ListsOpenSessionsThenStoredOnesOnce) {
  store_conversation(root, kCwd, "stored-a");
  store_conversation(root, kCwd, "stored-b");
  store_conversation(root, kCwd, "open-too");
  ASSERT_TRUE(store::write_session_meta(root, kCwd, "stored-a", {"  Padded title ", "normal"}));
  ASSERT_TRUE(store::write_session_meta(root, kCwd, "stored-b", {"   ", "plan"}));
  const std::string cwd(kCwd);
  const SessionState open_here = registry.create_session(cwd, {});
  const SessionState open_there = registry.create_session("/somewhere/else", {});
  ASSERT_TRUE(load_session(registry, root, "open-too", kCwd, {}));
  registry.set_title("open-too", "From the registry");

  // Filtered: open sessions of that directory, then the stored ones not open.
  auto listed = list_sessions(registry, root, cwd);
  ASSERT_TRUE(listed);
  auto ids = ids_of(*listed);
  ASSERT_EQ(ids.size(), 4u);
  // The open ones in the registry's own order, the one of another directory left out.
  std::vector<std::string> open_ids = registry.session_ids();
  std::erase(open_ids, open_there.session_id);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 2), open_ids);
  std::vector<std::string> stored(ids.begin() + 2, ids.end());
  // Directory iteration has no fixed order, so the stored part is sorted before comparing.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"stored-a", "stored-b"}));
  for (const auto& s : *listed) {
    EXPECT_EQ(s.cwd, kCwd);
    EXPECT_TRUE(s.transcript_entries->empty()) << "listing reads no transcript";
    if (s.session_id == "stored-a") {
      // A stored title is listed with its padding, whereas the blank one of stored-b counts as
      // none.
      EXPECT_EQ(s.title, "  Padded title ");
      EXPECT_EQ(s.mode, "normal");
      // A session that is not open takes its time from the transcript's modification time, since
      // no entry is read. The file clock may have another epoch and resolution, so the value is
      // converted to the system clock before comparing.
      const auto written = std::filesystem::last_write_time(store::transcript_path(root, kCwd, "stored-a"));
      EXPECT_EQ(s.updated_at, std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(written)));
    }
    if (s.session_id == "stored-b") {
      EXPECT_EQ(s.title, std::nullopt);  // blank
      EXPECT_EQ(s.mode, std::nullopt);   // not a mode
    }
    if (s.session_id == "open-too") EXPECT_EQ(s.title, "From the registry");
  }

  // No filter: every open session, whatever its directory, then the stored sessions of the
  // process's current directory (none here).
  auto all = list_sessions(registry, root, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), registry.session_ids());
  // An empty string is treated as no filter, not as a directory without a name.
  auto empty = list_sessions(registry, root, std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(ids_of(*empty), registry.session_ids());
}

TEST_F(SessionLoadTest, ListingPicksTranscriptNamesOnly) {
  const auto folder = store::project_dir(root, kCwd);
  // The id is the name with a case-sensitive .jsonl removed, so a.b.jsonl gives a.b. The name
  // .jsonl leaves an empty id and ..jsonl leaves ".", neither of which is a valid id.
  for (const char* name : {".jsonl", "x.JSONL", "a.jsonl.bak", "s.meta.json", "a.b.jsonl", "plain.jsonl", "..jsonl"}) {
    test::write_bytes(folder / name, "");
  }
  // A directory with a fitting name is listed too: listing goes by names, and loading such an id
  // is what reports the error.
  std::filesystem::create_directories(folder / "y.jsonl");
  test::write_bytes(folder / ("bad\xFF.jsonl"), "");

  auto listed = list_sessions(registry, root, std::string(kCwd));
  ASSERT_TRUE(listed);
  auto ids = ids_of(*listed);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a.b", "plain", "y"}));
}

TEST_F(SessionLoadTest, AStoredSessionOpenUnderAnotherDirectoryIsNotListed) {
  store_conversation(root, kCwd, "s1");
  ASSERT_TRUE(load_session(registry, root, "s1", kCwd, {}));
  // The open record now says /moved while the transcript stays in kCwd's folder. The open part of
  // the list drops s1 for its directory, the stored part because its id is open, so nothing
  // remains.
  ASSERT_TRUE(load_session(registry, root, "s1", "/moved", {}));
  auto listed = list_sessions(registry, root, std::string(kCwd));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(SessionLoadTest, AMissingProjectFolderListsOpenSessionsOnly) {
  const SessionState open = registry.create_session("/nowhere", {});
  auto listed = list_sessions(registry, root, std::string("/nowhere"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids_of(*listed), std::vector<std::string>{open.session_id});
  // Listing looks for the folder without creating it.
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace tavik::session
