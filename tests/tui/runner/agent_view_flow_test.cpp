#include "tui/runner/agent_view_flow.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "background/job_store.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;
using K = agent_view::Action::Kind;

// Shift+Enter is refused before anything is made while a turn runs here or the session is not
// there yet: the view stays open, says why, and the transcript gets nothing.
TEST(DispatchAttached, IsRefusedOnTheStatusLineWhileATurnRunsOrTheSessionIsStarting) {
  struct Case {
    bool turn_running;
    std::string status;
  };
  for (const Case& c : {Case{true, "cannot dispatch and attach while a prompt is running"},
                        Case{false, "failed to create attached background job: no session is running yet"}}) {
    App app;
    app.agent_view.emplace();
    const auto started =
        runner::dispatch_attached(app, nullptr, agent_view::Action::of(K::DispatchAndAttach, {}, "fix the docs"),
                                  c.turn_running);
    EXPECT_FALSE(started) << c.status;
    ASSERT_TRUE(app.agent_view) << c.status;
    EXPECT_EQ(app.agent_view->status_message, c.status);
    EXPECT_TRUE(app.transcript.entries.empty()) << c.status;
    EXPECT_FALSE(app.attached_job) << c.status;
  }
}

// The line an interrupt gives back is the one written, its line breaks kept, with the images it
// named as the composer's pastes; an image whose marker is gone comes back behind its marker, so
// the composer, which sends only what its text names, sends it again.
TEST(DispatchLineToRestore, KeepsTheTextAsWrittenAndEveryImageBehindAMarker) {
  auto image = [](std::uint32_t id) {
    protocol::StoredPastedContent p;
    p.id = id;
    p.type = "image";
    p.content = "ZGF0YQ" + std::to_string(id);
    p.media_type = "image/png";
    return p;
  };
  struct Case {
    std::string name;
    std::string line;
    std::vector<protocol::StoredPastedContent> images;
    std::string text;
  };
  const Case cases[] = {
      {"a named image",
       "look at [Image #1]\nand the second line",
       {image(1)},
       "look at [Image #1]\nand the second line"},
      {"text alone", "first line\n\n  indented third", {}, "first line\n\n  indented third"},
      {"pictures with no words", "", {image(1), image(2)}, "[Image #1] [Image #2]"},
      {"one marker deleted", "compare [Image #2]", {image(1), image(2)}, "compare [Image #2] [Image #1]"},
  };
  for (const Case& c : cases) {
    const runner::RestoreComposer typed = runner::dispatch_line_to_restore(c.line, c.images);
    EXPECT_EQ(typed.text, c.text) << c.name;
    EXPECT_EQ(typed.pasted_contents, c.images) << c.name;
    EXPECT_EQ(typed.cursor, c.text.size()) << c.name;
  }
}

// A configuration folder of its own with jobs written as a worker would leave them, and an open
// view whose rows include one no job stands behind: a reload of the rows drops it. The supervisor
// lease is not due, so nothing here starts a supervisor.
class AgentViewActions : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 5000;

  AgentViewActions() {
    std::filesystem::create_directories(work());
    app.agent_view.emplace();
    app.agent_view_lease_ms = kNow;
    app.agent_view->rows = {ghost_row(), agent_row()};
    session.working_dir = work();
    session.cwd = work().string();
    session.session_id = "s-here";
  }

  std::filesystem::path config() const { return home.path() / "cfg"; }
  std::filesystem::path work() const { return home.path() / "work"; }
  std::filesystem::path job_dir(const std::string& id) const { return config() / "jobs" / id; }

  // A stopped job of this directory unless `change` makes it otherwise.
  void write_job(const std::string& id, const std::function<void(background::JobState&)>& change = {}) const {
    background::JobState job;
    job.job_id = id;
    job.cwd = work().string();
    job.prompt = "an older job";
    job.status = background::JobStatus::Stopped;
    job.created_at_ms = job.updated_at_ms = 1;
    if (change) change(job);
    std::filesystem::create_directories(job_dir(id));
    ASSERT_TRUE(background::write_job_state(config(), job).ok()) << id;
  }

  static agent_view::AgentRow ghost_row() {
    agent_view::AgentRow row;
    row.id = "bg-ghost";
    row.name = "a job nobody wrote";
    return row;
  }
  static agent_view::AgentRow agent_row() {
    agent_view::AgentRow row;
    row.id = "a1";
    row.name = "reviewer";
    row.status_line = "completed";
    row.kind = agent_view::RowKind::InProcess;
    return row;
  }
  bool rows_kept() const {
    const auto& rows = app.agent_view->rows;
    return std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.id == "bg-ghost"; });
  }

  runner::AgentViewExit apply(agent_view::Action action, bool turn_running = false, bool with_session = true) {
    return runner::apply_agent_view_action(app, with_session ? &session : nullptr, std::move(action), turn_running,
                                           kNow);
  }

  tavik::testing::TempDir home{"agent-view-actions"};
  tavik::testing::ScopedEnv config_dir{"TAVIK_CONFIG_DIR", (home.path() / "cfg").string()};
  App app;
  local_session::LocalEngineSession session;
};

