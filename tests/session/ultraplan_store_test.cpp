// The project's ultraplan run files: written whole and read back, listed newest first past damaged
// and foreign files, and the session's newest unfinished run found among them.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "session/paths.hpp"
#include "session/ultraplan_store.hpp"
#include "store_test_support.hpp"
#include "support/log_capture.hpp"

namespace tavik::session {
namespace {

using test::TempDir;
using test::write_bytes;

// Runs the store's write, read, list and latest calls against a real folder under a temporary
// root, and plants damaged files there as raw bytes. This helper feeds both parts: it fixes the
// task and creation arguments, then overrides the update stamp and phase, so equal arguments give
// run states that compare equal. Valid runs go in through the store itself, and all files sit in
// the `ultraplan` folder below the directory that project_dir gives for the root and cwd.
ultraplan::RunState run(std::string id, std::string session, std::uint64_t updated, ultraplan::Phase phase) {
  ultraplan::RunState s = ultraplan::new_run_state(std::move(id), std::move(session), "task", 1);
  s.updated_at_ms = updated;
  s.phase = phase;
  return s;
}

TEST(UltraplanStore, RunsAreWrittenReadListedAndTheLatestUnfinishedOneFound) {
  TempDir dir("ultraplan-store");
  const auto root = dir.path();
  const std::string cwd = "/w/p";
  // The lookups on a missing folder have to run before the first write, because the writes below
  // bring the folder into being.
  EXPECT_TRUE(list_ultraplan_runs(root, cwd).empty()) << "no folder: no runs";
  EXPECT_FALSE(latest_ultraplan_run(root, cwd, "s1"));
  EXPECT_FALSE(std::filesystem::exists(project_dir(root, cwd) / "ultraplan")) << "a lookup creates nothing";

  // The stamps 10, 30, 20, 40 do not follow the order of writing or of the ids, so a listing of d,
  // b, c, a can only come from sorting on updated_at_ms.
  ASSERT_TRUE(write_ultraplan_run_state(root, cwd, run("a", "s1", 10, ultraplan::Phase::Reviewing)));
  ASSERT_TRUE(write_ultraplan_run_state(root, cwd, run("b", "s1", 30, ultraplan::Phase::Done)));
  ASSERT_TRUE(write_ultraplan_run_state(root, cwd, run("c", "s1", 20, ultraplan::Phase::Synthesizing)));
  ASSERT_TRUE(write_ultraplan_run_state(root, cwd, run("d", "s2", 40, ultraplan::Phase::Executing)));
  const auto folder = project_dir(root, cwd) / "ultraplan";
  // Four files the listing has to pass over: an unsupported version, JSON cut short, a name that
  // does not end in .json, and a .json name with no run id before the dot.
  write_bytes(folder / "v2.json", R"({"version":2,"run_id":"v2"})");
  write_bytes(folder / "broken.json", "{");
  write_bytes(folder / "a.json.tmp.4242", "{}");
  write_bytes(folder / ".json", "{}");

  const auto read = read_ultraplan_run_state(root, cwd, "c");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, run("c", "s1", 20, ultraplan::Phase::Synthesizing));
  EXPECT_FALSE(read_ultraplan_run_state(root, cwd, "v2"));
  EXPECT_FALSE(read_ultraplan_run_state(root, cwd, "broken"));
  EXPECT_FALSE(read_ultraplan_run_state(root, cwd, "../a")) << "an id that is a path names no run";

  std::vector<std::string> order;
  for (const auto& summary : list_ultraplan_runs(root, cwd)) order.push_back(summary.run_id);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "c", "a"}));

  // For s1 the candidates are b (30, Done), c (20, Synthesizing) and a (10, Reviewing). Dropping
  // the finished b leaves c ahead of a; d is newer still and unfinished, but belongs to s2.
  const auto latest = latest_ultraplan_run(root, cwd, "s1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->run_id, "c") << "the newer run is done";
  EXPECT_FALSE(latest_ultraplan_run(root, cwd, "s3"));
}

TEST(UltraplanStore, ARunIdThatCannotNameAFileIsRefusedBeforeAnythingIsWritten) {
  TempDir dir("ultraplan-store");
  // An empty id, the parent folder's name, and both kinds of separator: the backslash is refused
  // here as well.
  for (const char* id : {"", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(write_ultraplan_run_state(dir.path(), "/w", run(id, "s", 1, ultraplan::Phase::Reviewing)));
  }
  // Looks at the project directory, not just the run folder in it, so creating parent folders
  // before checking the id would fail the test.
  EXPECT_FALSE(std::filesystem::exists(project_dir(dir.path(), "/w")));
}

// Opens in binary mode and copies raw buffer characters, so whitespace and non-text bytes survive
// for the comparison; a file that cannot be opened gives an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A run file that is not UTF-8 text is unreadable: absent and left out of listings without a
// word. Writing that run again, or over any file that does not read as a run state, first moves
// the old file aside with its bytes intact.
TEST(UltraplanStoreFiles, UnreadableFilesAreSkippedSilentlyAndMovedAsideBeforeAWrite) {
  tavik::testing::LogCapture capture("warn");
  ASSERT_TRUE(capture.installed());
  TempDir dir("ultraplan-store");
  const auto root = dir.path();
  const std::string cwd = "/w/p";
  ASSERT_TRUE(write_ultraplan_run_state(root, cwd, run("ok", "s1", 10, ultraplan::Phase::Reviewing)));
  const auto folder = project_dir(root, cwd) / "ultraplan";
  // In UTF-8 the byte e9 opens a three-byte sequence, but a quote follows it, so the text is
  // invalid although the JSON around it is complete and carries version 1.
  const std::string latin1 = "{\"version\":1,\"run_id\":\"bin\",\"task\":\"caf\xe9\"}";
  write_bytes(folder / "bin.json", latin1);
  EXPECT_FALSE(read_ultraplan_run_state(root, cwd, "bin"));
  ASSERT_EQ(list_ultraplan_runs(root, cwd).size(), 1u);
  // The capture ends before the write loop, so only the read and the listing above are held to
  // silence.
  const std::string quiet = capture.finish();
  EXPECT_EQ(quiet.find("bin.json"), std::string::npos) << quiet;

  write_bytes(folder / "v2.json", R"({"version":2,"run_id":"v2"})");
  for (const char* id : {"bin", "v2", "ok"}) {
    SCOPED_TRACE(id);
    // Taken before the write, which puts new contents under this same name.
    const std::string before = read_all(folder / (std::string(id) + ".json"));
    ASSERT_TRUE(write_ultraplan_run_state(root, cwd, run(id, "s1", 20, ultraplan::Phase::Executing)));
    ASSERT_TRUE(read_ultraplan_run_state(root, cwd, id));
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The id is part of the prefix so that each round counts its own files: in the v2 round, the
      // copy set aside for bin still lies in the folder.
      if (name.starts_with(std::string(id) + ".json.unreadable-")) kept.push_back(read_all(entry.path()));
    }
    if (std::string(id) == "ok") {
      EXPECT_TRUE(kept.empty()) << "a readable run is simply replaced";
    } else {
      // Comparing whole vectors checks both that exactly one copy was kept and that its bytes are
      // unchanged.
      EXPECT_EQ(kept, std::vector<std::string>{before});
    }
  }
}

}  // namespace
}  // namespace tavik::session
