#pragma once
// The error lines of a transcript, oldest first: what a runner test reads to see where a failure
// was shown.

#include <gtest/gtest.h>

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

// Puts an agent's conversation on screen, as a user who opened it from the footer has.
inline void show_an_agent(App& app) {
  app.attached_agent = AttachedAgent{};
  app.attached_agent->id = "a1";
}

// A failure typed while an agent's conversation is shown is answered there, once, and kept among
// the view's refusals; the session's conversation behind it gets no error line.
inline void expect_answered_in_the_agents_view(const App& app, const std::string& text) {
  EXPECT_TRUE(error_lines(app.transcript).empty());
  ASSERT_TRUE(app.attached_agent);
  EXPECT_EQ(error_lines(app.attached_agent->view), std::vector<std::string>{text});
  EXPECT_EQ(app.attached_agent->refusals, std::vector<std::string>{text});
}

}  // namespace tavik::tui::runner