// What failed, or what changes nothing the rows show, leaves the rows as they were; what changed
// a job reads them again. An agent row that cannot be opened in the main area is shown in the
// peek instead, and the view stays: closing it would answer Enter with nothing.
TEST_F(AgentViewActions, TheRowsAreReadAgainOnlyAfterAChange) {
  write_job("bg-done");
  struct Case {
    agent_view::Action action;
    std::string status;
    bool reloaded;
  };
  const Case cases[] = {
      {agent_view::Action::of(K::StopJob, "bg-missing"), "failed to stop bg-missing: ", false},
      {agent_view::Action::of(K::RenameJob, "bg-missing", "new name"), "failed to rename bg-missing: ", false},
      {agent_view::Action::of(K::RemoveJob, "bg-missing"), "failed to remove bg-missing: ", false},
      {agent_view::Action::of(K::OpenExternalEditor, {}, "draft"),
       "external editor is only available from Agent View input", false},
      {agent_view::Action::of(K::RunBashInAgent, "a1", "ls"),
       "failed to run bash in a1: Agent \"a1\" has no active task.", false},
      {agent_view::Action::of(K::WarmPeek, "bg-done"), "peek panel shown", false},
      {agent_view::Action::of(K::OpenAgent, "a1"), "showing reviewer (completed)", false},
      {agent_view::Action::of(K::TogglePin, "bg-done"), "pinned bg-done", true},
  };
  for (const Case& c : cases) {
    const std::string what = c.action.job_id + " " + std::to_string(static_cast<int>(c.action.kind));
    app.agent_view->rows = {ghost_row(), agent_row()};
    app.agent_view->peek_open = false;
    EXPECT_EQ(apply(c.action), runner::AgentViewExit::Stay) << what;
    ASSERT_TRUE(app.agent_view) << what;
    EXPECT_TRUE(app.agent_view->status_message.value_or("").starts_with(c.status))
        << what << ": " << app.agent_view->status_message.value_or("");
    EXPECT_EQ(rows_kept(), !c.reloaded) << what;
    if (c.action.kind == K::OpenAgent) EXPECT_TRUE(app.agent_view->peek_open);
  }
  const auto& rows = app.agent_view->rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "bg-done");
  EXPECT_TRUE(rows[0].pinned);
}

// A move past a neighbour: at either end there is none; a job of the move that the listing no
// longer has (its folder went after the rows were read) is named in the refusal, whichever of
// the two it is, and no job's order is rewritten.
TEST_F(AgentViewActions, AMoveNamesTheJobTheListingLacks) {
  write_job("bg-a");
  write_job("bg-c");
  auto job_row = [](const std::string& id) {
    agent_view::AgentRow row;
    row.id = id;
    return row;
  };
  struct Case {
    std::string id;
    bool up;
    std::string status;
  };
  const Case cases[] = {
      {"bg-a", true, "no job row to move past"},
      {"bg-a", false, "failed to move bg-a: background job bg-b not found"},
      {"bg-b", true, "failed to move bg-b: background job bg-b not found"},
      {"bg-c", true, "failed to move bg-c: background job bg-b not found"},
  };
  for (const Case& c : cases) {
    app.agent_view->rows = {job_row("bg-a"), job_row("bg-b"), job_row("bg-c")};
    apply(agent_view::Action::of(c.up ? K::MoveJobUp : K::MoveJobDown, c.id));
    ASSERT_TRUE(app.agent_view) << c.id;
    EXPECT_EQ(app.agent_view->status_message, c.status) << c.id << (c.up ? " up" : " down");
  }
  for (const char* id : {"bg-a", "bg-c"}) {
    auto job = background::read_job_state(config(), id);
    ASSERT_TRUE(job.ok()) << id;
    EXPECT_EQ(job->sort_order, 0) << id << " was renumbered by a move that failed";
  }
}

