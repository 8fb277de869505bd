// Sending the idle session to the background: where its failure is shown.
#include "tui/runner/background_detach.hpp"

#include <gtest/gtest.h>

#include "tui/runner/error_lines.hpp"

#include <unistd.h>

#include "background/detach.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "local-session/local_session.hpp"
#include "session/active_lock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

// The configuration folder is a file, so no job can be written. While an agent's conversation is
// shown the failure is shown under it, not in the session's transcript behind it; with none
// shown it is in the session's transcript. Either way the session stays.
TEST(BackgroundDetach, AFailureIsShownWhereTheUserLooks) {
  tavik::testing::TempDir home("background-detach");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", home.write("not-a-folder", "x"));
  for (const bool agent_shown : {false, true}) {
    SCOPED_TRACE(agent_shown ? "agent shown" : "main shown");
    local_session::LocalEngineSession session;
    session.session_id = "s-1";
    session.cwd = home.path().string();
    App app;
    if (agent_shown) {
      app.attached_agent = AttachedAgent{};
      app.attached_agent->id = "a1";
    }
    detach_idle_session(app, session, std::nullopt, nullptr);
    const std::vector<std::string> main = error_lines(app.transcript);
    const std::vector<std::string> shown = agent_shown ? error_lines(app.attached_agent->view) : main;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("Failed to background session: ")) << shown[0];
    if (agent_shown) {
      EXPECT_TRUE(main.empty());
      // Kept across the redraws of the agent's conversation.
      EXPECT_EQ(app.attached_agent->refusals, shown);
    }
    EXPECT_TRUE(app.transcript_follow);
    EXPECT_EQ(session.session_id, "s-1");
  }
}

// A follow-up makes the job run at once in a worker, which opens the job's session: the job is
// queued only once this terminal has let that session go. A terminal that cannot let it go (here,
// no fresh session can be held) stays on it, still attached to its job, with nothing queued;
// one that can queues the follow-up, whether the session was taken from the job or not.
TEST(BackgroundDetach, AFollowUpIsQueuedOnlyOnceTheSessionIsLetGo) {
  for (const bool attached : {true, false}) {
    for (const bool can_let_go : {false, true}) {
      SCOPED_TRACE(std::string(attached ? "attached" : "not attached") + (can_let_go ? ", let go" : ", held"));
      tavik::testing::TempDir home("background-detach-order");
      const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", (home.path() / "config").string());
      // A live supervisor of record (this process), so queueing starts none.
      background::Roster roster;
      roster.supervisor_pid = static_cast<std::uint32_t>(::getpid());
      roster.updated_at_ms = background::now_unix_ms();
      ASSERT_TRUE(background::write_roster(home.path() / "config", roster));

      local_session::LocalEngineSession session;
      session.projects_dir = home.path() / "projects";
      session.cwd = (home.path() / "work").string();
      session.registry = std::make_shared<session::SessionRegistry>();
      session.session_id = session.registry->create_session(session.cwd, {}).session_id;
      const std::string held = session.session_id;
      auto locked = session::acquire_active_lock(session.projects_dir, session.cwd, held);
      ASSERT_TRUE(locked.acquired());
      session.active_lock = std::make_shared<session::ActiveSessionLock>(std::move(*locked.lock()));
      App app;
      if (attached) {
        background::IdleDetach before;
        before.session_id = held;
        before.cwd = session.cwd;
        app.attached_job = background::background_idle_session(home.path() / "config", before).value().job_id;
      }
      // Below a file no lock of a fresh session can be made.
      if (!can_let_go) session.projects_dir = std::filesystem::path(home.write("not-a-folder", "x")) / "projects";

      detach_idle_session(app, session, std::string("now summarise it"), nullptr);
      const auto jobs = background::list_jobs(home.path() / "config").value();
      ASSERT_EQ(jobs.size(), 1u);
      const background::JobState& job = jobs[0];
      EXPECT_EQ(job.session_id, held);
      if (can_let_go) {
        EXPECT_NE(session.session_id, held);
        EXPECT_FALSE(session::is_session_active(home.path() / "projects", session.cwd, held));
        EXPECT_EQ(job.status, background::JobStatus::Queued);
        EXPECT_FALSE(app.attached_job.has_value());
      } else {
        EXPECT_EQ(session.session_id, held);
        EXPECT_NE(job.status, background::JobStatus::Queued) << "queued while this terminal still holds its session";
        EXPECT_EQ(app.attached_job.has_value(), attached);
      }
    }
  }
}

}  // namespace
}  // namespace tavik::tui::runner
