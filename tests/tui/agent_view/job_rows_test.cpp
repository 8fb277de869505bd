// A job's row from its files: its name, group, activity and pull-request marks, status line, and
// the peek lines read from its waiting question, transcript, events and log; reloading keeps the
// cursor on the same job.
#include "tui/agent_view/job_rows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "session/paths.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace bg = background;

// Creates a job in dir and then applies the change through the store, so the files on disk agree
// with the returned state. That matters because build_job_row takes the directory as well as the
// state and reads the job's other files from it.
bg::JobState make_job(const std::filesystem::path& dir, std::function<void(bg::JobState&)> change) {
  auto job = bg::create_job(dir, "look into the build", "/repo", {}, std::nullopt).value();
  // Tests that write a transcript pass this same "/repo" to transcript_path; with another
  // directory the row would not find their file.
  return bg::mutate_job_state(dir, job.job_id, [&](bg::JobState s) -> Result<bg::JobState> {
           change(s);
           return s;
         }).value();
}

TEST(AgentViewJobRows, GroupActivityAndPullRequestMarksTable) {
  testing::TempDir dir;
  using S = bg::JobStatus;
  struct Case {
    S status;
    bool pinned;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> summary;
    RowGroup group;
    RowActivity activity;
    // Here 0 goes with a request that is merely mentioned or opened and 2 with a merged one; 1,
    // for ready, is covered by the test on pull-request records below. A job without requests has
    // kNoPullRequest, so 0 must not be read as "none".
    std::uint8_t pr_state;
    std::uint64_t pr_count;
  };
  // Pinning replaces the group but not the activity: the pinned running job is still Active. A
  // succeeded job is ReadyForReview when its summary names a request and Completed otherwise. "#42
  // Merged, #43 closed" names two, so the count is 2, and the word's capital letter does not
  // matter.
  const Case cases[] = {
      {S::Queued, false, std::nullopt, std::nullopt, RowGroup::Idle, RowActivity::Waiting, kNoPullRequest, 0},
      {S::Running, false, 42, std::nullopt, RowGroup::Working, RowActivity::Active, kNoPullRequest, 0},
      {S::NeedsInput, false, 42, std::nullopt, RowGroup::NeedsInput, RowActivity::Waiting, kNoPullRequest, 0},
      {S::Running, true, 42, std::nullopt, RowGroup::Pinned, RowActivity::Active, kNoPullRequest, 0},
      {S::Succeeded, false, std::nullopt, "opened #42", RowGroup::ReadyForReview, RowActivity::Inactive, 0, 1},
      {S::Succeeded, false, std::nullopt, "#42 Merged, #43 closed", RowGroup::ReadyForReview, RowActivity::Inactive, 2, 2},
      {S::Succeeded, false, std::nullopt, "all checks passed", RowGroup::Completed, RowActivity::Inactive,
       kNoPullRequest, 0},
      // A summary of a prompt that pasted a picture: its marker is no pull request.
      {S::Succeeded, false, std::nullopt, "described [Image #1]: a cat, ready", RowGroup::Completed,
       RowActivity::Inactive, kNoPullRequest, 0},
      {S::Succeeded, false, std::nullopt, "put [Image #1] into #7", RowGroup::ReadyForReview, RowActivity::Inactive, 0,
       1},
      {S::Failed, false, std::nullopt, std::nullopt, RowGroup::Failed, RowActivity::Inactive, kNoPullRequest, 0},
      {S::Stopped, false, std::nullopt, std::nullopt, RowGroup::Stopped, RowActivity::Inactive, kNoPullRequest, 0},
  };
  for (const Case& c : cases) {
    // Every case adds another job to the same directory, and each row is built from its own job
    // alone, so earlier cases do not disturb later ones.
    bg::JobState job = make_job(dir.path(), [&](bg::JobState& s) {
      s.status = c.status;
      s.pinned = c.pinned;
      s.pid = c.pid;
      s.summary = c.summary;
    });
    const AgentRow row = build_job_row(dir.path(), job);
    EXPECT_EQ(row.group, c.group) << bg::job_status_name(c.status);
    EXPECT_EQ(row.activity, c.activity) << bg::job_status_name(c.status);
    EXPECT_EQ(row.pr_state, c.pr_state) << c.summary.value_or("");
    EXPECT_EQ(row.pr_count, c.pr_count) << c.summary.value_or("");
  }
}

