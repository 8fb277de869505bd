#pragma once
// Severity of a log event, from the most verbose to the most severe.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

}  // namespace tavik::log
