// The verdict a reviewer worker's final text reports.

#include <gtest/gtest.h>

#include "tui/runner/ultraplan/reviewer_ingest.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

TEST(UltraplanReviewer, VerdictAndBlockingGapsAreReadFromTheFinalText) {
  struct Case {
    const char* text;
    const char* verdict;
    std::uint32_t gaps;
  };
  const Case cases[] = {
      {"Verdict - fail", "FAIL", 1},
      {"VERDICT: Passed with notes", "PASS", 0},
      {"verdict: unknown for now\nverdict: pass", "UNKNOWN", 0},
      {"verdict: maybe\nverdict: pass", "PASS", 0},
      {"nothing here", "UNKNOWN", 0},
      {"VERDICT: FAIL\nBLOCKING_GAPS: none", "FAIL", 0},
      {"VERDICT: FAIL\nBLOCKING_GAPS: - missing test; * no rollback", "FAIL", 2},
      {"VERDICT: FAIL\nBLOCKING_GAPS: 3", "FAIL", 3},
      {"VERDICT: FAIL\nBLOCKING_GAPS: 99999999999", "FAIL", 1},
      {"VERDICT: PASS\nBLOCKING_GAPS: -1", "PASS", 1},
      {"VERDICT: pas\xC3\xA9", "UNKNOWN", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReviewerVerdict v = parse_reviewer_verdict(c.text);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.blocking_gaps, c.gaps);
  }
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
