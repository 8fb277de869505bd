// The file history through the engine: prompts whose turns run Write and Edit with the file-change
// hook installed (as the terminal interface's wiring installs it), then a rewind to each prompt in
// a new process, with the files compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "acp/server/client_asker.hpp"
#include "acp/server/permission_requests.hpp"
#include "session/publisher.hpp"
#include "engine/executor/file_history_hook.hpp"
#include "engine/executor/turn_executor.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "session/file_history.hpp"
#include "session/file_history_tracker.hpp"
#include "engine/executor/scripted_executor.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"
#include "support/shell_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace acp = tavik::acp;
namespace session = tavik::session;
namespace engine = tavik::engine;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace storage = tavik::session;
namespace tool = tavik::tool;
namespace ts = tavik::testing;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ts::ScriptedResponse calls(std::vector<ts::ScriptedBlock> blocks) {
  ts::ScriptedResponse r;
  r.blocks = std::move(blocks);
  return r;
}

// Runs the rewind child and returns its JSON report.
json::Value rewind_in_new_process(const storage::FileHistoryStore& store, const std::string& message_id) {
  const std::string command = std::string(FILE_HISTORY_REWIND_CHILD) + " '" + store.projects_root.string() + "' '" +
                              store.working_dir.string() + "' '" + store.session_id + "' '" + message_id + "'";
  const ts::ShellRun run = ts::run_shell(command);
  EXPECT_TRUE(run.succeeded()) << run.out;
  if (run.status == -1) return {};
  return json::Value::parse(run.out);
}

TEST(FileHistoryTurns, WriteAndEditsAreBackedUpAndEveryPromptCanBeRewoundTo) {
  ts::TempDir tmp{"tavik-file-history-turns"};
  const fs::path work = tmp.path() / "work";
  fs::create_directories(work / "src");
  const fs::path created = work / "notes.md";
  const fs::path edited = work / "src" / "main.c";
  const std::string binary_tail = "caf\xc3\xa9 \t tail\r\n";
  const std::string original = "int main() {\n  return 0;\n}\n" + binary_tail;
  std::ofstream(edited, std::ios::binary) << original;

  // Turn 1: Write creates notes.md, two Edits change main.c. Turn 2: an Edit of notes.md.
  ts::ModelServer server({
      calls({ts::tool_use_block("t1", "Write", {{"file_path", created.string()}, {"content", "# notes\n"}}),
             ts::tool_use_block("t0", "Read", {{"file_path", edited.string()}})}),
      calls({ts::tool_use_block(
          "t2", "Edit", {{"file_path", edited.string()}, {"old_string", "return 0;"}, {"new_string", "return 1;"}})}),
      calls({ts::tool_use_block(
          "t3", "Edit", {{"file_path", edited.string()}, {"old_string", "int main"}, {"new_string", "long main"}})}),
      ts::text_response("Done."),
      calls({ts::tool_use_block("t5", "Read", {{"file_path", created.string()}})}),
      calls({ts::tool_use_block(
          "t4", "Edit", {{"file_path", created.string()}, {"old_string", "# notes"}, {"new_string", "# notes v2"}})}),
      ts::text_response("Done again."),
  });

  const fs::path projects = tmp.path() / "config" / "projects";
  auto sessions = std::make_shared<session::SessionRegistry>();
  const std::string session_id = sessions->create_session(work.string(), {}).session_id;
  ASSERT_TRUE(sessions->set_config_value(session_id, "bypassPermissions"));
  auto tracker = std::make_shared<storage::FileHistoryTracker>(
      storage::FileHistoryStore{projects, work, work.string(), session_id});

  engine::TurnExecutorOptions o = ts::scripted_executor_options(server, projects, sessions);
  o.tool_services.pre_write_hook = std::make_shared<engine::executor::FileHistoryWriteHook>(tracker);
  engine::TurnExecutor executor(std::move(o));
  tavik::async::Runtime rt;
  auto updates = session::new_session_update_channel();
  // The session bypasses permission questions, so nobody is ever asked.
  acp::PermissionChannel permissions = acp::new_permission_channel();

  auto submit = [&](const std::string& message_id, const std::string& text) {
    ASSERT_TRUE(tracker->begin_prompt(message_id).ok());
    session::PromptTurnRequest r;
    r.session_id = session_id;
    r.cwd = work.string();
    r.prompt.push_back(protocol::acp::ContentBlock::text(text));
    r.publisher = updates.publisher;
    r.permission_asker = acp::requester_asker(permissions.requester);
    auto outcome = rt.block_on(executor.execute(std::move(r)));
    tracker->end_prompt();
    ASSERT_TRUE(std::holds_alternative<session::TurnStopReason>(outcome.value));
  };

  struct Point {
    std::string id;
    std::string created, edited;
  };
  std::vector<Point> points;
  points.push_back({"m1", read_bytes(created), read_bytes(edited)});
  submit("m1", "write notes and fix main");
  ASSERT_EQ(read_bytes(edited), "long main() {\n  return 1;\n}\n" + binary_tail) << "both edits ran";
  points.push_back({"m2", read_bytes(created), read_bytes(edited)});
  submit("m2", "extend the notes");
  ASSERT_EQ(read_bytes(created), "# notes v2\n");
  points.push_back({"m3", read_bytes(created), read_bytes(edited)});
  ASSERT_TRUE(tracker->begin_prompt("m3").ok());  // the next prompt's snapshot records the end state
  tracker->end_prompt();

  // Only the first change of a file in a turn was backed up: one record per file in m1.
  auto manifest = storage::file_history::read_manifest(tracker->store());
  ASSERT_TRUE(manifest.ok() && manifest->has_value());
  const auto& first = (*manifest)->snapshots.front().tracked_file_backups;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first.at("notes.md").backup_file_name) << "notes.md did not exist before turn 1";
  EXPECT_EQ(first.at("src/main.c").version, 1u);

  // Rewind to every point, out of order, each in a new process.
  for (int index : {0, 2, 1, 0, 2}) {
    const Point& p = points[static_cast<std::size_t>(index)];
    SCOPED_TRACE(p.id);
    const json::Value report = rewind_in_new_process(tracker->store(), p.id);
    EXPECT_EQ(report["failed"], 0) << report.dump();
    EXPECT_EQ(read_bytes(created), p.created);
    EXPECT_EQ(read_bytes(edited), p.edited);
  }
  EXPECT_EQ(read_bytes(edited), points[2].edited);
}

}  // namespace

