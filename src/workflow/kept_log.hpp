#pragma once
// The log lines a run keeps. Every line goes to the run's watchers as it is written, but what is
// kept (in the run's task and in its result, which is stored with the conversation and shown to
// the model) is the head of the log up to the size the model is shown of a tool result; the lines
// past it are only counted. A script may log up to the script host's log limit (tens of
// megabytes), and each kept copy of that would be held, copied and stored again and again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::workflow {

class KeptLog {
 public:
  // The most of the log kept, counted as the JSON text it becomes: less than the 100,000 bytes
  // the model is shown of a tool result, so that the rest of the result (the script's value
  // among it) fits beside it.
  static constexpr std::size_t kByteBudget = 80'000;

  // Keeps the line when it fits whole in what is left and no line before it was left out (the
  // head stays one piece, in order); true when it was kept.
  bool add(std::string line);

  const std::vector<std::string>& lines() const { return lines_; }
  std::uint64_t dropped_lines() const { return dropped_lines_; }

  // The kept lines, then, when some were left out, "[N more log lines (B bytes) not kept]".
  json::Value to_json() const;

 private:
  std::vector<std::string> lines_;
  std::size_t kept_bytes_ = 0;
  std::uint64_t dropped_lines_ = 0;
  std::uint64_t dropped_bytes_ = 0;
};

}  // namespace tavik::workflow
