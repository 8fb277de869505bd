// The job side of a running session moved to the background: the job runs in this process, its
// question is answered through this process's answer table, and the turn's end leaves it idle,
// failed or stopped as the user left it; a job running in another terminal is never taken over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "background/detached_answers.hpp"
#include "background/detached_turn.hpp"
#include "background/job_attach.hpp"
#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/peek_warm.hpp"
#include "background/permission_question.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

std::uint32_t self() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> event_kinds(const std::filesystem::path& dir, const std::string& id) {
  std::vector<std::string> kinds;
  const std::vector<JobEvent> events = read_job_events(dir, id, 100).value();
  for (const auto& e : events) kinds.push_back(e.kind);
  return kinds;
}

RunningDetach detach_of(std::string session, std::optional<std::string> follow_up = std::nullopt) {
  RunningDetach d;
  d.session_id = std::move(session);
  d.cwd = "/work/project";
  d.prompt = "refactor the parser";
  d.pending_prompt = std::move(follow_up);
  return d;
}

JobState change(const std::filesystem::path& dir, const std::string& id, const std::function<void(JobState&)>& f) {
  return mutate_job_state(dir, id, [&](JobState s) -> Result<JobState> {
           f(s);
           return s;
         }).value();
}

permissions::ClientPermissionRequest bash_question(const std::string& session) {
  permissions::ClientPermissionRequest r;
  r.session_id = session;
  r.tool_call_id = "toolu_1";
  r.tool_name = "Bash";
  r.options = {{"allow_once", "Yes", permissions::PermissionOptionKind::AllowOnce},
               {"reject_once", "No", permissions::PermissionOptionKind::RejectOnce}};
  return r;
}

