#pragma once
// What an ultraplan run keeps between turns and across restarts: one record per run, written
// whole as pretty JSON (snake_case keys, in declared order) and read back with a version probe
// first, so a file of another format version is recognised and passed over rather than misread.
//
//   RunState s = new_run_state("ultraplan-1-abc-0", "abc", "tidy the parser", now_ms);
//   std::string text = write_run_state(s);
//   ReadOutcome back = read_run_state(text);   // holds a RunState again

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/plan_coverage.hpp"

namespace tavik::ultraplan {

enum class Phase : std::uint8_t {
  PlanModeActive,
  Orchestrating,
  Researching,
  Reviewing,
  Synthesizing,
  AwaitingPlanApproval,
  Executing,
  Done,
  Abandoned,
};

// "plan_mode_active", ... as stored.
std::string_view phase_wire_name(Phase phase);
// "PlanModeActive", ... as messages show it.
std::string_view phase_display_name(Phase phase);
// Done and Abandoned: the run is over and is never restored.
bool is_finished(Phase phase);

struct ManifestItem {
  std::string id;
  std::string title;
  std::uint64_t line = 0;  // 1-based line in the file, or position in the ledger
  bool required = true;

  friend bool operator==(const ManifestItem&, const ManifestItem&) = default;
};

// The manifest a run plans against: a Markdown checklist file, or the run's own ledger (then
// both paths read "ledger" and nothing is on disk).
struct ManifestSnapshot {
  std::string source_path;
  std::string canonical_path;
  std::string display_path;
  std::string content_sha256;
  std::vector<ManifestItem> items;

  bool from_ledger() const { return source_path == "ledger"; }
  // Whether a file stands behind it (the drift check reads only those).
  bool has_file() const { return source_path != "ledger" && canonical_path != "ledger"; }

  friend bool operator==(const ManifestSnapshot&, const ManifestSnapshot&) = default;
};

enum class LedgerSource : std::uint8_t { Manifest, UserFeedback, Question };
std::string_view ledger_source_wire_name(LedgerSource source);
std::string_view ledger_source_display_name(LedgerSource source);  // Manifest, UserFeedback, Question

struct LedgerEntry {
  std::string id;
  std::string title;
  LedgerSource source = LedgerSource::Question;
  std::uint32_t round_added = 1;

  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

enum class VerdictSource : std::uint8_t { Agent, PlanHunter, UserRejection };
std::string_view verdict_source_display_name(VerdictSource source);  // Agent, PlanHunter, UserRejection

struct VerdictRecord {
  std::uint32_t round = 1;
  std::string verdict;
  std::uint32_t blocking_gaps = 0;
  VerdictSource source = VerdictSource::Agent;

  friend bool operator==(const VerdictRecord&, const VerdictRecord&) = default;
};

// One implementation step of a plan, as the plan writes it.
struct ExecutionCard {
  std::string step;
  std::optional<std::string> covers;
  std::vector<std::string> files;
  std::string change;
  std::string verify;

  friend bool operator==(const ExecutionCard&, const ExecutionCard&) = default;
};

using PlanCoverage = protocol::PlanCoverageResult;

struct RunState {
  std::uint32_t version = 1;
  std::string run_id;
  std::string session_id;
  std::string task;
  Phase phase = Phase::PlanModeActive;
  std::uint32_t round = 1;
  std::optional<ManifestSnapshot> manifest;
  std::vector<LedgerEntry> requirement_ledger;
  std::optional<std::string> last_plan_draft;
  std::optional<PlanCoverage> last_coverage;
  std::vector<VerdictRecord> reviewer_verdicts;
  std::vector<ExecutionCard> execution_cards;
  std::map<std::string, std::string> file_hashes;  // path -> SHA-256, ascending by path
  std::uint64_t started_at_ms = 0;
  std::uint64_t updated_at_ms = 0;

  friend bool operator==(const RunState&, const RunState&) = default;
};

// A fresh run: round 1, planning in plan mode, both times `now_ms`.
RunState new_run_state(std::string run_id, std::string session_id, std::string task, std::uint64_t now_ms,
                       std::optional<ManifestSnapshot> manifest = std::nullopt);

// A file written by another format version: not an error, just not ours to read.
struct UnsupportedVersion {
  std::uint32_t version = 0;
};
struct DecodeError {
  std::string message;
};
using ReadOutcome = std::variant<RunState, UnsupportedVersion, DecodeError>;

ReadOutcome read_run_state(std::string_view text);

// The stored form: two-space pretty JSON in declared key order, absent optionals left out, no
// line feed after the closing brace.
std::string write_run_state(const RunState& state);

// The compact JSON of a ledger (keys ascending) whose digest names a ledger manifest.
std::string ledger_json_text(const std::vector<LedgerEntry>& ledger);

}  // namespace tavik::ultraplan
