#pragma once
// The error lines of a transcript, oldest first: what a runner test reads to see where a failure
// was shown.

#include <string>
#include <vector>

#include "tui/app/app.hpp"

namespace tavik::tui::runner {

inline std::vector<std::string> error_lines(const TranscriptState& transcript) {
  std::vector<std::string> out;
  for (const auto& entry : transcript.entries)
    if (const auto* line = entry.get_if<protocol::SystemMessage>())
      if (line->level == protocol::SystemMessageLevel::Error) out.push_back(line->content.value_or(""));
  return out;
}

}  // namespace tavik::tui::runner