namespace {

// The hook on its own: files outside the working directory and changes outside a prompt are
// let through untracked; a backup that cannot be made stops the change with a way out.
TEST(FileHistoryWriteHook, TracksOnlyWhatItCanAndRefusesUnbackedChanges) {
  ts::TempDir tmp{"tavik-file-history-hook"};
  const fs::path work = tmp.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "a.txt") << "a";
  auto tracker = std::make_shared<storage::FileHistoryTracker>(
      storage::FileHistoryStore{tmp.path() / "projects", work, work.string(), "s1"});
  engine::executor::FileHistoryWriteHook hook(tracker);

  EXPECT_TRUE(hook.before_write((work / "a.txt").string(), std::nullopt).ok()) << "no prompt is current";
  EXPECT_FALSE(storage::file_history::read_manifest(tracker->store())->has_value());

  ASSERT_TRUE(tracker->begin_prompt("m1").ok());
  EXPECT_TRUE(hook.before_write((tmp.path() / "elsewhere.txt").string(), std::nullopt).ok());
  EXPECT_TRUE(hook.before_write((work / "a.txt").string(), std::nullopt).ok());
  auto manifest = storage::file_history::read_manifest(tracker->store());
  EXPECT_EQ((*manifest)->tracked_files, std::set<std::string>{"a.txt"});

  // The backups folder cannot be created: the change is refused.
  const fs::path backups = storage::file_history::history_dir(tracker->store()) / "backups";
  fs::remove_all(backups);
  std::ofstream(backups) << "in the way";
  std::ofstream(work / "b.txt") << "b";
  tavik::Status refused = hook.before_write((work / "b.txt").string(), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      refused.error().message().starts_with("could not back up " + (work / "b.txt").string() + " before changing it ("))
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("and try again"), std::string::npos);
}

// A turn that runs on after the front end moved to another session (detached into a background
// job) keeps backing its files up in its own session's history under its own prompt, never under
// the prompt the front end runs meanwhile; once it ends its changes are no longer tracked, and
// coming back to a session whose turn still runs makes its prompt current again.
TEST(FileHistoryWriteHook, ATurnLeftRunningBacksUpIntoItsOwnSession) {
  ts::TempDir tmp{"tavik-file-history-detached"};
  const fs::path work = tmp.path() / "work";
  fs::create_directories(work);
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) std::ofstream(work / f) << f;
  const storage::FileHistoryStore store_a{tmp.path() / "projects", work, work.string(), "sess-a"};
  const storage::FileHistoryStore store_b{tmp.path() / "projects", work, work.string(), "sess-b"};
  auto tracker = std::make_shared<storage::FileHistoryTracker>(store_a);
  engine::executor::FileHistoryWriteHook hook(tracker);
  const auto snapshot_files = [](const storage::FileHistoryStore& store, const std::string& message_id) {
    std::set<std::string> out;
    auto manifest = storage::file_history::read_manifest(store);
    if (!manifest || !manifest->has_value()) return out;
    for (const auto& snap : (*manifest)->snapshots) {
      if (snap.message_id != message_id) continue;
      for (const auto& [path, backup] : snap.tracked_file_backups) out.insert(path);
    }
    return out;
  };

  ASSERT_TRUE(tracker->begin_prompt("prompt-a").ok());
  tracker->rebind(store_b);  // the turn of prompt-a goes on without the front end
  EXPECT_FALSE(tracker->current_prompt());
  ASSERT_TRUE(tracker->begin_prompt("prompt-b").ok());
  ASSERT_TRUE(hook.before_write((work / "a.txt").string(), std::string("sess-a")).ok());
  ASSERT_TRUE(hook.before_write((work / "b.txt").string(), std::string("sess-b")).ok());
  EXPECT_EQ(snapshot_files(store_a, "prompt-a"), std::set<std::string>{"a.txt"});
  EXPECT_EQ(snapshot_files(store_b, "prompt-b"), std::set<std::string>{"b.txt"});

  // Back in the first session while its turn still runs: its prompt is the current one again.
  tracker->end_prompt();
  tracker->rebind(store_a);
  EXPECT_EQ(tracker->current_prompt(), "prompt-a");
  ASSERT_TRUE(hook.before_write((work / "c.txt").string(), std::nullopt).ok());
  EXPECT_EQ(snapshot_files(store_a, "prompt-a"), (std::set<std::string>{"a.txt", "c.txt"}));

  // Left again, and its turn ends: its later changes belong to no prompt.
  tracker->rebind(store_b);
  tracker->end_session_prompt("sess-a");
  ASSERT_TRUE(hook.before_write((work / "d.txt").string(), std::string("sess-a")).ok());
  EXPECT_EQ(snapshot_files(store_a, "prompt-a"), (std::set<std::string>{"a.txt", "c.txt"}));
  EXPECT_EQ(snapshot_files(store_b, "prompt-b"), std::set<std::string>{"b.txt"});
}

}  // namespace
