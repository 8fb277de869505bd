/*
 * Turns finished reviewer tasks of the active ultraplan run into verdict records. The ingest pass
 * filters task snapshots by status and metadata, takes the reviewer's text and parses it line by
 * line into a verdict and a gap count. The result is appended to the stored run state first and
 * then mirrored into the App's run, whose tool policy is rebuilt while it is not executing. The
 * caller keeps the `ingested` set between passes, which prevents a task from being recorded twice.
 */
#include "tui/runner/ultraplan/reviewer_ingest.hpp"

#include <optional>

#include "platform/log/log.hpp"
#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"
#include "session/ultraplan_store.hpp"
#include "tui/runner/ultraplan/run.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::task_runtime";

// "key: value" (or "key - value" without a colon): the trimmed key and value.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view raw) {
  const std::string_view line = text::trim(raw);
  std::size_t at = line.find(':');
  // The hyphen is tried only when there is no colon, so "BLOCKING_GAPS: re-check tests" still
  // splits at the colon.
  if (at == std::string_view::npos) at = line.find('-');
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(text::trim(line.substr(0, at)), text::trim(line.substr(at + 1)));
}

bool prefix_ieq(std::string_view value, std::string_view word) {
  return value.size() >= word.size() && text::ascii_iequals(value.substr(0, word.size()), word);
}

// Counts the non-empty entries of a one-line list: "R1, R2; tests" gives 3. Bullet marks are
// stripped first, so an entry made only of '-' or '*' does not count.
std::uint32_t count_items(std::string_view value) {
  std::uint32_t count = 0;
  std::size_t start = 0;
  // The `<=` admits an empty piece after a trailing separator: for "a," the second pass starts at
  // 2, the size, finds nothing and ends with a count of 1.
  while (start <= value.size()) {
    const std::size_t end = value.find_first_of(",;\n\r", start);
    std::string_view item = text::trim(value.substr(start, end == std::string_view::npos ? end : end - start));
    while (!item.empty() && (item.front() == '-' || item.front() == '*')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == '-' || item.back() == '*')) item.remove_suffix(1);
    if (!text::trim(item).empty()) ++count;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

// The reviewer's final text: the structured result's final_text, else the summary.
std::optional<std::string> final_text(const coordinator::TaskSnapshot& task) {
  // A blank final_text counts as missing, so the summary still gets its chance.
  if (task.result && task.result->is_object()) {
    auto it = task.result->find("final_text");
    if (it != task.result->end() && it->is_string() && !text::is_blank(it->get_ref<const std::string&>()))
      return it->get<std::string>();
  }
  if (task.summary && !text::is_blank(*task.summary)) return task.summary;
  return std::nullopt;
}

bool is_reviewer_of(const coordinator::TaskSnapshot& task, const std::string& run_id) {
  if (task.status != coordinator::TaskStatus::Completed || !task.metadata || !task.metadata->is_object()) return false;
  auto role = task.metadata->find("ultraplan_role");
  if (role == task.metadata->end() || !role->is_string() || role->get_ref<const std::string&>() != "reviewer")
    return false;
  auto id = task.metadata->find("ultraplan_id");
  // Only a string id that differs rules the task out; a reviewer without an id is taken as one of
  // this run's.
  return id == task.metadata->end() || !id->is_string() || id->get_ref<const std::string&>() == run_id;
}

}  // namespace

