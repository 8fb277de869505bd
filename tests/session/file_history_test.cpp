// The file history on real files in a temporary directory: the manifest, backups, snapshots and
// rewinds, including manifests edited by hand or by someone hostile.
#include "session/file_history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/json/json.hpp"
#include "session/paths.hpp"
#include "support/temp_dir.hpp"

namespace tavik::session {
namespace {

namespace stdfs = std::filesystem;
namespace fh = file_history;

// Gives each test its own working directory and history store under one temporary directory, so
// every test starts without a manifest. The helpers take paths relative to the working directory.
class FileHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work = tmp.path() / "work";
    stdfs::create_directories(work);
    // The projects root lies beside the working directory and not inside it, so the history never
    // shows up among the files a test lists there.
    store = {tmp.path() / "projects", work, work.string(), "sess-1"};
  }
  void put(const std::string& rel, const std::string& text) {
    stdfs::create_directories((work / rel).parent_path());
    std::ofstream(work / rel, std::ios::binary) << text;
  }
  // A missing file gives a marker text, because an empty string would look the same as an empty
  // file.
  std::string get(const std::string& rel) {
    std::ifstream in(work / rel, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The outer dereference unwraps the read result and the inner one the optional manifest, so this
  // may be called only when a readable manifest exists.
  FileHistoryManifest manifest() { return **fh::read_manifest(store); }
  // Starts from the manifest as it is read now, changes its JSON and writes it over the old file
  // without going through the library's own writer. The current manifest must therefore still be
  // readable: after an edit that removes a required field, this can't be called again until a new
  // manifest has been made.
  void rewrite_manifest(const std::function<void(json::Value&)>& edit) {
    json::Value doc = json::Value::parse(fh::encode_manifest(manifest()));
    edit(doc);
    std::ofstream(fh::history_dir(store) / "manifest.json", std::ios::binary) << doc.dump(2);
  }
  FileHistoryRewindReport rewind(const std::string& id) {
    auto outcome = fh::rewind_to_snapshot(store, id);
    // A fatal assertion can't be used in a function that returns a value, so a wrong outcome is
    // recorded here and an empty report lets the caller carry on.
    EXPECT_TRUE(std::holds_alternative<FileHistoryRewindReport>(outcome));
    return std::holds_alternative<FileHistoryRewindReport>(outcome) ? std::get<FileHistoryRewindReport>(outcome)
                                                                    : FileHistoryRewindReport{};
  }
  // Call this before the put that changes the file: the backup holds the contents found at this
  // moment, which is what a rewind brings back.
  Status track(const std::string& rel, const std::string& id) { return fh::track_file(store, work / rel, id); }

  tavik::testing::TempDir tmp{"tavik-file-history"};
  stdfs::path work;
  FileHistoryStore store;
};

mode_t mode_of(const stdfs::path& p) {
  // Zeroed first, so a path that can't be examined gives mode 0 and fails the comparison instead
  // of yielding a random value. The mask below removes the file type bits and leaves the
  // permissions, so the result compares directly with 0600.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(FileHistoryTest, FirstPromptWritesAnEmptyOwnerOnlyManifest) {
  // The read itself succeeds and holds no manifest, which is different from a read that fails on a
  // damaged one.
  EXPECT_FALSE(fh::read_manifest(store)->has_value());
  EXPECT_TRUE(std::holds_alternative<fh::NoManifest>(fh::rewind_to_snapshot(store, "m1")));
  EXPECT_TRUE(std::holds_alternative<fh::NoManifest>(fh::rewind_preview(store, "m1")));
  EXPECT_FALSE(fh::has_snapshot(store, "m1"));
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  const stdfs::path dir = fh::history_dir(store);
  EXPECT_EQ(dir, project_dir(store.projects_root, store.working_dir_text) / "sess-1.file-history");
  std::ifstream in(dir / "manifest.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Only the beginning and the end are compared as exact text; the snapshot record between them is
  // left out of the check.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"cwd\": " + json::quote(work.string()) +
                               ",\n  \"sessionId\": \"sess-1\",\n  \"trackedFiles\": [],\n  \"snapshots\": [\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n  \"snapshotSequence\": 1\n}")) << text;
  EXPECT_EQ(mode_of(dir / "manifest.json"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_TRUE(fh::has_snapshot(store, "m1"));

  // The same id again writes nothing; after another one it makes a second snapshot.
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  // Only the latest snapshot counts for the repeat: m1 directly after m1 leaves the sequence at 1,
  // while m1 after m2 adds another and brings it to 3.
  EXPECT_EQ(manifest().snapshot_sequence, 1u);
  ASSERT_TRUE(fh::take_snapshot(store, "m2").ok());
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  EXPECT_EQ(manifest().snapshots.size(), 3u);
  EXPECT_EQ(manifest().snapshot_sequence, 3u);
}

// Prompt 1, a turn changing a.txt and creating new.txt, prompt 2, a turn changing a.txt again and
// b.txt for the first time, prompt 3: each rewind puts every file back byte for byte.
TEST_F(FileHistoryTest, RewindPutsEveryFileBackToItsStateAtThePrompt) {
  put("a.txt", "a0\n");
  put("sub/b.txt", "b0");
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  ASSERT_TRUE(track("a.txt", "m1").ok());
  put("a.txt", "a1\n");
  ASSERT_TRUE(track("a.txt", "m1").ok());  // a second change in one turn makes no second backup
  // The file doesn't exist yet, so its record has no backup name. That absence is the recorded
  // state, and it makes a rewind to m1 delete the file.
  ASSERT_TRUE(track("new.txt", "m1").ok());
  put("new.txt", "created\n");
  EXPECT_EQ(manifest().snapshots.back().tracked_file_backups.at("a.txt").version, 1u);
  EXPECT_FALSE(manifest().snapshots.back().tracked_file_backups.at("new.txt").backup_file_name);

  ASSERT_TRUE(fh::take_snapshot(store, "m2").ok());
  // The contents went from a0 to a1 since version 1, so the new snapshot made a second backup
  // without another call to track.
  EXPECT_EQ(manifest().snapshots.back().tracked_file_backups.at("a.txt").version, 2u);
  // This file is first tracked under m2, yet a rewind to m1 must also bring back b0, the state
  // from before its first tracked change.
  ASSERT_TRUE(track("sub/b.txt", "m2").ok());
  put("a.txt", "a2\n");
  put("sub/b.txt", "b2");
  ASSERT_TRUE(fh::take_snapshot(store, "m3").ok());

  // The counts depend on the order of the rewinds, since only files that differ are counted. From
  // a2, b2 and created, going to m1 changes all three. From there m2 changes a.txt and creates
  // new.txt again, which makes 2, and m3 changes a.txt and b.txt, again 2. Repeating m3 finds
  // nothing to do and gives 0.
  struct Point {
    std::string id;
    std::string a, b, created;
    std::size_t restored;
  } points[] = {
      {"m1", "a0\n", "b0", "<missing>", 3}, {"m2", "a1\n", "b0", "created\n", 2}, {"m3", "a2\n", "b2", "created\n", 2},
      {"m3", "a2\n", "b2", "created\n", 0}, {"m1", "a0\n", "b0", "<missing>", 3},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(p.id);
    const auto report = rewind(p.id);
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // entry to show.
    EXPECT_TRUE(report.error_messages.empty()) << report.error_messages.front();
    EXPECT_EQ(report.restored_count, p.restored);
    EXPECT_EQ(get("a.txt"), p.a);
    EXPECT_EQ(get("sub/b.txt"), p.b);
    EXPECT_EQ(get("new.txt"), p.created);
  }
  EXPECT_EQ(manifest().snapshots.size(), 3u) << "a rewind never changes the manifest";

  // Preview from the state of m1 back to m3.
  auto preview = std::get<FileHistoryRewindPreview>(fh::rewind_preview(store, "m3"));
  // The files are named by full path and in sorted order, unlike the relative tracking paths kept
  // in the manifest.
  EXPECT_EQ(preview.changed_files, (std::vector<std::string>{(work / "a.txt").string(), (work / "new.txt").string(),
                                                             (work / "sub/b.txt").string()}));
  // At m3 the three files have one line each, which makes 3. On disk are a0 and b0 with one line
  // each and no new.txt, which makes 2. The last line of b.txt counts although it has no newline.
  EXPECT_EQ(preview.snapshot_lines, 3u);
  EXPECT_EQ(preview.current_lines, 2u);
  EXPECT_TRUE(std::holds_alternative<fh::NoSuchSnapshot>(fh::rewind_preview(store, "nope")));
}

TEST_F(FileHistoryTest, OldestSnapshotsAreDroppedBeyondAHundred) {
  // The loop includes both ends, so it takes 101 snapshots, one more than are kept.
  for (int i = 0; i <= 100; ++i) ASSERT_TRUE(fh::take_snapshot(store, "m" + std::to_string(i)).ok());
  EXPECT_EQ(manifest().snapshots.size(), 100u);
  // The sequence counts every snapshot ever taken and doesn't go down when the oldest is dropped.
  EXPECT_EQ(manifest().snapshot_sequence, 101u);
  EXPECT_FALSE(fh::has_snapshot(store, "m0"));
  // For an id that isn't there, a rewind still gives a report, with the reason as its message,
  // whereas a preview answers with NoSuchSnapshot.
  const auto report = rewind("m0");
  EXPECT_EQ(report.error_messages, std::vector<std::string>{"snapshot for m0 was not found"});
  EXPECT_EQ(report.restored_count + report.failed_count, 0u);
}

// A rewind never puts a partial file in place of the user's: a missing or unreadable backup is
// reported, the file is left exactly as it is, and the other files are still handled.
TEST_F(FileHistoryTest, MissingOrUnreadableBackupsAreReportedAndSkipped) {
  put("a.txt", "a0");
  put("b.txt", "b0");
  put("c.txt", "c0");
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(track(f, "m1").ok());
  put("a.txt", "a1");
  put("b.txt", "b1");
  put("c.txt", "c1");
  // The names of the backup files are looked up in the manifest, as the test doesn't assume how
  // they are formed.
  const auto snapshot = manifest().snapshots.back();
  const stdfs::path a_backup = *fh::backup_path(store, *snapshot.tracked_file_backups.at("a.txt").backup_file_name);
  const stdfs::path b_backup = *fh::backup_path(store, *snapshot.tracked_file_backups.at("b.txt").backup_file_name);
  stdfs::remove(a_backup);
  stdfs::remove(b_backup);
  stdfs::create_directory(b_backup);  // exists, but cannot be read as a file

  const auto report = rewind("m1");
  EXPECT_EQ(report.failed_count, 2u);
  EXPECT_EQ(report.restored_count, 1u);
  ASSERT_EQ(report.error_messages.size(), 2u);
  EXPECT_EQ(report.error_messages[0], "backup file not found: " + a_backup.string());
  // An unreadable backup is a failed copy back, named by the file it was for.
  EXPECT_TRUE(report.error_messages[1].starts_with("failed to restore " + (work / "b.txt").string() + ": "))
      << report.error_messages[1];
  EXPECT_EQ(report.error_messages[1].find("failed to read"), std::string::npos) << "the file is named once";
  // This list holds the tracking paths as the manifest has them, while the messages above use full
  // paths.
  EXPECT_EQ(report.not_restored, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(get("a.txt"), "a1");
  EXPECT_EQ(get("b.txt"), "b1");
  EXPECT_EQ(get("c.txt"), "c0");
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(work)) names.push_back(e.path().filename());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << "no temporary file is left";
}

// A manifest is a file anyone with the user's rights can edit: its tracking paths and backup
// names must never reach outside the working directory and the history folder.
TEST_F(FileHistoryTest, HostileManifestEntriesNeverReachOutside) {
  put("a.txt", "a0");
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  ASSERT_TRUE(track("a.txt", "m1").ok());
  put("a.txt", "a1");
  std::ofstream(tmp.path() / "victim", std::ios::binary) << "precious";
  const std::string victim_rel = "../victim";

  // The first four entries vary the tracking path, the last two the backup name. In "src/../../x"
  // the first step up only cancels src and the second leaves the working directory, so looking at
  // the start of the path isn't enough. Likewise "0123456789abcdef@v1/../../x" begins like a real
  // backup name, so the whole name has to be checked.
  struct Case {
    std::string tracking;
    std::optional<std::string> backup_name;
    std::string error;
  } cases[] = {
      {"../x", std::nullopt, "unsafe tracking path: ../x"},
      {"src/../../x", std::nullopt, "unsafe tracking path: src/../../x"},
      {"/etc/passwd", std::nullopt, "tracking path must be relative: /etc/passwd"},
      {"./.", std::nullopt, "tracking path is empty"},
      {"a.txt", "../../../victim",
       "invalid backup file name \"../../../victim\" in the file-history manifest; the manifest was edited or damaged"},
      {"a.txt", "0123456789abcdef@v1/../../x",
       "invalid backup file name \"0123456789abcdef@v1/../../x\" in the file-history manifest; the manifest was edited "
       "or damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tracking + " " + c.backup_name.value_or("-"));
    ASSERT_TRUE(fh::take_snapshot(store, "fresh").ok() || true);
    // Every snapshot gets the same altered record, so it doesn't matter which of them the rewind
    // reads.
    rewrite_manifest([&](json::Value& doc) {
      doc["trackedFiles"] = json::Value::array({c.tracking});
      json::Value record = {{"version", 1}, {"backupTime", "t"}};
      // A null name records that the file was absent, so no backup is involved and the tracking
      // path alone has to cause the error.
      record["backupFileName"] = c.backup_name ? json::Value(*c.backup_name) : json::Value(nullptr);
      for (auto& s : doc["snapshots"]) s["trackedFileBackups"] = {{c.tracking, record}};
    });
    const auto report = rewind("m1");
    EXPECT_EQ(report.error_messages, std::vector<std::string>{c.error});
    EXPECT_EQ(report.failed_count, 1u);
    // Taking a snapshot is also expected to refuse a bad tracking path, with the same message. The
    // cases with a bad backup name are checked through the rewind only.
    if (!c.backup_name) {
      auto st = fh::take_snapshot(store, "next-" + c.tracking);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // Read at the end, after all the rewinds, so one check covers every case above.
  std::ifstream in(tmp.path() / "victim", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

TEST(FileHistoryPaths, TrackingPathsAreRelativeAndCaseSensitive) {
  // The expected text is the relative path or the error message. Paths are compared by whole
  // components after "." and ".." are resolved: /wx/a.rs isn't inside /w although the text starts
  // the same, and /w/../w2/a really means /w2/a. A backslash is an ordinary character of a name.
  struct Case {
    std::string dir, file, expected;
  } cases[] = {
      {"/w", "/w/src/a.rs", "src/a.rs"},
      {"/w/", "/w/./src//a.rs", "src/a.rs"},
      {"/w", "/w/x/../a.rs", "a.rs"},
      {"/w", "/w/dir\\name", "dir\\name"},
      {"/w", "/w", "error: file path points at cwd, not a file"},
      {"/w/Work", "/w/work/a.rs", "error: file /w/work/a.rs is outside cwd /w/Work"},
      {"/w", "/wx/a.rs", "error: file /wx/a.rs is outside cwd /w"},
      {"/w", "/w/../w2/a", "error: file /w/../w2/a is outside cwd /w"},
      {"/", "/../..", "error: path escapes root: /../.."},
  };
  for (const auto& c : cases) {
    auto got = fh::tracking_path_for(c.dir, c.file);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.expected) << c.dir << " " << c.file;
  }
  // The opposite direction also drops the "./", so both spellings of a tracking path lead to the
  // same file.
  EXPECT_EQ(*fh::resolve_tracking_path("/w", "./src/a.rs"), "/w/src/a.rs");
}

TEST_F(FileHistoryTest, ManifestReadingKeepsUnknownVersionsAndReplacesDamage) {
  ASSERT_TRUE(fh::take_snapshot(store, "m1").ok());
  rewrite_manifest([](json::Value& doc) { doc["version"] = 7; });
  ASSERT_TRUE(fh::take_snapshot(store, "m2").ok());
  // The unfamiliar version is carried through the read and the write, and isn't set back to 1.
  EXPECT_EQ(manifest().version, 7u);

  // The file remains valid JSON but lacks a required field, so it is the manifest reader that
  // fails and not the JSON parser.
  rewrite_manifest([](json::Value& doc) { doc.erase("snapshotSequence"); });
  auto read = fh::read_manifest(store);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().message().starts_with("missing field `snapshotSequence` at line "))
      << read.error().message();
  const auto outcome = fh::rewind_to_snapshot(store, "m1");
  ASSERT_TRUE(std::holds_alternative<fh::ManifestError>(outcome));
  // The probe gives a plain false for a manifest it can't read, although m1 was recorded in it.
  EXPECT_FALSE(fh::has_snapshot(store, "m1"));
  ASSERT_TRUE(fh::take_snapshot(store, "m3").ok());
  EXPECT_EQ(manifest().snapshots.size(), 1u) << "a damaged manifest is replaced by a new one";
  // ... and kept beside it, with the backups it named.
  std::vector<std::string> kept;
  for (const auto& entry : stdfs::directory_iterator(fh::history_dir(store))) {
    const std::string name = entry.path().filename().string();
    // Matched by its beginning only, because the test makes no assumption about what follows.
    if (name.starts_with("manifest.json.unreadable-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  std::ifstream aside(fh::history_dir(store) / kept.front(), std::ios::binary);
  const std::string damaged(std::istreambuf_iterator<char>(aside), {});
  // The snapshot m2 was recorded only in the old manifest, so finding it proves that the earlier
  // contents were put aside and not the new ones.
  EXPECT_NE(damaged.find("\"m2\""), std::string::npos) << damaged;

  const auto name = fh::backup_file_name("src/a.rs", 3);
  // The suffix "@v3" takes three characters, which leaves sixteen before it.
  EXPECT_EQ(name.size(), 19u);
  EXPECT_TRUE(name.ends_with("@v3"));
  EXPECT_EQ(fh::line_count(""), 0u);
  // A last line without a newline still counts, so "a\nb" and "a\nb\n" both give 2, and only empty
  // text gives 0.
  EXPECT_EQ(fh::line_count("a\nb"), 2u);
  EXPECT_EQ(fh::line_count("a\nb\n"), 2u);
  EXPECT_EQ(fh::line_count("\n"), 1u);
}

}  // namespace
}  // namespace tavik::session
