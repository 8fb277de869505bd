/*
 * Turns a refused call into a record: a short summary, the input as JSON and a wall-clock stamp,
 * with the rule and reason left unset.
 */
#include "engine-core/permission/auto_mode.hpp"

#include <chrono>

namespace tavik::permissions {

namespace {

// Bytes of the first `count` UTF-8 characters of `s` (continuation bytes never start one).
std::size_t prefix_bytes(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes look like 10xxxxxx, so only a character's first byte counts: for "aéb"
    // and a count of 2 the result is 3, just past both bytes of é.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace

std::string auto_mode_denial_summary(std::string_view tool, const json::Value& input) {
  std::string summary(tool);
  if (!input.is_object()) return summary;
  auto it = input.find("command");
  if (it == input.end() || !it->is_string()) return summary;
  const std::string& command = it->get_ref<const std::string&>();
  summary += ": ";
  if (command.size() > 80) {
    summary.append(command, 0, prefix_bytes(command, 79));
    summary += "\u2026";
  } else {
    summary += command;
  }
  return summary;
}

AutoModeDenial make_auto_mode_denial(std::string tool_call_id, std::string tool, const json::Value& input,
                                     std::string message) {
  AutoModeDenial denial;
  denial.tool_call_id = std::move(tool_call_id);
  // Must come before `tool` is moved from below, as the summary starts with it.
  denial.summary = auto_mode_denial_summary(tool, input);
  denial.tool = std::move(tool);
  denial.input_json = json::dump(input);
  denial.message = std::move(message);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  denial.timestamp_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  return denial;
}

}  // namespace tavik::permissions
