#pragma once
// The process-wide diagnostic log.
//
// Every component logs structured events: a level, a target (its component path, used only for
// filtering, e.g. "tavik::cli" or "stream_dbg"), a message that starts with the component's own
// prefix ("tavik-cli: ...") and named fields:
//
//   log::warn("tavik::session", "tavik: failed to probe session active lock",
//             {{"error", err.message()}, {"session_id", id}});
//
// Field values are borrowed for the call only. Before `init_logging` ran (and in unit tests that
// never call it) every event is dropped. Nothing is ever written to standard output.
//
// Libraries that log through spdlog's default logger are bridged: their records become events
// with the logger's name as target and pass the same filter.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/level.hpp"
#include "platform/log/span.hpp"

namespace tavik::log {

// Whether an event of this level and target would be written (cheap; no formatting).
bool enabled(Level level, std::string_view target);

// Writes one event if the filter lets it through.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// Installs the process's log once: the filter from TAVIK_LOG and the destination, `tavik.log`
// (to_file) or standard error. A second call keeps the first installation and returns success.
// Fails only when the log file cannot be opened ("failed to open tavik log file").
Status init_logging(bool to_file);

// Where `tavik.log` goes: TAVIK_LOG_DIR when set (an empty value means the current directory),
// else the per-user directory `<tmp>/tavik-<uid>/logs`.
// A directory or file that cannot be used (a link, another user's, not writable) is an error
// ("failed to open tavik log file") whose cause names the path, the reason and TAVIK_LOG_DIR.
struct LogFileChoice {
  int fd = -1;       // open for appending
  std::string path;  // the file's path
};
Result<LogFileChoice> open_log_file();

}  // namespace tavik::log
