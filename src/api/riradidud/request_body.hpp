#pragma once
// The JSON body of a Riradidud Messages request. Keys of every object come out in ascending
// byte order, so equal requests give byte-identical bodies.
//
// TAVIK_RIRADIDUD_PROMPT_CACHE (read at every call, trimmed, ASCII case-insensitive) places
// prompt-cache breakpoints: "system", "tools", or "1"/"true"/"system_and_tools"/"system-tools"
// for both; anything else for none. At most two breakpoints: the system block and the last
// function tool (never the web-search tool, never the messages).

#include <optional>
#include <string_view>

#include "api/request.hpp"
#include "platform/json/json.hpp"

namespace tavik::api::riradidud {

enum class PromptCacheMode { None, System, Tools, SystemAndTools };

// The mode for a value of the variable (nullptr: unset).
PromptCacheMode prompt_cache_mode(const char* value);

json::Value build_riradidud_request_body(const ModelRequest& request);
json::Value build_riradidud_request_body(const ModelRequest& request, PromptCacheMode mode);

}  // namespace tavik::api::riradidud
