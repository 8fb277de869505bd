#pragma once
// The part of the conversation a tool call hands to the agent it starts. When a call's input
// asks for it ("context": {"mode": ..., ...}), the query loop turns the conversation so far into
// one compact, deterministic block: the hand-off settings, how to treat what follows, the recent
// turns and the files the conversation mentions. History is never replayed: tool calls appear as
// names and hashes, thinking is omitted, long texts are cut, tool results only when asked for.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::engine::capsule {

// A call input's "context" value read strictly: an object with the snake_case keys (unknown keys
// ignored; "mode", "include_tool_results" and "include_files" required) or an array of the five
// members in order; the words exactly as written. None for anything else.
std::optional<tool::ContextRequest> read_context_request(const json::Value& value);

// None when the request's mode is none.
std::optional<tool::ContextCapsule> build_context_capsule(const tool::ContextRequest& request,
                                                          const std::vector<api::ModelMessage>& messages);

// Adds the path-like tokens of `text` (3 to 260 bytes, with a slash or backslash or a source
// file extension; quotes, brackets and punctuation around them stripped; backslashes as "/").
void collect_paths(std::string_view text, std::set<std::string>& out);
// `collect_paths` over every string inside a JSON value (object keys are not scanned).
void collect_json_paths(const json::Value& value, std::set<std::string>& out);

// The capsules the query loop built for calls that asked for context, waiting for the tool that
// starts the agent. Keyed by the call's id (unique per model answer); the loop removes a call's
// capsule when the call has ended, taken or not.
void post_call_capsule(const std::string& tool_use_id, tool::ContextCapsule capsule);
std::optional<tool::ContextCapsule> take_call_capsule(std::string_view tool_use_id);
void drop_call_capsule(std::string_view tool_use_id);

// An Agent call whose input asks for part of the conversation ("context") gets the capsule built
// from `messages` (the whole conversation so far), posted under the call's id; an unreadable
// request is no request, and the "context" of any other tool is its own input. True when one was
// posted: whoever posted it drops it when the call has ended.
bool post_capsule_for_call(std::string_view tool_name, const std::string& tool_use_id, const json::Value& input,
                           const std::vector<api::ModelMessage>& messages);

}  // namespace tavik::engine::capsule
