/*
 * Stores each ultraplan run as its own JSON file and finds runs again by run id, by project or by
 * session. Writing checks the id, has a file that does not read as a run moved aside, and only
 * then replaces it. Reading goes through read_text and then decode; both turn a failure into an
 * empty result, so callers cannot tell a missing run from a damaged one. Nothing is cached between
 * calls, so the folder is the only shared state.
 */
#include "session/ultraplan_store.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/move_aside.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "session/paths.hpp"

namespace tavik::session {
namespace {

constexpr std::string_view kTarget = "tavik_acp::session_storage";
constexpr std::string_view kWhat = "an ultraplan run record";

// The file's text. A file that is not valid UTF-8 is as unreadable as one that is missing:
// absent, nothing logged, never decoded.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = fs::read_stored_file_required(path, fs::kStoredFileLimit, kWhat);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Before a run's file is replaced: one that is there but does not read as a run state (not
// UTF-8, damaged, of another version, not a regular file) is moved aside, so writing the run
// afresh never destroys what it held. When it cannot be moved, nothing is written.
Status keep_unreadable(const std::filesystem::path& path) {
  auto bytes = fs::read_stored_file(path, fs::kStoredFileLimit, kWhat);
  // The read worked but brought back no text: there is nothing to keep, so the write may go ahead.
  if (bytes && !bytes->has_value()) return ok_status();
  if (bytes && text::is_valid_utf8(**bytes) &&
      std::holds_alternative<ultraplan::RunState>(ultraplan::read_run_state(**bytes))) {
    return ok_status();
  }
  // Three cases arrive here: the read failed, the bytes are not UTF-8, or decoding gave something
  // other than a RunState, such as another version.
  auto moved = fs::move_aside_unreadable(path);
  if (!moved) return std::move(moved).error().context("the ultraplan run state file cannot be read");
  // The move can succeed without having moved anything; there is then no new path to log, and the
  // write still goes ahead.
  if (moved->has_value()) {
    log::warn(kTarget, "unreadable ultraplan run state moved aside",
              {{"path", fs::path_display(path)}, {"moved_to", fs::path_display(**moved)}});
  }
  return ok_status();
}

// The decoded record, or none after logging why (`run_id` empty in listings).
std::optional<ultraplan::RunState> decode(std::string_view text, const std::filesystem::path& path,
                                          std::string_view run_id) {
  ultraplan::ReadOutcome outcome = ultraplan::read_run_state(text);
  if (auto* state = std::get_if<ultraplan::RunState>(&outcome)) return std::move(*state);
  const std::string where = path.string();
  const std::string id(run_id);
  if (const auto* error = std::get_if<ultraplan::DecodeError>(&outcome)) {
    if (id.empty()) {
      log::warn(kTarget, "failed to decode ultraplan run state", {{"path", where}, {"error", error->message}});
    } else {
      log::warn(kTarget, "failed to decode ultraplan run state",
                {{"run_id", id}, {"path", where}, {"error", error->message}});
    }
  } else if (id.empty()) {
    // An outcome that is neither a RunState nor a DecodeError is taken as another format version.
    log::warn(kTarget, "ignoring unsupported ultraplan run state version", {{"path", where}});
  } else {
    log::warn(kTarget, "ignoring unsupported ultraplan run state version", {{"run_id", id}, {"path", where}});
  }
  return std::nullopt;
}

}  // namespace

Status write_ultraplan_run_state(const std::filesystem::path& projects_root, std::string_view working_dir,
                                 const ultraplan::RunState& state) {
  if (!is_valid_id(state.run_id)) return invalid_id_error("run id", state.run_id);
  const auto path = ultraplan_state_path(projects_root, working_dir, state.run_id);
  // This has to come before the write, which replaces the file and would lose its old contents.
  if (Status kept = keep_unreadable(path); !kept) return kept;
  return fs::write_private_file(path, ultraplan::write_run_state(state));
}

std::optional<ultraplan::RunState> read_ultraplan_run_state(const std::filesystem::path& projects_root,
                                                            std::string_view working_dir, std::string_view run_id) {
  if (!is_valid_id(run_id)) return std::nullopt;
  const auto path = ultraplan_state_path(projects_root, working_dir, run_id);
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return decode(*text, path, run_id);
}

std::vector<UltraplanRunSummary> list_ultraplan_runs(const std::filesystem::path& projects_root,
                                                     std::string_view working_dir) {
  std::vector<UltraplanRunSummary> runs;
  std::error_code ec;
  std::filesystem::directory_iterator it(project_dir(projects_root, working_dir) / "ultraplan", ec);
  // A project whose folder is missing or cannot be opened has an empty list, not an error.
  if (ec) return runs;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // The last dot decides: `a.json` is taken, `.json` is not for want of a name, and a
    // moved-aside file ending in `.unreadable-5` is passed over.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    auto text = read_text(path);
    if (!text) continue;
    auto state = decode(*text, path, "");
    if (!state) continue;
    // The ids come from the record itself, not from the file name.
    runs.push_back(UltraplanRunSummary{state->run_id, state->session_id, state->task, state->updated_at_ms,
                                       state->round, state->phase});
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const auto& a, const auto& b) { return a.updated_at_ms > b.updated_at_ms; });
  return runs;
}

std::optional<ultraplan::RunState> latest_ultraplan_run(const std::filesystem::path& projects_root,
                                                        std::string_view working_dir, std::string_view session_id) {
  if (!is_valid_id(session_id)) return std::nullopt;
  std::optional<ultraplan::RunState> chosen;
  for (const auto& summary : list_ultraplan_runs(projects_root, working_dir)) {
    if (summary.session_id != session_id) continue;
    // A summary lacks the full state, so the run is read again; it may have changed or gone since
    // the listing, so phase and time are judged on this newer copy.
    auto state = read_ultraplan_run_state(projects_root, working_dir, summary.run_id);
    if (!state || ultraplan::is_finished(state->phase)) continue;
    // Only a strictly later time replaces the choice: on a tie the run listed first stays.
    if (!chosen || state->updated_at_ms > chosen->updated_at_ms) chosen = std::move(state);
  }
  return chosen;
}

}  // namespace tavik::session