TEST(DetachedTurn, AFreshJobRunsInThisProcessAndAFollowUpWaitsForTheTurn) {
  testing::TempDir dir;
  auto job = detach_running_session(dir.path(), detach_of("sess-1", "then write the tests")).value();
  EXPECT_EQ(job.status, JobStatus::Running);
  EXPECT_EQ(job.pid, self());
  EXPECT_EQ(job.pid_start_ticks, process_start_ticks(self()));
  EXPECT_FALSE(job.ipc_port);
  EXPECT_EQ(job.session_id, "sess-1");
  EXPECT_EQ(job.prompt, "refactor the parser");
  EXPECT_EQ(job.pending_prompt, "then write the tests");
  EXPECT_EQ(job.summary, "running detached from interactive session");
  EXPECT_TRUE(job.started_at_ms);
  EXPECT_EQ(event_kinds(dir.path(), job.job_id),
            (std::vector<std::string>{"created", "session_detached_running", "reply_queued_for_detached_turn"}));
  const auto events = read_job_events(dir.path(), job.job_id, 3).value();
  EXPECT_EQ(events[1].data["fresh"], json::Value(true));
  EXPECT_EQ(events[1].data["pid"], json::Value(self()));

  // A reply sent meanwhile has no worker to take it: it is refused, naming the status, and the
  // follow-up stays as it was.
  auto refused = deliver_reply(dir.path(), job.job_id, "and update the docs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "background job " + job.job_id + " cannot receive a queued reply while status is running");
  EXPECT_EQ(read_job_state(dir.path(), job.job_id).value().pending_prompt, "then write the tests");

  // The prompts the terminal still held join the follow-up, images after those given before.
  ASSERT_TRUE(hand_prompts_to_detached_turn(dir.path(), job.job_id, "and update the docs"));
  EXPECT_EQ(read_job_state(dir.path(), job.job_id).value().pending_prompt,
            "then write the tests\n\nand update the docs");
  const ImageAttachment first{1, "AAAA", "image/png", std::nullopt, std::nullopt};
  const ImageAttachment second{2, "BBBB", "image/jpeg", "b.jpg", std::nullopt};
  ASSERT_TRUE(hand_prompts_to_detached_turn(dir.path(), job.job_id, "look at [Image #1]", {first}));
  ASSERT_TRUE(hand_prompts_to_detached_turn(dir.path(), job.job_id, "and [Image #2]", {second}));
  EXPECT_EQ(read_job_state(dir.path(), job.job_id).value().pending_prompt_images,
            (std::vector<ImageAttachment>{first, second}));
  EXPECT_EQ(event_kinds(dir.path(), job.job_id).back(), "reply_queued_for_detached_turn");
}

TEST(DetachedTurn, TheSessionsJobIsReusedUnlessAnotherProcessRunsIt) {
  testing::TempDir dir;
  auto first = detach_running_session(dir.path(), detach_of("sess-2")).value();
  ASSERT_TRUE(complete_detached_turn(dir.path(), first.job_id, "completed: refactor the parser"));
  auto again = detach_running_session(dir.path(), detach_of("sess-2")).value();
  EXPECT_EQ(again.job_id, first.job_id);
  const auto last = read_job_events(dir.path(), again.job_id, 1).value().at(0);
  EXPECT_EQ(last.kind, "session_detached_running");
  EXPECT_EQ(last.data["reused"], json::Value(true));
  EXPECT_EQ(last.data["hasPendingPrompt"], json::Value(false));

  // A worker (any other live process) runs the job: the detach is refused and nothing changes.
  const pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  const JobState busy = change(dir.path(), first.job_id, [&](JobState& s) {
    s.pid = static_cast<std::uint32_t>(other);
    s.pid_start_ticks = process_start_ticks(static_cast<std::uint32_t>(other));
  });
  auto refused = detach_running_session(dir.path(), detach_of("sess-2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "background job " + first.job_id + " is already active while status is running");
  EXPECT_EQ(read_job_state(dir.path(), first.job_id).value(), busy);

  // Nor is it taken over by an attach from here while its turn runs there, and a numbered answer
  // from here finds nothing to answer: that question waits in the other terminal's memory.
  auto attach = prepare_attach(dir.path(), first.job_id);
  ASSERT_FALSE(attach);
  EXPECT_NE(attach.error().message().find("is running in another terminal (pid " + std::to_string(other) + ")"),
            std::string::npos);
  EXPECT_EQ(read_job_state(dir.path(), first.job_id).value().status, JobStatus::Running);
  ASSERT_TRUE(record_permission_question(dir.path(), first.job_id, bash_question("sess-2"), 1));
  auto answer = deliver_permission_answer(dir.path(), first.job_id, 0);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "background job " + first.job_id + " has no live IPC endpoint");
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(DetachedTurn, AQuestionIsAnsweredThroughThisProcessesTable) {
  testing::TempDir dir;
  auto job = detach_running_session(dir.path(), detach_of("sess-3")).value();
  expect_detached_answer(job.job_id, 7);
  ASSERT_TRUE(record_permission_question(dir.path(), job.job_id, bash_question("sess-3"), 7));
  JobState waiting = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(waiting.status, JobStatus::NeedsInput);
  EXPECT_EQ(waiting.summary, "needs input: allow Bash?");
  ASSERT_TRUE(waiting.pending_permission);
  EXPECT_EQ(waiting.pending_permission->options.at(1).kind, "RejectOnce");

  EXPECT_EQ(poll_detached_answer(job.job_id, 7).state, DetachedAnswerPoll::State::Waiting);
  auto no_option = deliver_permission_answer(dir.path(), job.job_id, 5);
  ASSERT_FALSE(no_option);
  EXPECT_EQ(no_option.error().message(), "permission query 7 has no option 6");
  ASSERT_TRUE(deliver_permission_answer(dir.path(), job.job_id, 0));
  const DetachedAnswerPoll got = poll_detached_answer(job.job_id, 7);
  EXPECT_EQ(got.state, DetachedAnswerPoll::State::Answered);
  EXPECT_EQ(got.option_id, "allow_once");
  EXPECT_EQ(poll_detached_answer(job.job_id, 7).state, DetachedAnswerPoll::State::Gone);
  EXPECT_EQ(event_kinds(dir.path(), job.job_id).back(), "permission_answer_sent");
  // Once taken, nothing waits on the question in this process any more.
  auto again = deliver_permission_answer(dir.path(), job.job_id, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "background job " + job.job_id + " has no live IPC endpoint");

  // The record of an answer to another question keeps the waiting one, but the job runs again.
  ASSERT_TRUE(record_detached_answer(dir.path(), job.job_id, 99, "permission"));
  JobState after = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(after.status, JobStatus::Running);
  EXPECT_TRUE(after.pending_permission);
  EXPECT_EQ(after.summary, "permission answered for permission; continuing");
  ASSERT_TRUE(record_detached_answer(dir.path(), job.job_id, 7, "Bash"));
  EXPECT_FALSE(read_job_state(dir.path(), job.job_id).value().pending_permission);
  EXPECT_EQ(event_kinds(dir.path(), job.job_id).back(), "permission_answered_detached");
}

TEST(DetachedTurn, TheTurnsEndLeavesTheJobIdleFailedOrAsTheUserStoppedIt) {
  struct Case {
    const char* name;
    bool stop_first;
    std::optional<std::string> failure;
    JobStatus status;
    std::optional<std::string> summary;
    bool keeps_pid;
    const char* event;
  };
  const std::string long_error = "prompt executor failed: " + std::string(100, 'x');
  const std::vector<Case> cases = {
      {"completed", false, std::nullopt, JobStatus::Idle, "completed: refactor the parser", true,
       "detached_turn_completed"},
      {"failed", false, long_error, JobStatus::Failed, failure_summary_line(long_error), false,
       "detached_turn_failed"},
      {"cancelled", false, "prompt turn was cancelled", JobStatus::Failed, "failed: prompt turn was cancelled", false,
       "detached_turn_failed"},
      {"stopped then cancelled", true, "prompt turn was cancelled", JobStatus::Stopped, std::nullopt, false,
       "detached_turn_failed"},
      {"stopped then completed", true, std::nullopt, JobStatus::Stopped, std::nullopt, false,
       "detached_turn_completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto job = detach_running_session(dir.path(), detach_of("sess-4")).value();
    expect_detached_answer(job.job_id, 1);
    std::optional<std::string> summary_before;
    std::optional<JobState> stopped;
    if (c.stop_first) {
      ASSERT_TRUE(stop_job_by_id(dir.path(), job.job_id));
      // The stop itself lets the waiting question go: the turn reads it as cancelled at once.
      EXPECT_EQ(poll_detached_answer(job.job_id, 1).state, DetachedAnswerPoll::State::Gone);
      EXPECT_EQ(read_job_events(dir.path(), job.job_id, 1).value().at(0).data, json::Value({{"selfPid", true}}));
      // Even a stop whose forgetting of this process did not get written is left as it is.
      change(dir.path(), job.job_id, [](JobState& s) {
        s.pid = static_cast<std::uint32_t>(::getpid());
      });
      stopped = read_job_state(dir.path(), job.job_id).value();
      summary_before = stopped->summary;
    }
    ASSERT_TRUE(c.failure ? fail_detached_turn(dir.path(), job.job_id, *c.failure)
                          : complete_detached_turn(dir.path(), job.job_id, "completed: refactor the parser"));
    const JobState s = read_job_state(dir.path(), job.job_id).value();
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.summary, c.stop_first ? summary_before : c.summary);
    if (stopped) {
      // Only the event appended for the turn's end counts itself in the record.
      JobState expected = *stopped;
      expected.event_count = s.event_count;
      expected.updated_at_ms = s.updated_at_ms;
      EXPECT_TRUE(s == expected) << "a stopped job's record was changed by its turn's end";
      EXPECT_EQ(s.pid, stopped->pid);
    } else {
      EXPECT_EQ(s.pid.has_value(), c.keeps_pid);
    }
    EXPECT_EQ(s.error, c.stop_first ? std::nullopt : c.failure);
    EXPECT_EQ(event_kinds(dir.path(), job.job_id).back(), c.event);
    // Its questions are gone with the turn.
    EXPECT_EQ(poll_detached_answer(job.job_id, 1).state, DetachedAnswerPoll::State::Gone);
  }
  EXPECT_EQ(failure_summary_line(long_error).size(), std::string("failed: ").size() + 72 + std::string("…").size());
}

// A follow-up waiting when the turn ends goes to the supervisor's queue as a turn to run, not as
// a warm-up: a worker that read a warm-only mark would only open the session and drop it. A
// stopped warm-up of the session is taken up again by the session's next running detach, mark and
// all, and the follow-up queued on it still runs as a turn.
TEST(DetachedTurn, AFollowUpIsQueuedAsATurnToRunEvenAfterAStoppedWarmUp) {
  testing::TempDir dir;
  // A live supervisor of record (this process), so queueing the follow-up starts none.
  Roster roster;
  roster.supervisor_pid = self();
  roster.updated_at_ms = now_unix_ms();
  ASSERT_TRUE(write_roster(dir.path(), roster));

  auto job = detach_running_session(dir.path(), detach_of("sess-7")).value();
  ASSERT_TRUE(complete_detached_turn(dir.path(), job.job_id, "completed: refactor the parser"));
  change(dir.path(), job.job_id, [](JobState& s) { s = requeue_job(std::move(s), now_unix_ms()); });
  ASSERT_TRUE(stop_job_by_id(dir.path(), job.job_id));
  ASSERT_TRUE(read_job_state(dir.path(), job.job_id).value().resume_only);

  auto again = detach_running_session(dir.path(), detach_of("sess-7", "then write the tests")).value();
  ASSERT_EQ(again.job_id, job.job_id);
  EXPECT_EQ(again.status, JobStatus::Running);
  ASSERT_TRUE(again.resume_only) << "the warm-up's mark is still on the job the turn runs in";
  ASSERT_TRUE(complete_detached_turn(dir.path(), again.job_id, "completed: refactor the parser"));
  const JobState s = read_job_state(dir.path(), again.job_id).value();
  EXPECT_EQ(s.status, JobStatus::Queued);
  EXPECT_FALSE(s.resume_only);
  EXPECT_EQ(s.pending_prompt, "then write the tests");
  EXPECT_EQ(s.summary, "queued follow-up after detached turn");
  EXPECT_FALSE(s.pid);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_EQ(event_kinds(dir.path(), again.job_id).back(), "detached_followup_queued");
}

// A turn's end that cannot be written leaves the record as the turn last wrote it, waiting on its
// question; the question went with the turn, so an answer to it is refused, not taken and lost.
TEST(DetachedTurn, AnEndThatCannotBeWrittenStillLetsTheTurnsQuestionGo) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed" : "completed");
    testing::TempDir dir;
    auto job = detach_running_session(dir.path(), detach_of("sess-7")).value();
    expect_detached_answer(job.job_id, 1);
    ASSERT_TRUE(record_permission_question(dir.path(), job.job_id, bash_question("sess-7"), 1));
    // The job's state lock cannot be taken, so the record cannot be changed.
    const std::filesystem::path lock = job_dir(dir.path(), job.job_id) / "state.lock";
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    EXPECT_FALSE(failed ? fail_detached_turn(dir.path(), job.job_id, "prompt turn was cancelled")
                        : complete_detached_turn(dir.path(), job.job_id, "turn completed"));
    const JobState s = read_job_state(dir.path(), job.job_id).value();
    EXPECT_EQ(s.status, JobStatus::NeedsInput);
    EXPECT_TRUE(s.pending_permission);
    EXPECT_FALSE(deliver_permission_answer(dir.path(), job.job_id, 0));
    EXPECT_EQ(poll_detached_answer(job.job_id, 1).state, DetachedAnswerPoll::State::Gone);
  }
}

// The terminal that runs the turn takes it back: the job is its attached session's again, with
// nothing left that names this process or waits here, and the follow-up comes back to run there.
TEST(DetachedTurn, TakingTheTurnBackLeavesTheJobIdleWithNoWorkerOrQuestion) {
  testing::TempDir dir;
  auto job = detach_running_session(dir.path(), detach_of("sess-5", "then write the tests")).value();
  expect_detached_answer(job.job_id, 1);
  ASSERT_TRUE(record_permission_question(dir.path(), job.job_id, bash_question("sess-5"), 1));
  const ImageAttachment image{1, "AAAA", "image/png", std::nullopt, std::nullopt};
  change(dir.path(), job.job_id, [&](JobState& s) { s.pending_prompt_images = {image}; });
  auto taken = take_back_detached_job(dir.path(), job.job_id, "sess-5");
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(taken->was, JobStatus::NeedsInput);
  EXPECT_EQ(taken->follow_up, "then write the tests");
  EXPECT_EQ(taken->follow_up_images, std::vector<ImageAttachment>{image});
  const JobState s = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(taken->job.status, JobStatus::Idle);
  EXPECT_EQ(s.status, JobStatus::Idle);
  EXPECT_EQ(s.session_id, "sess-5");
  EXPECT_FALSE(s.pid || s.pid_start_ticks || s.ipc_port || s.ipc_token || s.pending_permission || s.pending_prompt ||
               s.exit_code || s.error || s.completed_at_ms);
  EXPECT_TRUE(s.pending_prompt_images.empty());
  EXPECT_EQ(poll_detached_answer(job.job_id, 1).state, DetachedAnswerPoll::State::Gone);
  EXPECT_EQ(event_kinds(dir.path(), job.job_id).back(), "detached_idle");
  // Nothing waits here any more: an answer from the Agent View is refused.
  EXPECT_FALSE(deliver_permission_answer(dir.path(), job.job_id, 0));
}

TEST(DetachedTurn, ATurnIsCheckedAndTakenBackOnlyFromAJobThatStillRunsItHere) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::string&)> before;
    const char* session;
    std::string message;  // after "background job <id> "
  };
  const std::vector<Case> cases = {
      {"another session", nullptr, "sess-other", "no longer points at detached session sess-other"},
      {"turn ended", [](auto& dir, auto& id) { ASSERT_TRUE(complete_detached_turn(dir, id, "turn completed")); },
       "sess-6", "is not an in-process detached session while status is idle"},
      {"stopped", [](auto& dir, auto& id) { ASSERT_TRUE(stop_job_by_id(dir, id)); }, "sess-6",
       "is not an in-process detached session while status is stopped"},
      {"another process", [](auto& dir, auto& id) { change(dir, id, [](JobState& s) { s.pid = self() + 1; }); },
       "sess-6", "is not an in-process detached session while status is running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto job = detach_running_session(dir.path(), detach_of("sess-6")).value();
    if (c.before) c.before(dir.path(), job.job_id);
    const JobState before = read_job_state(dir.path(), job.job_id).value();
    const std::size_t events = event_kinds(dir.path(), job.job_id).size();
    // The attach checks before it asks for the turn, and the turn's keeper again as it lets go.
    auto checked = check_job_session(dir.path(), job.job_id, c.session);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "background job " + job.job_id + " " + c.message);
    auto taken = take_back_detached_job(dir.path(), job.job_id, c.session);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "background job " + job.job_id + " " + c.message);
    EXPECT_EQ(read_job_state(dir.path(), job.job_id).value(), before);
    EXPECT_EQ(event_kinds(dir.path(), job.job_id).size(), events);
  }
}

}  // namespace
}  // namespace tavik::background
