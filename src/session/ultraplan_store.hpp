#pragma once
// Where ultraplan runs live on disk: one JSON file per run in the project's "ultraplan" folder,
// shared by the project's sessions. Writes replace the file whole; reads skip (and log) files of
// another format version or that cannot be decoded, so one damaged file never hides the others.
// A file that cannot be read, or is not UTF-8 text, is skipped without a word.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "types/ultraplan/run_state.hpp"

namespace tavik::session {

struct UltraplanRunSummary {
  std::string run_id;
  std::string session_id;
  std::string task;
  std::uint64_t updated_at_ms = 0;
  std::uint32_t round = 1;
  ultraplan::Phase phase = ultraplan::Phase::PlanModeActive;
};

// Writes `state` under its own run id. An id that cannot name a file is refused first. A file
// already there that does not read as a run state is moved aside (`.unreadable-<ms>`) first; when
// it cannot be, nothing is written and the error says so.
Status write_ultraplan_run_state(const std::filesystem::path& projects_root, std::string_view working_dir,
                                 const ultraplan::RunState& state);

// The stored run, or none (no file, an unreadable or undecodable one, another version).
std::optional<ultraplan::RunState> read_ultraplan_run_state(const std::filesystem::path& projects_root,
                                                            std::string_view working_dir, std::string_view run_id);

// Every readable run of the project, most recently updated first.
std::vector<UltraplanRunSummary> list_ultraplan_runs(const std::filesystem::path& projects_root,
                                                     std::string_view working_dir);

// The session's most recently updated run that is not done or abandoned.
std::optional<ultraplan::RunState> latest_ultraplan_run(const std::filesystem::path& projects_root,
                                                        std::string_view working_dir, std::string_view session_id);

}  // namespace tavik::session
