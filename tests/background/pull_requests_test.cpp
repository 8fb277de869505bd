// Pull-request status of jobs: the addresses a summary names, what is made of `gh`'s answer, and
// the refresh against a stand-in `gh` on PATH (a real child process) that answers, fails, hangs
// or is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/pull_requests.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

// Follows a job's summary to a stored pull request status: addresses are picked out of the text,
// gh's JSON is turned into a dot and a checks line, and a refresh runs gh and saves the result
// with the job. Parsing is tested by direct calls. The refresh tests put a shell script named gh
// first on PATH, store finished jobs and pass the time in as a number. The script logs its
// arguments, one line per run, so the tests can count runs. Tests hold copies of job state, so
// they reread a job after it changes.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PullRequestRefs, EachPullRequestASummaryNamesGivesOneReference) {
  struct Case {
    const char* summary;
    std::vector<std::string> found;  // owner/repo#number
  };
  // Owner and repository match whatever their case, so the two spellings in the second row give
  // one reference. The number with twenty digits is above the 64-bit maximum of about 1.8e19 and
  // is dropped, not wrapped.
  const Case cases[] = {
      {"opened (https://github.com/acme/widgets/pull/42).", {"acme/widgets#42"}},
      {"see https://github.com/acme/widgets/pull/42 and HTTPS://GITHUB.COM/Acme/Widgets/pull/42/files",
       {"acme/widgets#42"}},
      {"<https://github.com/a/b/pull/7#discussion> then https://github.com/a/c/pull/7", {"a/b#7", "a/c#7"}},
      {"https://github.com/a/b/pulls/7 https://github.com/a/b/issues/8 https://github.com/a/b/pull/x", {}},
      {"https://github.com/a:b/c/pull/1 https://github.com//c/pull/1 https://github.com/a/b/pull", {}},
      {"https://github.com/a/b/pull/99999999999999999999 no number that fits", {}},
      {"no address at all", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : find_pull_request_refs(c.summary))
      got.push_back(r.owner + "/" + r.repo + "#" + std::to_string(r.number));
    EXPECT_EQ(got, c.found) << c.summary;
  }
  const auto refs = find_pull_request_refs("done: https://github.com/Acme/Widgets/pull/42.");
  ASSERT_EQ(refs.size(), 1u);
  // The address keeps the summary's own capitals but loses the full stop that ended the sentence.
  EXPECT_EQ(refs[0].url, "https://github.com/Acme/Widgets/pull/42");
}

