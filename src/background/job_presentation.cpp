/*
 * Changes how a job is shown in the list. The pure step on a record runs inside
 * `mutate_job_state`, an event then records the result, and reordering repeats that for one job
 * after another.
 */
#include "background/job_presentation.hpp"

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {

JobState apply_presentation(const PresentationChange& change, JobState state, std::uint64_t now_ms) {
  if (change.name) {
    const std::string_view name = text::trim(*change.name);
    if (!name.empty()) state.name = std::string(name);
  }
  if (change.pinned) state.pinned = *change.pinned;
  if (change.sort_order) {
    state.sort_order = *change.sort_order;
  } else if (state.sort_order == 0) {
    state.sort_order = static_cast<std::int64_t>(state.created_at_ms);
  }
  state.updated_at_ms = now_ms;
  return state;
}

Result<JobState> update_job_presentation(const std::filesystem::path& config_dir, const std::string& job_id,
                                         const PresentationChange& change) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    return apply_presentation(change, std::move(s), now_unix_ms());
  });
  if (!written) return written;
  // Appended after the mutation has returned, because counting the event takes the job's state
  // lock itself. If the append fails the caller gets an error although the new values are already
  // stored.
  if (auto st = append_job_event(
          config_dir, job_id, "presentation_updated",
          json::Value{{"name", written->name}, {"pinned", written->pinned}, {"sortOrder", written->sort_order}});
      !st) {
    return std::move(st).error();
  }
  return written;
}

Status set_job_sort_order(const std::filesystem::path& config_dir, const std::vector<std::string>& job_ids) {
  const auto now = static_cast<std::int64_t>(now_unix_ms());
  for (std::size_t i = 0; i < job_ids.size(); ++i) {
    PresentationChange change;
    // Counts down from one clock reading, as the list sorts larger places first: three jobs at
    // time 1000 get 1000, 999 and 998. An id given twice ends at its later, lower place.
    change.sort_order = now - static_cast<std::int64_t>(i);
    if (auto written = update_job_presentation(config_dir, job_ids[i], change); !written) {
      return std::move(written).error();
    }
  }
  return ok_status();
}

}  // namespace tavik::background
