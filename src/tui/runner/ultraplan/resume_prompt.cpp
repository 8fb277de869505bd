/*
 * Rebuilds the context of a stored run as one prompt, so planning can go on without the earlier
 * conversation. manifest_drift_note compares the manifest file with the snapshot's hash, and its
 * note is passed by the caller to compose_resume_prompt, which puts it ahead of the restored
 * details. Neither function changes the run state, and sections without stored data are left out.
 */
#include "tui/runner/ultraplan/resume_prompt.hpp"

#include "platform/fs/files.hpp"
#include "platform/text/sha256.hpp"
#include "protocol/debug_text.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

std::optional<std::string> manifest_drift_note(const ultraplan::RunState& state) {
  // A manifest with no file behind it has nothing on disk to compare, so it yields no note, just
  // like a run with no manifest.
  if (!state.manifest || !state.manifest->has_file()) return std::nullopt;
  const auto& m = *state.manifest;
  auto bytes = fs::read_file(m.canonical_path);
  if (!bytes) {
    return "Ultraplan manifest for run " + state.run_id + " could not be read at " + m.canonical_path + ": " +
           bytes.error().reason() + ". Reconcile the manifest before continuing planning.";
  }
  const std::string current = text::sha256_hex(*bytes);
  // The comparison is over the file's whole bytes, so even a whitespace edit that leaves the
  // checklist rows alone counts as drift.
  if (current == m.content_sha256) return std::nullopt;
  return "Ultraplan manifest drift detected for run " + state.run_id + ": " + m.display_path +
         " hash changed (stored " + m.content_sha256 + ", current " + current +
         "). Reconcile the manifest before continuing planning.";
}

std::string compose_resume_prompt(const ultraplan::RunState& state, const std::optional<std::string>& note) {
  std::string out = "Resume local ultraplan run " + state.run_id + ".\n\nTask: " + state.task + "\nPhase: " +
                    std::string(ultraplan::phase_display_name(state.phase)) + "\nRound: " +
                    std::to_string(state.round) + "\n";
  if (note) {
    out += "\nRECONCILE FIRST\n" + *note +
           "\nBefore any further planning, re-read the manifest, reconcile requirement coverage/ledger state against "
           "the changed or unreadable manifest, and explicitly summarize the reconciliation.\n";
  }
  // These items come from the stored snapshot, not from the file as it is now. After a drift they
  // may be out of date, which is why the reconcile instruction comes first and asks for the file
  // to be read again.
  if (state.manifest) {
    out += "\nManifest: " + state.manifest->display_path + "\nManifest sha256: " + state.manifest->content_sha256 +
           "\nManifest items:\n";
    for (const auto& item : state.manifest->items)
      out += "- " + item.id + ": " + item.title + " (line " + std::to_string(item.line) + ")\n";
  }
  if (!state.requirement_ledger.empty()) {
    out += "\nRequirement ledger:\n";
    for (const auto& e : state.requirement_ledger) {
      out += "- " + e.id + ": " + e.title + " (" + std::string(ultraplan::ledger_source_display_name(e.source)) +
             ", round " + std::to_string(e.round_added) + ")\n";
    }
  }
  if (state.last_plan_draft) out += "\nLatest plan draft:\n" + *state.last_plan_draft + "\n";
  if (!state.reviewer_verdicts.empty()) {
    // Verdicts are appended in order, so the last one is the newest; a user's rejection is
    // recorded in the same list and can appear here.
    const auto& v = state.reviewer_verdicts.back();
    out += "\nLatest reviewer verdict: " + v.verdict + " (blocking gaps: " + std::to_string(v.blocking_gaps) +
           ", round " + std::to_string(v.round) +
           ", source: " + std::string(ultraplan::verdict_source_display_name(v.source)) + ")\n";
  }
  if (state.last_coverage) {
    std::string coverage;
    // The coverage record is written in its debug form, appended to an initially empty string.
    protocol::debug_text(coverage, *state.last_coverage);
    out += "\nLatest manifest coverage: " + coverage + "\n";
  }
  out += "\nContinue the ultraplan loop from this restored runtime state.";
  return out;
}

}  // namespace tavik::tui::runner::ultraplan_cmd
