#pragma once
// Stored sessions and the registry: loading one into the registry and listing those of a
// working directory.
//
// load_session returns a copy of the registered record without its transcript entries and
// prompt history: they stay in the registry (look the session up for them), since copying a
// long transcript costs as much as reading it.
//
// load_session: an id already open is not read again (it takes a non-empty `cwd` and the new MCP
// server list). Otherwise the transcript <projects root>/<key of cwd>/<id>.jsonl is read and its
// active branch becomes the session's transcript entries, its creation time the record's
// `updated_at`; the mode comes from the metadata file, the title does not (a loaded session starts
// untitled). Errors: -32602 "Session not found: <id>" for an id that cannot name a file, a
// missing transcript or one without a conversation; -32603 "failed to read transcript for session
// <id>: <error>" for other read failures; resolve_cwd's error for an unreadable current directory.
//
// list_sessions: the open sessions of the registry (without their transcripts), then the
// "<id>.jsonl" files of the project folder of `cwd` (the current directory when empty or absent)
// in directory order, each with the metadata file's non-blank title, its mode and the file's
// last-write time; an id already open is listed once, as open. With a non-empty filter only
// records whose cwd equals it byte for byte remain. Nothing is sorted; no transcript is opened.
// An unreadable project folder lists no stored session and is no error.
//
// Neither holds the registry's lock while it touches the disk, writes anything or looks at
// active-session locks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/rpc_error.hpp"
#include "session/session_registry.hpp"
#include "platform/json/json.hpp"

namespace tavik::session {

// `scratch`, when given, takes what the reading of the transcript left to free
// (BasicStoredTranscript::scratch, transcript_load.hpp) rather than its being let go of at once:
// for a caller that puts the session to work right away and lets go of it after.
RpcResult<SessionState> load_session(SessionRegistry& registry, const std::filesystem::path& projects_root,
                                     std::string_view session_id, std::string_view cwd,
                                     std::vector<json::Value> mcp_servers,
                                     std::shared_ptr<const void>* scratch = nullptr);

// What `load_session` answers for `session_id` when no stored transcript of it can be there,
// found without opening a file: "Session not found" when the id is not valid or the file is
// missing, the read failure when its name is longer than the file system allows (such a file
// cannot exist). None when one may be there; an unreadable current directory counts as "maybe
// there" (the load reports it).
std::optional<JsonRpcError> absent_transcript_answer(const std::filesystem::path& projects_root,
                                                     std::string_view session_id, std::string_view cwd);

// True when no stored transcript of `session_id` can be there (as above).
bool stored_transcript_names_nothing(const std::filesystem::path& projects_root, std::string_view session_id,
                                     std::string_view cwd);

RpcResult<std::vector<SessionState>> list_sessions(const SessionRegistry& registry,
                                                   const std::filesystem::path& projects_root,
                                                   const std::optional<std::string>& cwd);

}  // namespace tavik::session
