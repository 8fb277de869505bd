#pragma once
// The text form of one log line:
//   2026-05-01T12:00:00.123456Z  INFO span{a=1}:inner: message key=value
// UTC time stamp with microseconds, the level right-aligned in five columns, the span context,
// the message, then the fields. The target is not written: messages carry their own component
// prefix ("tavik-cli: "). Control characters in the message are escaped, and field values that
// hold spaces, quotes or control characters are quoted, so one event is always one line.

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/level.hpp"
#include "platform/log/span.hpp"

namespace tavik::log {

using Clock = std::chrono::system_clock;

// "2026-05-01T12:00:00.123456Z".
std::string format_timestamp(Clock::time_point time);

// A field value as written: bare when it is non-empty printable text without spaces, quotes,
// backslashes or '='; otherwise in double quotes with \" \\ \n \r \t and \u{..} escapes.
std::string format_value(std::string_view value);

// The whole line, ending in a line feed. With `colour`, the time stamp is dimmed, the level
// coloured by severity and span names bold.
std::string format_line(Clock::time_point time, Level level, const std::vector<SpanRef>& spans,
                        std::string_view message, std::initializer_list<Field> fields, bool colour);

}  // namespace tavik::log
