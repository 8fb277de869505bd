#pragma once
// Where the session store keeps things: the configuration directory, the projects root, the
// per-working-directory project folder (named by its project key) and the name of every
// per-session file inside it.
//
// Layout under <projects root>/<project key>/:
//   <session>.jsonl          transcript            <session>.meta.json    session metadata
//   <session>.active.lock    active-session lock   <session>.file-history file-history folder
//   ultraplan/<run>.json     ultraplan run state   memory/                project memory
//
// The working directory is used as the text the session recorded: no canonicalisation, no case
// folding, a trailing separator kept. Project keys are not unique (/a_b and /a.b share one).
// Every operation here is pure except ensure_transcript_path, which creates the project folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::session {

// The per-user configuration directory (the one resolver every component uses).
std::filesystem::path config_dir();

// config_dir() / "projects".
std::filesystem::path projects_dir();

// The folder name of a working directory: ASCII letters and digits kept, every other code point
// (non-ASCII ones, whatever their byte length) one '-'. Longer than 200 characters: the first 200,
// '-', and base 36 of a 31-multiplier hash of the whole text. Bytes that are not UTF-8 count as
// one code point U+FFFD per invalid sequence.
std::string project_key(std::string_view working_dir);

// Lowercase base 36 without leading zeros ("0" for zero).
std::string base36(std::uint64_t value);

// Whether `id` can name a session or run file: not empty, not "." or "..", and without '/',
// '\' or NUL.
bool is_valid_id(std::string_view id);

std::filesystem::path project_dir(const std::filesystem::path& projects_root, std::string_view working_dir);
std::filesystem::path transcript_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                      std::string_view session_id);
std::filesystem::path session_meta_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                        std::string_view session_id);
std::filesystem::path active_lock_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                       std::string_view session_id);
std::filesystem::path ultraplan_state_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                           std::string_view run_id);

// The transcript path after creating the project folder and its missing parents. An invalid
// session id fails before anything is created ("invalid session id ...").
Result<std::filesystem::path> ensure_transcript_path(const std::filesystem::path& projects_root,
                                                     std::string_view working_dir, std::string_view session_id);

// The error every store operation gives for an id that cannot name a file.
Error invalid_id_error(std::string_view what, std::string_view id);

}  // namespace tavik::session