// Attaching switches this interface to the job's session; it is refused, the view and the session
// left as they were, while a turn runs here, when the job works in another directory (whose
// sessions this interface cannot run), and when its turn still runs inside this very process.
TEST_F(AgentViewActions, AttachingIsRefusedWhereTheSessionCouldNotBeTakenOverSafely) {
  write_job("bg-here");
  write_job("bg-far", [](background::JobState& j) { j.cwd = "/elsewhere/far"; });
  write_job("bg-self", [](background::JobState& j) {
    j.status = background::JobStatus::Running;
    j.pid = static_cast<std::uint32_t>(::getpid());
    j.session_id = "s-self";
  });
  struct Case {
    std::string id;
    bool turn_running;
    std::string reason;
  };
  const Case cases[] = {
      {"bg-here", true, "wait for the running prompt to end"},
      {"bg-far", false, "it works in /elsewhere/far; run `tavik attach bg-far` to open it there"},
      {"bg-self", false, "its turn still runs here in the background; wait for it to end, or stop it with Ctrl+X"},
  };
  for (const Case& c : cases) {
    app.agent_view->rows = {ghost_row(), agent_row()};
    EXPECT_EQ(apply(agent_view::Action::of(K::AttachJob, c.id), c.turn_running), runner::AgentViewExit::Stay) << c.id;
    ASSERT_TRUE(app.agent_view) << c.id;
    EXPECT_EQ(app.agent_view->status_message, "failed to attach " + c.id + ": " + c.reason);
    EXPECT_TRUE(rows_kept()) << c.id;
    EXPECT_FALSE(app.attached_job) << c.id;
    EXPECT_EQ(session.session_id, "s-here") << c.id;
    EXPECT_TRUE(app.transcript.entries.empty()) << c.id;
  }
}

// Removing names what of a job's worktree was kept for the work in it, since the job's own
// record of that goes with its folder. A group removal goes on past a job that cannot be stopped,
// reporting the first error, and still removes a job whose record cannot be read (it could never
// be stopped, so it would stay listed for good).
TEST_F(AgentViewActions, RemovingSaysWhatWasKeptAndAnUnreadableJobStillGoes) {
  const std::filesystem::path tree = home.path() / "tree";
  ASSERT_TRUE(tavik::testing::run_shell("git init -q '" + tree.string() + "' && echo draft > '" +
                                        (tree / "draft.txt").string() + "'")
                  .succeeded());
  write_job("bg-kept", [&](background::JobState& j) { j.worktree_path = tree.string(); });
  EXPECT_EQ(apply(agent_view::Action::of(K::RemoveJob, "bg-kept")), runner::AgentViewExit::Stay);
  const std::string removed = app.agent_view->status_message.value_or("");
  EXPECT_TRUE(removed.starts_with("removed bg-kept; kept worktree " + tree.string() +
                                  ": it has uncommitted changes (branch tavik/agent-"))
      << removed;
  EXPECT_FALSE(std::filesystem::exists(job_dir("bg-kept")));
  EXPECT_TRUE(std::filesystem::exists(tree / "draft.txt"));

  const std::string damaged = "bg-unreadable" + std::to_string(::getpid());
  std::filesystem::create_directories(job_dir(damaged));
  std::ofstream(job_dir(damaged) / "state.json") << "{\"jobId\": ";
  write_job("bg-done");
  agent_view::Action group = agent_view::Action::of(K::RemoveGroupJobs, {}, "Stopped");
  group.job_ids = {"bg-missing", damaged, "bg-done"};
  EXPECT_EQ(apply(group), runner::AgentViewExit::Stay);
  const std::string status = app.agent_view->status_message.value_or("");
  EXPECT_TRUE(status.starts_with("removed 2 job(s) from Stopped; its state could not be read, so a worktree it may "
                                 "have had was left in place (`git worktree list` shows it); first error: bg-missing: "))
      << status;
  EXPECT_FALSE(std::filesystem::exists(job_dir(damaged)));
  EXPECT_FALSE(std::filesystem::exists(job_dir("bg-done")));
}

}  // namespace
