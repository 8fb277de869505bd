/*
 * Turns a working directory and a session or run id into paths below a projects root. Each of
 * these paths goes through project_dir, which appends the name project_key computes from the
 * directory's text, so equal inputs lead to the same folder. Of the functions that take an id,
 * ensure_transcript_path checks it and creates the folder; the other path builders join the id as
 * given.
 */
#include "session/paths.hpp"

#include "config/config_dir.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::session {

namespace {

constexpr std::size_t kMaxKeyLength = 200;

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// The suffix is appended as text, not set as a path extension, so an id with dots keeps them:
// "a.b" with ".jsonl" gives "a.b.jsonl".
std::filesystem::path in_project(const std::filesystem::path& projects_root, std::string_view working_dir,
                                 std::string_view id, std::string_view suffix) {
  std::string name(id);
  name += suffix;
  return project_dir(projects_root, working_dir) / name;
}

}  // namespace

std::filesystem::path config_dir() { return tavik::config::resolve_config_dir(); }

std::filesystem::path projects_dir() { return config_dir() / "projects"; }

std::string project_key(std::string_view working_dir) {
  std::string key;
  key.reserve(working_dir.size());
  // The hash runs over the code points of the input, in 32-bit arithmetic that wraps.
  std::uint32_t hash = 0;
  std::size_t pos = 0;
  while (pos < working_dir.size()) {
    const text::DecodedScalar d = text::decode_at(working_dir, pos);
    pos += d.length;
    // Every code point enters the hash, also those past the cut and those written as '-'. For "/a"
    // it goes from 0 to 47, then to 47 * 31 + 97 = 1554.
    hash = hash * 31u + static_cast<std::uint32_t>(d.scalar);
    key.push_back(is_ascii_alnum(d.scalar) ? static_cast<char>(d.scalar) : '-');
  }
  // This counts characters of the key, one per code point, not input bytes: 150 two-byte letters
  // make 150 dashes and return here without a hash.
  if (key.size() <= kMaxKeyLength) return key;
  const auto signed_hash = static_cast<std::int32_t>(hash);
  // The hash is read as signed and its absolute value taken, so 0xFFFFFFFF becomes -1 and then 1.
  // Negating in 64 bits keeps -2147483648 from overflowing.
  const std::uint32_t magnitude =
      signed_hash < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(signed_hash)) : hash;
  key.resize(kMaxKeyLength);
  key.push_back('-');
  key += base36(magnitude);
  return key;
}

// Digits come out lowest first and are then copied backwards: 1554 leaves 6, 7, 1 and returns
// "176". The largest 64-bit value needs 13 digits, so the buffer of 16 holds any input.
std::string base36(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  char buffer[16];
  std::size_t n = 0;
  while (value != 0) {
    buffer[n++] = kDigits[value % 36];
    value /= 36;
  }
  std::string out;
  out.reserve(n);
  while (n > 0) out.push_back(buffer[--n]);
  return out;
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

Error invalid_id_error(std::string_view what, std::string_view id) {
  return Error("invalid " + std::string(what) + " " + text::debug_quoted(id) +
               ": an id must be one file name (not empty, not \".\" or \"..\", without '/', '\\' or NUL)");
}

std::filesystem::path project_dir(const std::filesystem::path& projects_root, std::string_view working_dir) {
  return projects_root / project_key(working_dir);
}

std::filesystem::path transcript_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                      std::string_view session_id) {
  return in_project(projects_root, working_dir, session_id, ".jsonl");
}

std::filesystem::path session_meta_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                        std::string_view session_id) {
  return in_project(projects_root, working_dir, session_id, ".meta.json");
}

std::filesystem::path active_lock_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                       std::string_view session_id) {
  return in_project(projects_root, working_dir, session_id, ".active.lock");
}

// State files sit one folder deeper than the session files, and ensure_transcript_path does not
// create that folder.
std::filesystem::path ultraplan_state_path(const std::filesystem::path& projects_root, std::string_view working_dir,
                                           std::string_view run_id) {
  std::string name(run_id);
  name += ".json";
  return project_dir(projects_root, working_dir) / "ultraplan" / name;
}

Result<std::filesystem::path> ensure_transcript_path(const std::filesystem::path& projects_root,
                                                     std::string_view working_dir, std::string_view session_id) {
  if (!is_valid_id(session_id)) return invalid_id_error("session id", session_id);
  // Transcripts hold the user's code and conversation: folders made here are private.
  if (auto st = fs::create_dir_all(project_dir(projects_root, working_dir), 0700); !st) return std::move(st).error();
  return transcript_path(projects_root, working_dir, session_id);
}

}  // namespace tavik::session