TEST(PullRequestStatus, GhsAnswerGivesTheDotAndTheChecksLine) {
  const PullRequestRef ref{"acme", "widgets", "https://github.com/acme/widgets/pull/42", 42};
  struct Case {
    const char* answer;
    std::optional<std::string> dot;
    std::optional<std::string> checks;
  };
  // The pull request's state outranks its checks: a merged one stays "merged" with a failed check,
  // and a draft is "inactive" with a passed one. Among checks a failure outranks a pending one, so
  // CANCELLED beside QUEUED reads "1 check(s) failed". An entry that is not an object counts as
  // pending, which makes 2 in the row with "odd".
  const Case cases[] = {
      {R"({"state":"open","statusCheckRollup":[{"conclusion":"success"},{"status":"COMPLETED","conclusion":"STALE"}]})",
       "ready", "2/2 checks passed"},
      {R"({"state":"OPEN","mergeStateStatus":"BLOCKED"})", "waiting", std::nullopt},
      {R"({"state":"OPEN","mergeStateStatus":"clean"})", "ready", std::nullopt},
      {R"({"state":"OPEN","reviewDecision":"APPROVED"})", "ready", std::nullopt},
      {R"({"state":"OPEN","reviewDecision":"CHANGES_REQUESTED","statusCheckRollup":[{"state":"SUCCESS"}]})", "waiting",
       "1/1 checks passed"},
      {R"({"state":"OPEN","isDraft":true,"statusCheckRollup":[{"conclusion":"SUCCESS"}]})", "inactive",
       "1/1 checks passed"},
      {R"({"state":"OPEN","statusCheckRollup":[{"status":"COMPLETED","conclusion":"CANCELLED"},{"status":"QUEUED"}]})",
       "waiting", "1 check(s) failed"},
      {R"({"state":"OPEN","statusCheckRollup":[{"status":"IN_PROGRESS"},"odd"]})", "waiting", "2 check(s) pending"},
      {R"({"state":"MERGED","statusCheckRollup":[{"conclusion":"FAILURE"}]})", "merged", "1 check(s) failed"},
      {R"({"state":"CLOSED"})", "inactive", std::nullopt},
  };
  for (const auto& c : cases) {
    const PullRequestStatus s = pull_request_status_from_answer(ref, c.answer, 5);
    EXPECT_EQ(s.dot, c.dot) << c.answer;
    EXPECT_EQ(s.checks_summary, c.checks) << c.answer;
    EXPECT_FALSE(s.error) << c.answer;
    EXPECT_EQ(s.updated_at_ms, 5u);
  }
  // Texts are kept upper-cased, present ones even when empty; gh's own address wins.
  PullRequestStatus s = pull_request_status_from_answer(
      ref,
      R"({"state":"open","reviewDecision":"","mergeStateStatus":"clean","url":"https://example/pr/42","number":1})", 1);
  EXPECT_EQ(s.state, "OPEN");
  EXPECT_EQ(s.review_decision, "");
  EXPECT_EQ(s.merge_state, "CLEAN");
  EXPECT_EQ(s.url, "https://example/pr/42");
  // The answer claims number 1, but the number that was asked about stays.
  EXPECT_EQ(s.number, 42u);
  // A blank address counts as none and falls back to the reference's own, while a state absent
  // from the answer stays unset.
  s = pull_request_status_from_answer(ref, R"({"url":"  "})", 1);
  EXPECT_EQ(s.url, ref.url);
  EXPECT_FALSE(s.state);

  s = pull_request_status_from_answer(ref, "not json", 1);
  EXPECT_EQ(s.error, "failed to parse `gh pr view` JSON");
  EXPECT_FALSE(s.dot);
  // The byte 0xFF never occurs in UTF-8, so this answer gets its own error, distinct from text
  // that is merely not JSON.
  s = pull_request_status_from_answer(ref, "{\"state\":\"\xFF\"}", 1);
  EXPECT_EQ(s.error, "`gh pr view` returned non-utf8 JSON");
}

TEST(PullRequestStatus, SingleLinePreviewsJoinTheWordsAndCutAtTheWidth) {
  const std::string line(66, 'x');
  const std::string three = line + "\n" + line + "\n" + line;  // 200 characters with the breaks
  // Two lines of 66 and two spaces take 134 places; 25 more characters make 159, and the ellipsis
  // fills the last of the 160. It is three bytes long in UTF-8 but counts as one.
  const std::string cut = single_line_preview(three, 160);
  EXPECT_EQ(cut, line + " " + line + " " + std::string(25, 'x') + "\u2026");
  // The raw text is 162 characters, but the run of blanks shrinks to one space before the width is
  // measured, so exactly 160 remain and nothing is cut.
  const std::string exact = std::string(80, 'y') + " \t " + std::string(79, 'y');
  EXPECT_EQ(single_line_preview(exact, 160), std::string(80, 'y') + " " + std::string(79, 'y'));
  // A width of 1 has room for the ellipsis alone.
  EXPECT_EQ(single_line_preview("  \u00e9t\u00e9  ", 1), "\u2026");
}

// A stand-in `gh` that answers by the pull request's number and notes every call.
class PullRequestRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    // The refresh calls gh as "pr view N", so $3 is the pull request's number and picks the
    // branch. The hanging branch uses exec so that the sleep replaces the shell and no separate
    // child is left when the process is stopped.
    const std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
        (dir_.path() / "calls").string() +
        "'\n"
        "case \"$3\" in\n"
        "  42) echo '{\"state\":\"OPEN\",\"reviewDecision\":\"APPROVED\",\"statusCheckRollup\":"
        "[{\"conclusion\":\"SUCCESS\"},{\"conclusion\":\"SKIPPED\"}],"
        "\"url\":\"https://github.com/acme/widgets/pull/42\"}' ;;\n"
        "  7) printf 'GraphQL: Could not resolve\\n  to a PullRequest\\n' >&2; exit 1 ;;\n"
        "  9) exec sleep 30 ;;\n"
        "  11|12) cat \"$(dirname \"$0\")/answer-$3.json\" ;;\n"
        "  13) head -c 64000000 /dev/zero ;;\n"
        "esac\n";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(bin() / "gh") << script;
    std::filesystem::permissions(bin() / "gh", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The script's folder comes first so that it wins over an installed gh. The old PATH stays
    // behind it because the script itself needs cat, head, sleep and dirname; an unset PATH is
    // read as empty, since a string cannot be built from null.
    path_.emplace("PATH", bin().string() + ":" + (path ? path : ""));
  }

  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path config() const { return dir_.path() / "config"; }

  // Returns the state as stored after the change, with the summary in place, ready to be passed to
  // a refresh.
  JobState job(const std::string& summary) {
    auto made = create_job(config(), "a job", dir_.path().string(), {}, std::nullopt).value();
    return mutate_job_state(config(), made.job_id,
                            [&](JobState s) -> Result<JobState> {
                              s.status = JobStatus::Succeeded;
                              s.summary = summary;
                              return s;
                            })
        .value();
  }
  JobState reread(const JobState& j) { return read_job_state(config(), j.job_id).value(); }
  // Before the first run there is no log file; it then reads as empty text and the count is 0.
  std::size_t calls() {
    std::istringstream in(read_file(dir_.path() / "calls"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::vector<JobEvent> refreshed(const JobState& j) {
    std::vector<JobEvent> out;
    const auto events = read_job_events(config(), j.job_id, 100).value();
    for (const auto& e : events)
      if (e.kind == "pr_status_refreshed") out.push_back(e);
    return out;
  }

  // Members are destroyed in reverse order, so the PATH override ends before the directory it
  // points into.
  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> path_;
};

TEST_F(PullRequestRefresh, OneJobPerCallIsAskedAboutAndFreshStatusesAreTrustedForFiveMinutes) {
  JobState a = job("opened https://github.com/acme/widgets/pull/42.");
  JobState b = job("see https://github.com/acme/widgets/pull/7");
  // Time is an argument of the refresh, so five minutes pass by adding 300,000 to this value.
  const std::uint64_t t = 1'000'000;

  ASSERT_TRUE(refresh_pull_request_status(config(), {a, b}, t).value());
  a = reread(a);
  ASSERT_EQ(a.pull_requests.size(), 1u);
  // This refers into a, so it may be used only until a is reread further down.
  const PullRequestStatus& pr = a.pull_requests[0];
  EXPECT_EQ(pr.dot, "ready");
  EXPECT_EQ(pr.state, "OPEN");
  EXPECT_EQ(pr.review_decision, "APPROVED");
  EXPECT_EQ(pr.checks_summary, "2/2 checks passed");
  EXPECT_EQ(pr.number, 42u);
  EXPECT_EQ(pr.updated_at_ms, t);
  // The file holds exactly one line, which pins the full argument list and also shows that gh was
  // not run for b.
  EXPECT_EQ(read_file(dir_.path() / "calls"),
            "pr view 42 --repo acme/widgets --json "
            "state,isDraft,mergeStateStatus,reviewDecision,statusCheckRollup,url,number\n");
  ASSERT_EQ(refreshed(a).size(), 1u);
  EXPECT_EQ(refreshed(a)[0].data, (json::Value{{"count", 1}, {"errors", 0}}));
  EXPECT_TRUE(reread(b).pull_requests.empty()) << "one job per call";

  // The next call serves the next job; gh's failure lands in the record, cut to one line.
  ASSERT_TRUE(refresh_pull_request_status(config(), {a, b}, t + 1).value());
  b = reread(b);
  ASSERT_EQ(b.pull_requests.size(), 1u);
  EXPECT_EQ(b.pull_requests[0].error, "`gh pr view` failed: GraphQL: Could not resolve to a PullRequest");
  EXPECT_FALSE(b.pull_requests[0].dot);
  EXPECT_EQ(b.pull_requests[0].url, "https://github.com/acme/widgets/pull/7");
  // A failed lookup still counts as a refreshed record, so count is 1 and errors is 1.
  EXPECT_EQ(refreshed(b)[0].data, (json::Value{{"count", 1}, {"errors", 1}}));

  // Both fresh: nothing runs and nothing is written.
  const std::string before = read_file(job_state_path(config(), a.job_id));
  // At this moment a's status is 299,999 ms old and b's 299,998, both just under the limit of
  // 300,000.
  EXPECT_FALSE(refresh_pull_request_status(config(), {a, b}, t + 299'999).value());
  EXPECT_EQ(calls(), 2u);
  EXPECT_EQ(read_file(job_state_path(config(), a.job_id)), before);

  // Five minutes on, a is asked again; a summary that names another pull request too is stale at once.
  ASSERT_TRUE(refresh_pull_request_status(config(), {a, b}, t + 300'000).value());
  EXPECT_EQ(calls(), 3u);
  a = reread(a);
  ASSERT_TRUE(mutate_job_state(config(), b.job_id, [](JobState s) -> Result<JobState> {
    s.summary = *s.summary + " and https://github.com/acme/widgets/pull/42";
    return s;
  }));
  b = reread(b);
  ASSERT_TRUE(refresh_pull_request_status(config(), {a, b}, t + 300'001).value());
  EXPECT_EQ(reread(b).pull_requests.size(), 2u);
  // One job per call does not mean one run of gh: both addresses in b's summary are asked about,
  // taking the count from 3 to 5.
  EXPECT_EQ(calls(), 5u);

  // A summary that names none any more: the statuses go, without an event or a gh call.
  ASSERT_TRUE(mutate_job_state(config(), a.job_id, [](JobState s) -> Result<JobState> {
    s.summary = "completed";
    return s;
  }));
  a = reread(a);
  b = reread(b);
  // Clearing old statuses counts as work, so the call returns true although gh does not run. The
  // two events on a are those of its earlier refreshes.
  ASSERT_TRUE(refresh_pull_request_status(config(), {a, b}, t + 300'002).value());
  EXPECT_TRUE(reread(a).pull_requests.empty());
  EXPECT_EQ(refreshed(a).size(), 2u);
  EXPECT_EQ(calls(), 5u);
}

TEST_F(PullRequestRefresh, AMissingOrHungGhIsRecordedAsTheRecordsError) {
  JobState hung = job("https://github.com/acme/widgets/pull/9");
  // The 10 is only the recorded time; the wait for gh runs on the real clock and has to give up
  // before the script's 30-second sleep ends.
  ASSERT_TRUE(refresh_pull_request_status(config(), {hung}, 10).value());
  hung = reread(hung);
  ASSERT_EQ(hung.pull_requests.size(), 1u);
  EXPECT_EQ(hung.pull_requests[0].error, "`gh pr view` timed out");

  // PATH now names only a folder that was never created, so neither the script nor an installed gh
  // can be found.
  testing::ScopedEnv no_gh("PATH", (dir_.path() / "empty").string());
  JobState missing = job("https://github.com/acme/widgets/pull/42 https://github.com/acme/widgets/pull/43");
  ASSERT_TRUE(refresh_pull_request_status(config(), {missing}, 10).value());
  missing = reread(missing);
  ASSERT_EQ(missing.pull_requests.size(), 2u);
  for (const auto& s : missing.pull_requests) EXPECT_EQ(s.error, "failed to start `gh pr view`");
  EXPECT_EQ(refreshed(missing)[0].data, (json::Value{{"count", 2}, {"errors", 2}}));

  // A job whose folder went away fails the call with the store's error.
  std::filesystem::remove_all(job_dir(config(), missing.job_id));
  // Changed in this copy alone. The statuses held are for 42 and 43, so naming 44 makes them stale
  // and takes the refresh as far as the missing folder; unchanged, they would still be fresh at
  // 20.
  missing.summary = "https://github.com/acme/widgets/pull/44";
  auto failed = refresh_pull_request_status(config(), {missing}, 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to read background job state for " + missing.job_id);
}

// gh's answer is read whole up to a megabyte, far past any real one; past it (a runaway child
// writing on and on) the supervisor keeps no more of it, and the record says it could not be read.
TEST_F(PullRequestRefresh, AnAnswerPastAMegabyteIsRecordedAsUnreadable) {
  // Checks of about a hundred bytes each: 9000 of them stay under the cap, 12000 go past it.
  auto answer = [&](int number, std::size_t checks) {
    // Written beside the script, which prints the file for numbers 11 and 12. The size is returned
    // so that the test can prove which side of the cap each answer falls on.
    std::string json = "{\"state\":\"OPEN\",\"statusCheckRollup\":[";
    for (std::size_t i = 0; i < checks; ++i) {
      if (i) json += ",";
      // An entry is 104 bytes, or 105 with its comma: 9000 come to about 945,000 bytes and 12,000
      // to about 1,260,000, on either side of 1,048,576.
      json += "{\"conclusion\":\"SUCCESS\",\"name\":\"" + std::string(70, 'c') + "\"}";
    }
    json += "]}";
    std::ofstream(bin() / ("answer-" + std::to_string(number) + ".json")) << json;
    return json.size();
  };
  ASSERT_LT(answer(11, 9000), std::size_t{1} << 20);
  ASSERT_GT(answer(12, 12000), std::size_t{1} << 20);
  struct Case {
    int number;
    std::optional<std::string> error;
    std::optional<std::string> checks;
  };
  // Number 12 is valid JSON on disk, so its parse error comes from being cut short. Number 13
  // sends 64,000,000 zero bytes; these are valid UTF-8, so the error is again about parsing and
  // not about the encoding.
  const Case cases[] = {
      {11, std::nullopt, "9000/9000 checks passed"},
      {12, "failed to parse `gh pr view` JSON", std::nullopt},
      {13, "failed to parse `gh pr view` JSON", std::nullopt},
  };
  for (const Case& c : cases) {
    JobState j = job("https://github.com/acme/widgets/pull/" + std::to_string(c.number));
    ASSERT_TRUE(refresh_pull_request_status(config(), {j}, 10).value());
    j = reread(j);
    ASSERT_EQ(j.pull_requests.size(), 1u) << c.number;
    EXPECT_EQ(j.pull_requests[0].error, c.error) << c.number;
    EXPECT_EQ(j.pull_requests[0].checks_summary, c.checks) << c.number;
  }
}

}  // namespace
}  // namespace tavik::background