// Makes two passes, because the default gap count depends on the verdict and the BLOCKING_GAPS
// line may stand before the VERDICT line.
ReviewerVerdict parse_reviewer_verdict(std::string_view text) {
  ReviewerVerdict out{"UNKNOWN", 0};
  const auto lines = text::split_lines(text);
  for (std::string_view line : lines) {
    const auto kv = key_value(line);
    if (!kv || !text::ascii_iequals(kv->first, "verdict") || kv->second.size() < 4) continue;
    if (prefix_ieq(kv->second, "pass")) {
      out.verdict = "PASS";
    } else if (prefix_ieq(kv->second, "fail")) {
      out.verdict = "FAIL";
    } else if (prefix_ieq(kv->second, "unknown")) {
      out.verdict = "UNKNOWN";
    } else {
      // An unrecognised value does not end the search; a later VERDICT line can still decide. The
      // first recognised one wins.
      continue;
    }
    break;
  }
  const bool failed = out.verdict == "FAIL";
  // A failure without a BLOCKING_GAPS line still counts as one gap, so it sends the run back to
  // synthesizing.
  out.blocking_gaps = failed ? 1 : 0;
  for (std::string_view line : lines) {
    const auto kv = key_value(line);
    if (!kv || !text::ascii_iequals(kv->first, "blocking_gaps")) continue;
    const std::string_view value = kv->second;
    if (value.empty() || text::ascii_iequals(value, "no") || text::ascii_iequals(value, "n/a") ||
        text::ascii_iequals(value, "none")) {
      out.blocking_gaps = 0;
    } else if (auto n = text::parse_decimal_u32(value)) {
      out.blocking_gaps = *n;
    } else {
      const std::uint32_t items = count_items(value);
      // Free text without a countable entry, such as "-", falls back to the verdict: 1 for a
      // failure, else 0.
      out.blocking_gaps = items > 0 ? items : (failed ? 1 : 0);
    }
    break;
  }
  return out;
}

void ingest_completed_reviewers(App& app, const local_session::LocalEngineSession& session,
                                const coordinator::TaskRegistry& registry, std::set<std::string>& ingested) {
  if (!app.ultraplan) return;
  const std::string run_id = app.ultraplan->run_id;
  for (const auto& task : registry.list_task_snapshots()) {
    if (!is_reviewer_of(task, run_id) || ingested.contains(task.id)) continue;
    const auto text = final_text(task);
    if (!text) {
      log::warn(kTarget, "completed ultraplan reviewer task had no final text to ingest",
                {{"task_id", task.id}, {"run_id", run_id}});
      // Marked as done although nothing was recorded, since otherwise the warning would be logged
      // again on each pass.
      ingested.insert(task.id);
      continue;
    }
    // Read anew for each task, so that a second reviewer finished in the same pass appends to the
    // verdicts just stored.
    auto state = session::read_ultraplan_run_state(session.projects_dir, session.cwd, run_id);
    if (!state) {
      log::warn(kTarget, "completed ultraplan reviewer task could not be ingested because run state was missing",
                {{"task_id", task.id}, {"run_id", run_id}});
      continue;
    }
    const std::uint32_t round = state->round == 0 ? 1 : state->round;
    const ReviewerVerdict verdict = parse_reviewer_verdict(*text);
    state->reviewer_verdicts.push_back({round, verdict.verdict, verdict.blocking_gaps, ultraplan::VerdictSource::Agent});
    // A FAIL that reports no blocking gaps is recorded but leaves the phase as it was.
    if (verdict.verdict == "FAIL" && verdict.blocking_gaps != 0) state->phase = ultraplan::Phase::Synthesizing;
    state->updated_at_ms = app::now_ms();
    persist_run_state(session, *state);
    ActiveUltraplan& run = *app.ultraplan;
    run.round = round;
    run.last_verdict = state->reviewer_verdicts.back();
    run.last_coverage = state->last_coverage;
    if (state->phase == ultraplan::Phase::Synthesizing) run.phase = ultraplan::Phase::Synthesizing;
    // The policy depends on the phase, so it is rebuilt after the phase change above; an executing
    // run keeps the one it has.
    if (run.phase != ultraplan::Phase::Executing)
      run.policy = ultraplan::build_runtime_policy(state->run_id, run.phase, state->manifest);
    ingested.insert(task.id);
  }
}

}  // namespace tavik::tui::runner::ultraplan_cmd
