// Everything tavik keeps under the configuration directory is the user's alone: each kind of file
// is written by its own component, under a umask that would leave others able to read it, and
// every file of the tree is then 0600 and every folder 0700.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agents/agent_file.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "coordinator/worker_report_file.hpp"
#include "memory/memory_prompt.hpp"
#include "memory/save.hpp"
#include "platform/base/environment.hpp"
#include "session/ultraplan_store.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_guard.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/task_store.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"
#include "update/update_state.hpp"
#include "workflow/run_files.hpp"

namespace tavik {
namespace {

namespace stdfs = std::filesystem;

// Returns the permission bits, including set-id and sticky, of the entry itself and not of a
// link's target. A failed lookup gives 0, which matches neither 0600 nor 0700, so it shows up as a
// failed check.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

TEST(ConfigDirFiles, EveryKindIsWrittenOwnerOnly) {
  testing::TempDir root("config-dir-files");
  const stdfs::path home = root.path() / "home";
  stdfs::create_directories(home);
  const stdfs::path project = root.path() / "project";
  stdfs::create_directories(project);
  // The configuration directory is home's own `.tavik`, which the worker reports are kept in too.
  env::ScopedOverride env({{"HOME", home.string()}, {"TAVIK_CONFIG_DIR", std::nullopt}});
  // Resolved only after the override, since it depends on the environment. The assertion below
  // stops the test before anything is written if the result is not the temporary home, which keeps
  // the user's real configuration untouched.
  const stdfs::path config = config::resolve_config_dir();
  ASSERT_EQ(config, home / ".tavik");
  // Under this mask a file created with the usual 0666 would end as 0644 and a folder as 0755, so
  // the modes checked below can only come from the writers. It is set before the first write into
  // the configuration directory.
  testing::UmaskGuard umask(022);

  const stdfs::path projects = config / "projects";
  const stdfs::path workflows = workflow::session_workflows_dir(projects, "session-1");
  const stdfs::path transcripts = workflow::run_transcript_dir(projects, "session-1", "run-1");
  struct Kind {
    const char* label;
    std::function<Status()> write;
    stdfs::path file;  // relative to the configuration directory
  };
  // The writers are only stored here and run later, in this order, by the loop below. Those that
  // capture do so by reference, so the paths above must outlive the list. The team is written as
  // "Alpha" but its folder is `alpha`.
  const std::vector<Kind> kinds = {
      {"config.json", [&] { return config::write_config_file(config, {}); }, "config.json"},
      {"settings.json", [] { return config::persist_ui_mode(true); }, "settings.json"},
      {"team file", [] { return tasks::write_team_file("Alpha", tasks::TeamFile{.name = "Alpha"}); },
       "teams/alpha/config.json"},
      {"inbox",
       [] { return tasks::append_to_inbox("Alpha", "bob", tasks::MailboxMessage{.from = "lead", .text = "hi"}); },
       "teams/alpha/inboxes/bob.json"},
      {"task list",
       [] {
         // The first task of a new list gets the id 1, which is the id the expected path is built
         // from.
         auto made = tasks::create_task("list-1", tasks::NewTask{.subject = "s", .description = "d"});
         return made ? ok_status() : Status(made.error());
       },
       stdfs::relative(tasks::task_file_path("list-1", "1"), config)},
      {"workflow copy",
       [&] {
         auto made = workflow::persist_script(workflows, "flow", "run-1", "export default 1;");
         return made ? ok_status() : Status(made.error());
       },
       stdfs::relative(workflows / "flow_run-1.js", config)},
      {"workflow journal",
       [&] {
         return workflow::append_journal_record(transcripts / "journal.jsonl", {{"a", 1}});
       },
       stdfs::relative(transcripts / "journal.jsonl", config)},
      {"workflow snapshot",
       [&] {
         // The snapshot's file name comes from the run id: run-1 gives run-1.json, next to the
         // script copy.
         workflow::SnapshotFacts facts;
         facts.run_id = "run-1";
         facts.script_path = workflows / "flow_run-1.js";
         facts.transcript_dir = transcripts;
         return workflow::write_snapshot(facts, "done", std::nullopt, std::nullopt);
       },
       stdfs::relative(workflows / "run-1.json", config)},
      {"memory",
       [&] {
         memory::save::SaveMemoryInput in;
         in.type = memory::save::MemoryType::User;
         in.title = "Prefers tabs";
         in.description = "indentation";
         in.content = "Tabs, not spaces.";
         auto saved = memory::save::upsert_memory(project, std::move(in));
         // The result is a variant, and anything but a save outcome counts as a failure of this
         // row.
         return std::holds_alternative<memory::save::MemorySaveOutcome>(saved) ? ok_status()
                                                                               : Status(Error("not saved"));
       },
       "memory/user/MEMORY.md"},
      {"agent memory folder",
       [&] {
         (void)memory::agent_memory::agent_memory_prompt("helper", memory::agent_memory::AgentMemoryScope::User,
                                                         project);
         // The prompt text is of no interest; the call is made because it creates the agent's
         // folder. It reports nothing here, so the existence check in the loop is what proves the
         // row.
         return ok_status();
       },
       "agent-memory/helper"},
      {"user agent",
       [&] {
         auto saved =
             agents::save_agent_file(agents::agent_paths_for(project, config), agents::AgentLocation::UserSettings,
                                     "helper", "---\nname: helper\n---\n");
         return saved ? ok_status() : Status(saved.error());
       },
       "agents/helper.md"},
      {"update state", [&] { return update::write_update_state(update::update_state_path(config), {}); },
       "update_state.json"},
      {"ultraplan run state",
       [&] {
         // The empty path in this row skips the existence check, but the mode of whatever is
         // written is still checked by the walk over the tree.
         ultraplan::RunState state;
         state.run_id = "plan-1";
         return session::write_ultraplan_run_state(projects, project.string(), state);
       },
       {}},  // found by the walk below
      {"worker report",
       [] { return coordinator::write_auto_report(*coordinator::worker_report_path("task-1"), "done"); },
       stdfs::relative(*coordinator::worker_report_path("task-1"), config)},
  };
  // All rows write into one tree, and the modes are checked only after the last, so a later writer
  // that loosened an earlier folder would be noticed too.
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.label);
    const Status written = kind.write();
    ASSERT_TRUE(written.ok()) << written.error().message();
    // Makes sure that the writer really used the expected place; without it a file written
    // elsewhere would escape the mode check.
    if (!kind.file.empty()) EXPECT_TRUE(stdfs::exists(config / kind.file)) << config / kind.file;
  }
  // Every file and folder of the tree, what the rows named and what came with them (locks,
  // indexes, marks, the folders on the way).
  EXPECT_EQ(mode_of(config), 0700u);
  // Counted so that the mode checks cannot pass over a nearly empty tree.
  std::size_t files = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(config)) {
    const unsigned want = entry.is_directory() ? 0700u : 0600u;
    files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(mode_of(entry.path()), want) << std::oct << entry.path() << " is 0" << mode_of(entry.path());
  }
  // One row, the agent memory folder, need not leave a file, so the 14 rows must give at least 13.
  // Locks and indexes may add more.
  EXPECT_GE(files, kinds.size() - 1);
}

}  // namespace
}  // namespace tavik
