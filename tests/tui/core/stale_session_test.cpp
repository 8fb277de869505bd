// The notice a session gets when it is taken up again after a day without activity.

#include "tui/runner/stale_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

// In milliseconds, like the times handed to the notice functions.
constexpr std::int64_t kHour = 60LL * 60 * 1000;
// A fixed clock keeps the boundary rows exact to the millisecond.
constexpr std::int64_t kNow = 1'800'000'000'000;

TEST(StaleSession, ADayWithoutActivityAndTheTokensItWouldResend) {
  struct Case {
    const char* name;
    std::int64_t last;
    std::uint64_t tokens;
    // None when no notice is due.
    std::optional<std::string> notice;
  };
  const std::string stale = "This session is stale. Use /new to avoid resending old context";
  // The limit is inclusive: an age of exactly 24 hours is stale, one 60'000 ms shorter is not. A
  // last activity one hour ahead gives a negative age, so no notice even with 50'000 tokens. 7999
  // tokens leave the count out of the text, and 12'500 are shown in thousands as 12.5k.
  const std::vector<Case> cases = {
      {"exactly a day", kNow - 24 * kHour, 0, stale + "."},
      {"a minute short of a day", kNow - 24 * kHour + 60'000, 50'000, std::nullopt},
      {"just under the token line", kNow - 48 * kHour, 7999, stale + "."},
      {"tokens counted", kNow - 48 * kHour, 12'500, stale + " (~12.5k tokens)."},
      {"in the future", kNow + kHour, 50'000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stale_session_notice(c.last, kNow, c.tokens), c.notice) << c.name;
}

TEST(StaleSession, AStoredSessionIsJudgedByItsFileAndItsLastAnswer) {
  testing::TempDir dir("tavik-stale");
  const auto file = dir.path() / "s.jsonl";
  std::ofstream(file) << "{}\n";
  // File times live on file_clock, whose epoch may differ from that of system_clock, so this value
  // can't be compared directly with the Unix milliseconds in now.
  const auto two_days_ago = std::chrono::file_clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(file, two_days_ago);
  // Builds an assistant row with its usage nested under message, where the token count is read
  // from.
  auto answer = [](std::int64_t input, std::int64_t output) {
    session::TranscriptEntry e;
    e.entry_type = "assistant";
    e.value = json::Value{{"message", {{"usage", {{"input_tokens", input}, {"output_tokens", output}}}}}};
    return e;
  };
  // Goes last in the list below, so the search has to step back over a row without usage. It then
  // finds 20'000 + 500 = 20'500, shown as 20.5k; adding the older answer's 110 would show 20.6k.
  session::TranscriptEntry user;
  user.entry_type = "user";
  user.value = json::Value{{"message", {{"content", "hi"}}}};
  // The real clock is needed here, since the file's age is measured against it.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The newest answer's context counts, not the sum of every turn.
  EXPECT_EQ(stale_notice_for(file, {answer(100, 10), answer(20'000, 500), user}, now),
            "This session is stale. Use /new to avoid resending old context (~20.5k tokens).");
  // Only the file's write time changes: the same large answer gives no notice once the file is
  // fresh.
  std::filesystem::last_write_time(file, std::chrono::file_clock::now());
  EXPECT_EQ(stale_notice_for(file, {answer(20'000, 500)}, now), std::nullopt);
  // A file that isn't there has no write time to judge by, which yields no notice rather than an
  // error.
  EXPECT_EQ(stale_notice_for(dir.path() / "missing.jsonl", {}, now), std::nullopt);
}

// The rows as an open session keeps them, as text: the same notice, the newest answer that
// reported its usage found among answers that did not, and one spelled with escapes read too.
TEST(StaleSession, TheStoredRowsOfASessionGiveTheSameNotice) {
  testing::TempDir dir("tavik-stale");
  const auto file = dir.path() / "s.jsonl";
  std::ofstream(file) << "{}\n";
  std::filesystem::last_write_time(file, std::chrono::file_clock::now() - std::chrono::hours(48));
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Takes raw JSON text instead of a parsed value, so a row's exact spelling reaches the code
  // under test.
  auto stored = [](std::string text) {
    return session::StoredEntry("assistant", std::nullopt, session::StoredText(std::move(text)));
  };
  const std::string stale = "This session is stale. Use /new to avoid resending old context";
  struct Case {
    const char* name;
    std::vector<session::StoredEntry> rows;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {"newest with usage counts",
       {stored(R"({"message":{"usage":{"input_tokens":20000,"output_tokens":500}}})"),
        stored(R"({"message":{"content":"no usage here"}})")},
       stale + " (~20.5k tokens)."},
      {"escaped key", {stored(R"({"message":{"\u0075sage":{"input_tokens":9000}}})")}, stale + " (~9.0k tokens)."},
      {"none reported", {stored(R"({"message":{"content":"x"}})")}, stale + "."},
  };
  for (const Case& c : cases) EXPECT_EQ(stale_notice_for_stored(file, c.rows, now), c.notice) << c.name;
  // Reuses the rows that gave a notice above, so the new write time alone accounts for the change.
  std::filesystem::last_write_time(file, std::chrono::file_clock::now());
  EXPECT_EQ(stale_notice_for_stored(file, cases[0].rows, now), std::nullopt);
}

}  // namespace
}  // namespace tavik::tui::runner
