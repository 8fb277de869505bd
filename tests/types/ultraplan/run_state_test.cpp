// The stored form of an ultraplan run: what a written file looks like, that it reads back equal,
// that a file of another format version is recognised without being read, and that a damaged
// one is refused with a message naming what is wrong.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "types/ultraplan/run_state.hpp"

namespace tavik::ultraplan {
namespace {

// Builds a run with its optional parts filled in, as the input for the round trip. The quotes and
// the newline in the task make the writer escape and the reader undo it.
RunState full_state() {
  RunState s = new_run_state("ultraplan-1-abc-0", "abc", "tidy \"the\" parser\n", 1000);
  s.phase = Phase::AwaitingPlanApproval;
  // The largest 32-bit value; one more is refused in the damaged-file test below.
  s.round = 4294967295u;
  s.manifest = ManifestSnapshot{"m.md", "/w/m.md", "m.md", std::string(64, 'a'), {{"R1", "Parse", 3, true}}};
  s.requirement_ledger = {{"R9", "Later", LedgerSource::UserFeedback, 2}};
  s.last_plan_draft = "plan";
  s.last_coverage = PlanCoverage{{"R1"}, {}, {"X"}};
  s.reviewer_verdicts = {{2, "USER_REJECTED", 1, VerdictSource::UserRejection}};
  // No covers and no files: the first must vanish from the text, the second must stay as an empty
  // list.
  s.execution_cards = {{"1: do it", std::nullopt, {}, "change", "verify"}};
  // Given with b before a, so the ascending order checked later has to come from the container or
  // the writer and not from this line.
  s.file_hashes = {{"/w/b.rs", "2"}, {"/w/a.rs", "1"}};
  s.updated_at_ms = 2000;
  return s;
}

TEST(UltraplanRunState, AWrittenRecordReadsBackEqualWithKeysInDeclaredOrder) {
  const RunState s = full_state();
  const std::string text = write_run_state(s);
  const ReadOutcome back = read_run_state(text);
  ASSERT_TRUE(std::holds_alternative<RunState>(back)) << text;
  // Equality covers the whole record, so a field that the writer or the reader forgets shows up
  // here as long as full_state gives it a value other than its default.
  EXPECT_EQ(std::get<RunState>(back), s);
  // Pins the two-space indent and the leading keys, with version first.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"run_id\": \"ultraplan-1-abc-0\",\n")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_LT(text.find("\"/w/a.rs\""), text.find("\"/w/b.rs\"")) << "file_hashes ascend by path";
  EXPECT_LT(text.find("\"task\""), text.find("\"phase\""));
  EXPECT_LT(text.find("\"last_coverage\""), text.find("\"reviewer_verdicts\""));
  EXPECT_EQ(text.find("\"covers\""), std::string::npos) << "an absent covers is left out";
  EXPECT_NE(text.find("\"files\": []"), std::string::npos) << "an empty file list stays";
}

TEST(UltraplanRunState, TheEightRequiredKeysAloneReadAndGainOnlyTheEmptyLists) {
  // Beyond the required keys this holds two nulls, which must read as absent, and an unknown key
  // with nested content, which must not stop the read.
  const std::string minimal =
      R"({"version":1,"run_id":"r","session_id":"s","task":"t","phase":"reviewing","round":0,)"
      R"("started_at_ms":1,"updated_at_ms":2,"manifest":null,"last_plan_draft":null,"extra":{"x":[1]}})";
  const ReadOutcome read = read_run_state(minimal);
  // The streamed operand is evaluated only when the assertion fails, so std::get<DecodeError> does
  // not run after a successful read.
  ASSERT_TRUE(std::holds_alternative<RunState>(read)) << std::get<DecodeError>(read).message;
  const RunState& s = std::get<RunState>(read);
  EXPECT_EQ(s.phase, Phase::Reviewing);
  EXPECT_FALSE(s.manifest);
  EXPECT_FALSE(s.last_plan_draft);
  const std::string again = write_run_state(s);
  // Lists absent from the input are written out as empty, so the rewritten text is longer than its
  // source in these places.
  for (const char* key : {"\"requirement_ledger\": []", "\"reviewer_verdicts\": []", "\"execution_cards\": []",
                          "\"file_hashes\": {}"})
    EXPECT_NE(again.find(key), std::string::npos) << key;
  // Absent optionals are left out and not written as null. The unknown key is gone too: reading
  // and writing a file back drops what this version does not know.
  for (const char* key : {"manifest", "last_plan_draft", "last_coverage", "extra"})
    EXPECT_EQ(again.find(std::string("\"") + key + "\""), std::string::npos) << key;
}

TEST(UltraplanRunState, AnotherVersionIsRecognisedWhateverElseTheFileHolds) {
  // The version is judged before the other fields, so the wrong type of run_id and the unknown
  // phase in the second text go unreported. An array whose first element is 2 is recognised as
  // well.
  for (const char* text : {R"({"version":2})", R"({"version":0,"run_id":5,"phase":"Nope"})", "[2]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<UnsupportedVersion>(read_run_state(text)));
  }
}

TEST(UltraplanRunState, DamagedFilesAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* message_start;
  };
  // The texts are kept in named strings because Case stores bare pointers from c_str(); a
  // temporary would be gone before the loop reads it.
  const std::string head = R"({"version":1,"session_id":"s","task":"t","phase":"reviewing","round":1,)";
  const std::string times = R"("started_at_ms":1,"updated_at_ms":2)";
  const std::string missing_run = head + times + "}";
  // Differs from a valid phase only in its capital letter, as variants are matched exactly.
  const std::string bad_phase = R"({"version":1,"run_id":"r","session_id":"s","task":"t","phase":"Reviewing",)"
                                R"("round":1,)" + times + "}";
  // One above the 32-bit maximum, so the number is refused instead of wrapping to 0.
  const std::string big_round = R"({"version":1,"run_id":"r","session_id":"s","task":"t","phase":"done",)"
                                R"("round":4294967296,)" + times + "}";
  // A list may be left out but may not be null, unlike manifest and last_plan_draft, which accept
  // null.
  const std::string null_ledger = R"({"version":1,"run_id":"r","session_id":"s","task":"t","phase":"done",)"
                                  R"("round":1,"requirement_ledger":null,)" + times + "}";
  const std::string card_without_verify = R"({"version":1,"run_id":"r","session_id":"s","task":"t","phase":"done",)"
                                          R"("round":1,"execution_cards":[{"step":"1","change":"c"}],)" + times + "}";
  // Empty text and a version given as a string are decode errors, not unsupported versions. In the
  // last row the stray x is reported although required fields are absent too, so trailing text
  // takes precedence there.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32"},
      {missing_run.c_str(), "missing field `run_id`"},
      {bad_phase.c_str(), "unknown variant `Reviewing`, expected one of `plan_mode_active`"},
      {big_round.c_str(), "invalid value: integer `4294967296`, expected u32"},
      {null_ledger.c_str(), "invalid type: null, expected a sequence"},
      {card_without_verify.c_str(), "missing field `verify`"},
      {R"({"version":1} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadOutcome read = read_run_state(c.text);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(read));
    // Only the start is compared, which leaves room for details after it, such as the remaining
    // variants in the phase message.
    EXPECT_TRUE(std::get<DecodeError>(read).message.starts_with(c.message_start)) << std::get<DecodeError>(read).message;
  }
}

}  // namespace
}  // namespace tavik::ultraplan