TEST(AgentViewJobRows, ARowIsNamedByItsJobsNameAsStored) {
  testing::TempDir dir;
  for (const std::string name : {"fix the parser", "  ", ""}) {
    bg::JobState job = make_job(dir.path(), [&](bg::JobState& s) {
      s.name = name;
      // With a session id present, a fallback for a blank name would have something to show; the
      // row must still carry the blank or empty name unchanged.
      s.session_id = "0f1e2d3c-aaaa-bbbb-cccc-0123456789ab";
    });
    EXPECT_EQ(build_job_row(dir.path(), job).name, name) << "[" << name << "]";
  }
}

TEST(AgentViewJobRows, PullRequestRecordsCountOncePerRequestAndMergedNeedsAllMerged) {
  testing::TempDir dir;
  bg::JobState job = make_job(dir.path(), [](bg::JobState& s) {
    s.status = bg::JobStatus::Succeeded;
    // Only owner and dot vary. The two records below differ in the case of the owner, and
    // therefore in their URL as well, but name the same repository and number, so they must count
    // as one request.
    auto pr = [](std::string owner, std::string dot) {
      bg::PullRequestStatus p;
      p.url = "https://github.com/" + owner + "/app/pull/7";
      p.owner = owner;
      p.repo = "app";
      p.number = 7;
      p.dot = dot;
      return p;
    };
    s.pull_requests = {pr("Acme", "merged"), pr("acme", "ready")};
  });
  const AgentRow row = build_job_row(dir.path(), job);
  EXPECT_EQ(row.group, RowGroup::ReadyForReview);
  EXPECT_EQ(row.pr_state, 1);  // ready: not every request is merged
  EXPECT_EQ(row.pr_count, 1u);
  // Neither an agent nor a session id was set on this job, and the status line says so in words
  // instead of leaving gaps.
  EXPECT_EQ(row.status_line, "succeeded \u00b7 agent default \u00b7 session pending");
  // The peek lines show the first record, so they say "merged" while pr_state, which weighs both
  // records, says ready.
  EXPECT_EQ(row.detail_lines[0], "pr: https://github.com/Acme/app/pull/7");
  EXPECT_EQ(row.detail_lines[1], "pr status: #7 merged");
}

TEST(AgentViewJobRows, PeekLinesListTheQuestionThenTheTranscriptEventsAndLog) {
  testing::TempDir dir;
  bg::JobState job = make_job(dir.path(), [](bg::JobState& s) {
    s.status = bg::JobStatus::NeedsInput;
    s.session_id = "sess-1";
    bg::PermissionQuerySnapshot q;
    q.query_id = 7;
    q.tool = "Bash";
    // Each option is drawn as its number from 1, its second field, and its first field in
    // parentheses: "1. Allow once (allow)". The third field does not appear in the line.
    q.options = {{"allow", "Allow once", "AllowOnce"}, {"reject", "Reject", "RejectOnce"}};
    s.pending_permission = q;
  });
  // The path is made from the projects folder, the job's directory and its session id; all three
  // must match the job for the transcript to be found.
  const auto transcript = session::transcript_path(dir.path() / "projects", "/repo", "sess-1");
  std::filesystem::create_directories(transcript.parent_path());
  // Inside the raw strings \n is a JSON escape, while the separate "\n" literals end each entry's
  // line. The stream is a temporary, closed at the end of the statement, so the text is on disk
  // before the row is built. Of the four entries only two give a line: the meta entry and the
  // system reminder are left out.
  std::ofstream(transcript)
      << R"({"type":"user","message":{"role":"user","content":"run   the\ntests"}})" "\n"
      << R"({"type":"user","isMeta":true,"message":{"role":"user","content":"hidden"}})" "\n"
      << R"({"type":"assistant","message":{"content":[{"type":"text","text":"Running them"},{"type":"tool_use","name":"Bash"}]}})" "\n"
      << R"({"type":"user","message":{"content":"<system-reminder>skip me</system-reminder>"}})" "\n";
  ASSERT_TRUE(bg::append_job_event(dir.path(), job.job_id, "permission_requested", json::Value::object()));
  std::ofstream(bg::job_log_path(dir.path(), job.job_id)) << "worker started\n";
  // Read back from the store, so the row is built from the state on disk after the event was
  // added.
  job = bg::read_job_state(dir.path(), job.job_id).value();

  const AgentRow row = build_job_row(dir.path(), job);
  // Stops the test here if lines are missing, since the checks below index up to 5 directly.
  ASSERT_GE(row.detail_lines.size(), 6u);
  EXPECT_EQ(row.detail_lines[0], "permission query 7: allow Bash?");
  EXPECT_EQ(row.detail_lines[1], "  1. Allow once (allow)");
  EXPECT_EQ(row.detail_lines[2], "  2. Reject (reject)");
  // The run of spaces and the line feed inside the message each become one space, which keeps a
  // message on one peek line.
  EXPECT_EQ(row.detail_lines[3], "user: run the tests");
  // A tool call is shown by its name in brackets after the text.
  EXPECT_EQ(row.detail_lines[4], "assistant: Running them [Bash]");
  // The question's own event is never listed; the creation event is.
  for (const auto& line : row.detail_lines) EXPECT_EQ(line.find("permission_requested"), std::string::npos) << line;
  // This event was written when make_job created the job, not by this test.
  EXPECT_NE(row.detail_lines[5].find(": created"), std::string::npos) << row.detail_lines[5];
  EXPECT_EQ(row.detail_lines.back(), "log: worker started");

  // A line appended to the log shows at the next build.
  std::ofstream(bg::job_log_path(dir.path(), job.job_id), std::ios::app) << "second line\n";
  // The job state is the same object as before; only the log file has grown, so the log must be
  // read again at each build.
  EXPECT_EQ(build_job_row(dir.path(), job).detail_lines.back(), "log: second line");
}

