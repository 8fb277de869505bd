#pragma once
// What a broker records when it refuses a call while the session is in auto mode, so the person
// can review the refusals later.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::permissions {

struct AutoModeDenial {
  std::string tool_call_id;  // "tool-call" when the call has none
  std::string tool;
  std::string input_json;  // the input as received, compact JSON
  std::string message;
  std::string summary;  // "<tool>: <command>" (long commands cut), or the tool's name
  std::optional<std::string> rule;
  std::optional<std::string> reason;
  std::uint64_t timestamp_ms = 0;
};

// Stores a denial; returns its id, or nothing when it was not stored. Any thread.
class AutoModeDenialRecorder {
 public:
  virtual ~AutoModeDenialRecorder() = default;
  virtual std::optional<std::string> record(AutoModeDenial denial) = 0;
};

using SharedAutoModeDenialRecorder = std::shared_ptr<AutoModeDenialRecorder>;

// The summary of a call: the tool's name, then ": " and the input's "command" text when it has
// one; a command longer than 80 bytes is cut to its first 79 characters and "…".
std::string auto_mode_denial_summary(std::string_view tool, const json::Value& input);

// A denial stamped with the current wall-clock time.
AutoModeDenial make_auto_mode_denial(std::string tool_call_id, std::string tool, const json::Value& input,
                                     std::string message);

}  // namespace tavik::permissions
