#pragma once
// Tools' input schemas, shared from turn to turn. A tool builds its schema afresh whenever it is
// asked, and every turn asks for each tool's; a schema written out as one handed out before under
// the same tool name is given back as that same shared value. The turn's requests and their token
// estimates then know it by its address, and only a schema that changed is measured again. The
// comparison runs where the turn's tools are projected, on the blocking pool.

#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/shared_value.hpp"

namespace tavik::engine::tool_projection {

// Whether the two values are written out as the same text. nlohmann's own equality would take the
// integer 1 for the float 1.0 ("1" and "1.0"), and 0.0 for -0.0.
bool written_alike(const json::Value& a, const json::Value& b);

// `schema` as a shared value: the one handed out before for `tool_name` when the two are written
// alike (a few are kept per name: sessions may offer one tool with different schemas), otherwise
// a new one, which is kept in place of the oldest.
json::SharedValue shared_schema(std::string_view tool_name, json::Value schema);

}  // namespace tavik::engine::tool_projection
