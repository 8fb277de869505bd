// The Agent View's filter words and the pull-request references found in text.
#include "tui/agent_view/row_filter.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::agent_view {
namespace {

// Builds a row with a fixed id and status line, so the three rows of the filter table differ in
// group, name and agent type alone.
AgentRow row(RowGroup group, std::string name, std::optional<std::string> agent = std::nullopt) {
  AgentRow r;
  r.id = "bg-1a2b";
  r.name = std::move(name);
  // Says running whatever the group is: an s: word that matches the failed row has matched its
  // group, not this text.
  r.status_line = "running \u00b7 agent default \u00b7 session s1";
  r.agent_type = std::move(agent);
  r.group = group;
  return r;
}

TEST(AgentViewFilter, FilterWordsTable) {
  const AgentRow review = row(RowGroup::ReadyForReview, "Fix login", "code-reviewer");
  // The name holds 1234 without a #, so "#1234" and the pull link match it by their number alone.
  const AgentRow blocked = row(RowGroup::NeedsInput, "Deploy 1234 fix");
  const AgentRow failed = row(RowGroup::Failed, "Nightly");
  struct Case {
    std::string filter;
    bool review, blocked, failed;
  };
  const Case cases[] = {
      {"   ", true, true, true},
      {"s:", false, false, false},
      {"a:", true, true, true},
      {"s:review", true, false, false},
      {"s:ready", true, false, false},
      {"s:blocked", false, true, false},
      {"s:needs-input", false, true, false},
      {"s:Failed", false, false, false},  // state names are lower case
      {"s:failed", false, false, true},
      {"a:Rev", true, false, false},      // the agent type, ignoring case
      {"a:night", false, false, true},    // no agent type: the name
      {"https://github.com/o/r/pull/1234 FIX", false, true, false},
      {"#1234", false, true, false},
      {"BG-1A2B", true, true, true},      // the id, ignoring case
      {"s:failed nightly", false, false, true},
      {"s:failed login", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_matches_filter(review, c.filter), c.review) << c.filter;
    EXPECT_EQ(row_matches_filter(blocked, c.filter), c.blocked) << c.filter;
    EXPECT_EQ(row_matches_filter(failed, c.filter), c.failed) << c.filter;
  }
}

TEST(AgentViewFilter, FilterQueriesAreOnlyFilterWords) {
  // One plain word is enough to make the text no query: "#42" is one, "#42 please" is not. The
  // prefixes "s:" and "a:" need a value after them.
  const std::pair<std::string, bool> cases[] = {
      {"s:failed a:review", true}, {"#42", true},      {"https://github.com/o/r/pull/9", true},
      {"#42 please", false},       {"s:", false},      {"a:", false},
      {"", false},                 {"fix the tests", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_filter_query(text), expected) << text;
}

TEST(AgentViewFilter, PullRequestReferencesPutPathNumbersFirstAndKeepDigitsAsWritten) {
  // 7 comes first although #12 stands earlier in the text, the repeated #12 is listed once, and #x
  // has no digits to give.
  EXPECT_EQ(pull_request_refs("see #12, /pull/7 and #12 again, also #x"), (std::vector<std::string>{"7", "12"}));
  EXPECT_EQ(pull_request_refs("PR #007"), (std::vector<std::string>{"007"}));
  EXPECT_EQ(pull_request_refs("HTTPS://X/PULL/5"), (std::vector<std::string>{"5"}));
  EXPECT_TRUE(pull_request_refs("#").empty());
}

// A prompt that pasted pictures holds "[Image #1]" markers; they number images, not pull requests,
// and only the exact marker is passed over.
TEST(AgentViewFilter, ImageMarkersAreNoPullRequestReferences) {
  // The marker is matched ignoring case, and its bracket must close right after the digits:
  // "[Image #1x]" is no marker, so its #1 counts as a reference.
  const struct {
    const char* text;
    std::vector<std::string> refs;
  } cases[] = {
      {"[Image #1] describe it", {}},
      {"compare [Image #1] with [image #2]", {}},
      {"[Image #1] is the screenshot of #12", {"12"}},
      {"[Image #3] from /pull/3", {"3"}},
      {"[Image #1", {"1"}},
      {"Image #1]", {"1"}},
      {"[Images #4]", {"4"}},
      {"[Image #]", {}},
      {"[Image #1x]", {"1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pull_request_refs(c.text), c.refs) << c.text;
  EXPECT_FALSE(is_filter_query("[Image #1]"));
}

TEST(AgentViewFilter, PullRequestStatusLine) {
  background::PullRequestStatus pr;
  pr.number = 42;
  EXPECT_FALSE(pull_request_status_line(pr));
  // A state of blanks counts as no state, so there is still no line to show.
  pr.state = "  ";
  EXPECT_FALSE(pull_request_status_line(pr));
  // An error gives a line even while the state is blank.
  pr.error = "gh: not found";
  EXPECT_EQ(pull_request_status_line(pr), "pr status: #42 unavailable: gh: not found");
  pr.error.reset();
  pr.dot = "ready";
  pr.state = "OPEN";
  pr.checks_summary = "3/3 passed";
  pr.review_decision = "APPROVED";
  // The state and the review decision arrive in capitals and are shown in lower case.
  EXPECT_EQ(pull_request_status_line(pr), "pr status: #42 ready \u00b7 open \u00b7 3/3 passed \u00b7 review approved");
}

}  // namespace
}  // namespace tavik::tui::agent_view