// The last messages show however many entries that give no line follow them (a long run of tool
// results), and no more than five of them.
TEST(AgentViewJobRows, TheTranscriptTailReachesPastALongRunOfEntriesWithoutText) {
  testing::TempDir dir;
  bg::JobState job = make_job(dir.path(), [](bg::JobState& s) { s.session_id = "sess-1"; });
  const auto transcript = session::transcript_path(dir.path() / "projects", "/repo", "sess-1");
  std::filesystem::create_directories(transcript.parent_path());
  {
    // The block closes the stream, and so flushes it, before the row is built.
    std::ofstream out(transcript);
    for (int i = 1; i <= 7; ++i)
      out << R"({"type":"user","message":{"role":"user","content":"ask )" << i << R"("}})" "\n";
    // These 500 entries give no peek line. Reading back a small fixed number of entries would find
    // nothing but them and miss the seven messages.
    for (int i = 0; i < 500; ++i)
      out << R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]}})" "\n";
  }
  job = bg::read_job_state(dir.path(), job.job_id).value();
  const AgentRow row = build_job_row(dir.path(), job);
  std::vector<std::string> shown;
  for (const auto& line : row.detail_lines)
    if (line.starts_with("user: ")) shown.push_back(line);
  // Seven messages less the five-line limit drops "ask 1" and "ask 2"; the rest stay oldest first.
  // Event and log lines were filtered out above, so they cannot affect the count.
  EXPECT_EQ(shown, (std::vector<std::string>{"user: ask 3", "user: ask 4", "user: ask 5", "user: ask 6", "user: ask 7"}));
}

TEST(AgentViewJobRows, ReloadingKeepsTheCursorOnTheSameJobWhenTheOrderChanges) {
  testing::TempDir dir;
  // The larger sort order comes first, so a with 2 is drawn above b with 1, and one step down from
  // the opening position selects b.
  bg::JobState a = make_job(dir.path(), [](bg::JobState& s) { s.status = bg::JobStatus::Running; s.sort_order = 2; });
  bg::JobState b = make_job(dir.path(), [](bg::JobState& s) { s.status = bg::JobStatus::Running; s.sort_order = 1; });
  AgentView view = open_view(dir.path(), {a, b}, {}, std::nullopt, false);
  select_next_row(view);
  ASSERT_EQ(selected_data_row(view)->id, b.job_id);
  b.sort_order = 3;
  // With 3, b now moves above a. A cursor kept by line number would end up on a, so the reload has
  // to find its job again by id. The changed state is handed in directly and need not be stored
  // first.
  reload_rows(view, dir.path(), {a, b}, {});
  EXPECT_EQ(view.rows[0].id, b.job_id);
  EXPECT_EQ(selected_data_row(view)->id, b.job_id);

  // A directory filter keeps only that directory's jobs.
  b.cwd = "/elsewhere";
  // Only the copy of b in memory has moved to "/elsewhere"; the filter goes by the states passed
  // in and leaves a alone in the list.
  AgentView only = open_view(dir.path(), {a, b}, {}, std::string("/repo"), false);
  ASSERT_EQ(only.rows.size(), 1u);
  EXPECT_EQ(only.rows[0].id, a.job_id);
  EXPECT_EQ(only.status_message, "showing background jobs in /repo");
}

}  // namespace
}  // namespace tavik::tui::agent_view
