#pragma once
// The keys of a job that exist only for the user's list of jobs: its display name, whether it is
// pinned, and its place (`sortOrder`, larger first within the pinned and the unpinned jobs).
// Each change is made under the job's lock on the record as stored and recorded as
// "presentation_updated" with the values after it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

struct PresentationChange {
  std::optional<std::string> name;  // trimmed; a blank one keeps the old name
  std::optional<bool> pinned;
  std::optional<std::int64_t> sort_order;
};

// The change applied to `state`. A job never ordered (sortOrder 0) takes its creation time as its
// place at its first change that does not set one, so unordered jobs keep their creation order.
JobState apply_presentation(const PresentationChange& change, JobState state, std::uint64_t now_ms);

Result<JobState> update_job_presentation(const std::filesystem::path& config_dir, const std::string& job_id,
                                         const PresentationChange& change);

// Gives the jobs consecutive places in the order given, the first the highest; the first error
// ends the renumbering (the jobs before it keep their new places).
Status set_job_sort_order(const std::filesystem::path& config_dir, const std::vector<std::string>& job_ids);

}  // namespace tavik::background
