#include "types/ultraplan/run_state.hpp"

#include <array>
#include <utility>

#include "platform/json/reader.hpp"

namespace tavik::ultraplan {
namespace {

constexpr auto kPhases = json::enum_table<Phase>({
    {Phase::PlanModeActive, "plan_mode_active"},
    {Phase::Orchestrating, "orchestrating"},
    {Phase::Researching, "researching"},
    {Phase::Reviewing, "reviewing"},
    {Phase::Synthesizing, "synthesizing"},
    {Phase::AwaitingPlanApproval, "awaiting_plan_approval"},
    {Phase::Executing, "executing"},
    {Phase::Done, "done"},
    {Phase::Abandoned, "abandoned"},
});

constexpr std::array<std::string_view, 9> kPhaseDisplay = {
    "PlanModeActive", "Orchestrating",        "Researching", "Reviewing", "Synthesizing",
    "AwaitingPlanApproval", "Executing", "Done",        "Abandoned"};

constexpr auto kLedgerSources = json::enum_table<LedgerSource>({
    {LedgerSource::Manifest, "manifest"},
    {LedgerSource::UserFeedback, "user_feedback"},
    {LedgerSource::Question, "question"},
});

constexpr auto kVerdictSources = json::enum_table<VerdictSource>({
    {VerdictSource::Agent, "agent"},
    {VerdictSource::PlanHunter, "plan_hunter"},
    {VerdictSource::UserRejection, "user_rejection"},
});

struct VersionOnly {
  std::uint32_t version = 0;
};

json::ReadStatus read_json(const json::Node& n, VersionOnly& out) {
  return json::Record(n, "struct VersionOnly").required("version", out.version).finish();
}

json::ReadStatus read_coverage(const json::Node& n, PlanCoverage& out) {
  return json::Record(n, "struct PlanCoverageResult")
      .required("covered", out.covered)
      .required("missing", out.missing)
      .required("unknown_ids", out.unknown_ids)
      .finish();
}

json::OrderedValue item_value(const ManifestItem& item) {
  json::OrderedValue v = json::OrderedValue::object();
  v["id"] = item.id;
  v["title"] = item.title;
  v["line"] = item.line;
  v["required"] = item.required;
  return v;
}

json::OrderedValue manifest_value(const ManifestSnapshot& m) {
  json::OrderedValue v = json::OrderedValue::object();
  v["source_path"] = m.source_path;
  v["canonical_path"] = m.canonical_path;
  v["display_path"] = m.display_path;
  v["content_sha256"] = m.content_sha256;
  v["items"] = json::OrderedValue::array();
  for (const auto& item : m.items) v["items"].push_back(item_value(item));
  return v;
}

json::OrderedValue card_value(const ExecutionCard& card) {
  json::OrderedValue v = json::OrderedValue::object();
  v["step"] = card.step;
  if (card.covers) v["covers"] = *card.covers;
  v["files"] = card.files;
  v["change"] = card.change;
  v["verify"] = card.verify;
  return v;
}

}  // namespace

std::string_view phase_wire_name(Phase phase) { return kPhases.name(phase); }
std::string_view phase_display_name(Phase phase) { return kPhaseDisplay[static_cast<std::size_t>(phase)]; }
bool is_finished(Phase phase) { return phase == Phase::Done || phase == Phase::Abandoned; }

std::string_view ledger_source_wire_name(LedgerSource source) { return kLedgerSources.name(source); }
std::string_view ledger_source_display_name(LedgerSource source) {
  switch (source) {
    case LedgerSource::Manifest:
      return "Manifest";
    case LedgerSource::UserFeedback:
      return "UserFeedback";
    case LedgerSource::Question:
      return "Question";
  }
  return "Question";
}
std::string_view verdict_source_display_name(VerdictSource source) {
  switch (source) {
    case VerdictSource::Agent:
      return "Agent";
    case VerdictSource::PlanHunter:
      return "PlanHunter";
    case VerdictSource::UserRejection:
      return "UserRejection";
  }
  return "Agent";
}

RunState new_run_state(std::string run_id, std::string session_id, std::string task, std::uint64_t now_ms,
                       std::optional<ManifestSnapshot> manifest) {
  RunState s;
  s.run_id = std::move(run_id);
  s.session_id = std::move(session_id);
  s.task = std::move(task);
  s.manifest = std::move(manifest);
  s.started_at_ms = now_ms;
  s.updated_at_ms = now_ms;
  return s;
}

json::ReadStatus read_json(const json::Node& n, Phase& out) { return json::read_enum(n, out, kPhases); }

json::ReadStatus read_json(const json::Node& n, ManifestItem& out) {
  return json::Record(n, "struct UltraplanManifestItem")
      .required("id", out.id)
      .required("title", out.title)
      .field("line", json::Record::Presence::kRequired,
             [&out](const json::Node& v) {
               std::size_t line = 0;
               json::ReadStatus st = json::read_usize(v, line);
               if (st) out.line = line;
               return st;
             })
      .required("required", out.required)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ManifestSnapshot& out) {
  return json::Record(n, "struct UltraplanManifestSnapshot")
      .required("source_path", out.source_path)
      .required("canonical_path", out.canonical_path)
      .required("display_path", out.display_path)
      .required("content_sha256", out.content_sha256)
      .required("items", out.items)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, LedgerEntry& out) {
  return json::Record(n, "struct RequirementLedgerEntry")
      .required("id", out.id)
      .required("title", out.title)
      .field("source", json::Record::Presence::kRequired,
             [&out](const json::Node& v) { return json::read_enum(v, out.source, kLedgerSources); })
      .required("round_added", out.round_added)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, VerdictRecord& out) {
  return json::Record(n, "struct ReviewerVerdictRecord")
      .required("round", out.round)
      .required("verdict", out.verdict)
      .required("blocking_gaps", out.blocking_gaps)
      .field("source", json::Record::Presence::kRequired,
             [&out](const json::Node& v) { return json::read_enum(v, out.source, kVerdictSources); })
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ExecutionCard& out) {
  return json::Record(n, "struct ExecutionCard")
      .required("step", out.step)
      .optional("covers", out.covers)
      .defaulted("files", out.files)
      .required("change", out.change)
      .required("verify", out.verify)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, RunState& out) {
  return json::Record(n, "struct UltraplanRunState")
      .required("version", out.version)
      .required("run_id", out.run_id)
      .required("session_id", out.session_id)
      .required("task", out.task)
      .required("phase", out.phase)
      .required("round", out.round)
      .optional("manifest", out.manifest)
      .defaulted("requirement_ledger", out.requirement_ledger)
      .optional("last_plan_draft", out.last_plan_draft)
      .field("last_coverage", json::Record::Presence::kOptional,
             [&out](const json::Node& v) -> json::ReadStatus {
               if (v->is_null()) {
                 out.last_coverage.reset();
                 return {};
               }
               PlanCoverage coverage;
               json::ReadStatus st = read_coverage(v, coverage);
               if (st) out.last_coverage = std::move(coverage);
               return st;
             })
      .defaulted("reviewer_verdicts", out.reviewer_verdicts)
      .defaulted("execution_cards", out.execution_cards)
      .defaulted("file_hashes", out.file_hashes)
      .required("started_at_ms", out.started_at_ms)
      .required("updated_at_ms", out.updated_at_ms)
      .finish();
}

ReadOutcome read_run_state(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return DecodeError{doc.error().message()};
  auto probe = json::read_document<VersionOnly>(*doc);
  if (!probe) return DecodeError{probe.error().message()};
  if (probe->version != 1) return UnsupportedVersion{probe->version};
  auto state = json::read_document<RunState>(*doc);
  if (!state) return DecodeError{state.error().message()};
  return std::move(state).value();
}

std::string write_run_state(const RunState& s) {
  json::OrderedValue v = json::OrderedValue::object();
  v["version"] = s.version;
  v["run_id"] = s.run_id;
  v["session_id"] = s.session_id;
  v["task"] = s.task;
  v["phase"] = std::string(phase_wire_name(s.phase));
  v["round"] = s.round;
  if (s.manifest) v["manifest"] = manifest_value(*s.manifest);
  v["requirement_ledger"] = json::OrderedValue::array();
  for (const auto& e : s.requirement_ledger) {
    json::OrderedValue entry = json::OrderedValue::object();
    entry["id"] = e.id;
    entry["title"] = e.title;
    entry["source"] = std::string(ledger_source_wire_name(e.source));
    entry["round_added"] = e.round_added;
    v["requirement_ledger"].push_back(std::move(entry));
  }
  if (s.last_plan_draft) v["last_plan_draft"] = *s.last_plan_draft;
  if (s.last_coverage) {
    json::OrderedValue c = json::OrderedValue::object();
    c["covered"] = s.last_coverage->covered;
    c["missing"] = s.last_coverage->missing;
    c["unknown_ids"] = s.last_coverage->unknown_ids;
    v["last_coverage"] = std::move(c);
  }
  v["reviewer_verdicts"] = json::OrderedValue::array();
  for (const auto& r : s.reviewer_verdicts) {
    json::OrderedValue rec = json::OrderedValue::object();
    rec["round"] = r.round;
    rec["verdict"] = r.verdict;
    rec["blocking_gaps"] = r.blocking_gaps;
    rec["source"] = std::string(kVerdictSources.name(r.source));
    v["reviewer_verdicts"].push_back(std::move(rec));
  }
  v["execution_cards"] = json::OrderedValue::array();
  for (const auto& card : s.execution_cards) v["execution_cards"].push_back(card_value(card));
  v["file_hashes"] = json::OrderedValue::object();
  for (const auto& [path, hash] : s.file_hashes) v["file_hashes"][path] = hash;
  v["started_at_ms"] = s.started_at_ms;
  v["updated_at_ms"] = s.updated_at_ms;
  return json::dump_pretty(v);
}

std::string ledger_json_text(const std::vector<LedgerEntry>& ledger) {
  json::OrderedValue v = json::OrderedValue::array();
  for (const auto& e : ledger) {
    json::OrderedValue entry = json::OrderedValue::object();
    entry["id"] = e.id;
    entry["round_added"] = e.round_added;
    entry["source"] = std::string(ledger_source_wire_name(e.source));
    entry["title"] = e.title;
    v.push_back(std::move(entry));
  }
  return json::dump(v);
}

}  // namespace tavik::ultraplan
