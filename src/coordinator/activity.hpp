#pragma once
// One-line texts of what a worker is doing ("reading /src/a.cpp", "running make test"), for the
// task's summary, its activity list and the live progress rows of the call that spawned it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::coordinator {

// White-space runs become one space; longer than `max` characters: the first `max` and "...".
std::string compact_one_line(std::string_view text, std::size_t max);

std::string summarize_tool_activity(std::string_view tool_name, const json::Value& input);

}  // namespace tavik::coordinator
