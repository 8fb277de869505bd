/*
 * Maps a severity to its upper-case name, which stays within the five columns format_line pads to.
 */
#include "platform/log/level.hpp"

namespace tavik::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace tavik::log
