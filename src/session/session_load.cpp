#include "session/session_load.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <cerrno>

#include <sys/stat.h>
#include <unordered_set>

#include "session/paths.hpp"
#include "session/session_meta.hpp"
#include "session/transcript_load.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::session {

namespace {

JsonRpcError not_found(std::string_view id) {
  return JsonRpcError{rpc_code::kInvalidParams, "Session not found: " + std::string(id), std::nullopt};
}

JsonRpcError read_failure(std::string_view id, const std::string& reason) {
  return JsonRpcError{rpc_code::kInternalError, "failed to read transcript for session " + std::string(id) + ": " + reason,
                      std::nullopt};
}

std::chrono::system_clock::time_point to_system(std::filesystem::file_time_type t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
}

// The session id a project-folder entry stands for: the name without an extension that is
// exactly "jsonl". Nothing for other names, names that are not UTF-8 and ids that could not be
// loaded ("..jsonl" would give ".").
std::optional<std::string> stored_session_id(const std::filesystem::path& name) {
  if (name.extension() != ".jsonl") return std::nullopt;
  std::string id = name.stem().string();
  if (!text::is_valid_utf8(id) || !session::is_valid_id(id)) return std::nullopt;
  return id;
}

// What the lines of a transcript that gave no conversation are.
enum class TranscriptLines : std::uint8_t { Missing, Blank, AllRead, SomeUnread };

// Read piece by piece and only until the first line that does not read: the file may be huge (one
// endless line), and what it is only decides which error names it. A line of more than 64 MB is
// not kept whole either: it counts as one that does not read.
TranscriptLines look_at_lines(const std::filesystem::path& path) {
  constexpr std::size_t kLongestLine = 64u << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return TranscriptLines::Missing;
  std::string line;
  bool any = false;
  auto line_reads = [&] {
    if (text::is_blank(line)) return true;
    any = true;
    auto value = json::parse(line);
    return value.ok() && value->is_object();
  };
  std::vector<char> piece(1u << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::string_view got(piece.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t start = 0;
    while (start < got.size()) {
      const std::size_t end = got.find('\n', start);
      line.append(got.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (line.size() > kLongestLine) return TranscriptLines::SomeUnread;
      if (end == std::string_view::npos) break;
      if (!line_reads()) return TranscriptLines::SomeUnread;
      line.clear();
      start = end + 1;
    }
  }
  if (!line_reads()) return TranscriptLines::SomeUnread;
  return any ? TranscriptLines::AllRead : TranscriptLines::Blank;
}

}  // namespace

std::optional<JsonRpcError> absent_transcript_answer(const std::filesystem::path& projects_root,
                                                     std::string_view session_id, std::string_view cwd) {
  if (!session::is_valid_id(session_id)) return not_found(session_id);
  auto resolved = resolve_cwd(cwd);
  if (!resolved) return std::nullopt;
  const std::filesystem::path path = session::transcript_path(projects_root, resolved.value(), session_id);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::nullopt;
  if (errno == ENOENT) return not_found(session_id);
  if (errno != ENAMETOOLONG) return std::nullopt;
  // The read fails as the load's own read would, and with the same words: a name this long can
  // never be created, so nothing can appear there meanwhile.
  auto transcript = session::read_compact_transcript(path);
  if (transcript) return std::nullopt;
  return read_failure(session_id, transcript.error().message());
}

bool stored_transcript_names_nothing(const std::filesystem::path& projects_root, std::string_view session_id,
                                     std::string_view cwd) {
  return absent_transcript_answer(projects_root, session_id, cwd).has_value();
}

RpcResult<SessionState> load_session(SessionRegistry& registry, const std::filesystem::path& projects_root,
                                     std::string_view session_id, std::string_view cwd,
                                     std::vector<json::Value> mcp_servers, std::shared_ptr<const void>* scratch) {
  if (auto open = registry.reopen_session(session_id, cwd, mcp_servers)) return std::move(*open);
  if (!session::is_valid_id(session_id)) return not_found(session_id);
  auto resolved = resolve_cwd(cwd);
  if (!resolved) return std::move(resolved).error();
  // Ids have no length limit: one whose file name is longer than the file system allows fails
  // here like any transcript that cannot be read, naming the reason.
  auto transcript =
      session::read_compact_transcript(session::transcript_path(projects_root, resolved.value(), session_id));
  if (!transcript) return read_failure(session_id, transcript.error().message());
  if (!*transcript) {
    // A file with lines that do not read is damaged, not missing: the user is told which file it
    // is, to look at or move aside. A file that reads whole but holds no message (empty, blank
    // lines, only system entries) is no conversation and is not found.
    const std::filesystem::path path = session::transcript_path(projects_root, resolved.value(), session_id);
    if (look_at_lines(path) != TranscriptLines::SomeUnread) return not_found(session_id);
    return JsonRpcError{rpc_code::kInternalError,
                        "failed to read transcript for session " + std::string(session_id) + ": " +
                            fs::path_display(path) +
                            " holds no conversation entry that can be read; move the file aside (or remove it) and "
                            "start a new session",
                        std::nullopt};
  }
  session::CompactTranscript& stored = **transcript;

  SessionState state;
  state.session_id = std::string(session_id);
  state.cwd = std::move(resolved).value();
  state.mode = session::read_session_mode(projects_root, state.cwd, session_id);
  state.title = std::move(stored.title);
  state.mcp_servers = std::move(mcp_servers);
  state.updated_at = stored.created_at;
  SessionState summary = state;  // still without its transcript entries: a cheap copy
  state.transcript_entries = make_transcript_handle(std::move(stored.entries));
  registry.insert_session(std::move(state), std::move(stored.shapes));
  if (scratch) *scratch = std::move(stored.scratch);
  return summary;
}

RpcResult<std::vector<SessionState>> list_sessions(const SessionRegistry& registry,
                                                   const std::filesystem::path& projects_root,
                                                   const std::optional<std::string>& cwd) {
  const std::string filter = cwd.value_or(std::string());
  auto resolved = resolve_cwd(filter);
  if (!resolved) return std::move(resolved).error();

  std::vector<SessionState> out = registry.session_summaries();
  std::unordered_set<std::string> listed;
  for (const auto& s : out) listed.insert(s.session_id);

  std::error_code ec;
  std::filesystem::directory_iterator it(session::project_dir(projects_root, resolved.value()), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto id = stored_session_id(it->path().filename());
    if (!id || listed.contains(*id)) continue;
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (time_ec) continue;  // gone or unreadable since the folder was read
    listed.insert(*id);
    SessionState& state = out.emplace_back();
    state.session_id = std::move(*id);
    state.cwd = resolved.value();
    if (auto meta = session::read_session_meta(projects_root, state.cwd, state.session_id)) {
      if (meta->title && !text::trim(*meta->title).empty()) state.title = std::move(meta->title);
      if (meta->mode && (*meta->mode == "normal" || *meta->mode == "coordinator")) state.mode = std::move(meta->mode);
    }
    state.updated_at = to_system(written);
  }

  if (!filter.empty()) {
    std::erase_if(out, [&](const SessionState& s) { return s.cwd != filter; });
  }
  return out;
}

}  // namespace tavik::session
