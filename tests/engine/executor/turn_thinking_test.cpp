// A turn's own output limit, thinking budget and reasoning effort over the executor's defaults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/executor/turn_thinking.hpp"

namespace tavik::engine::executor {
namespace {

// Flattens the three settings into one line, so that a case can compare them with a single string.
// Thinking has three printed forms: "unset" when the request holds no thinking value, "off" when
// it holds a disabled one, and the budget when enabled. Keeping the first two apart shows a turn
// that switched thinking off from one that said nothing.
std::string describe(const prompt::QueryRequestSettings& r) {
  std::string out = "max=" + std::to_string(r.max_tokens) + " thinking=";
  if (!r.thinking) {
    out += "unset";
  } else if (r.thinking->is_enabled()) {
    out += std::to_string(r.thinking->budget_tokens);
  } else {
    out += "off";
  }
  out += " effort=";
  out += r.reasoning_effort ? std::string(api::wire_text(*r.reasoning_effort)) : std::string("unset");
  return out;
}

TEST(TurnThinking, TheTurnsSettingsReplaceTheExecutorsEachOnItsOwn) {
  struct Case {
    const char* name;
    session::ThinkingSettings turn;
    std::optional<api::ThinkingConfig> executor_thinking;
    std::string expected;
  };
  // The turn's fields are given in the order budget, output limit, effort, so {16000, 32000, 3}
  // expects max=32000 and thinking=16000, not the reverse.
  const std::vector<Case> cases = {
      {"nothing chosen: the executor's", {}, std::nullopt, "max=4096 thinking=unset effort=unset"},
      {"nothing chosen, executor thinks",
       {},
       api::ThinkingConfig::enabled(2048),
       "max=4096 thinking=2048 effort=unset"},
      {"the interface's unset effort",
       {63999, 64000, std::nullopt},
       std::nullopt,
       "max=64000 thinking=63999 effort=unset"},
      {"a budget of 0 turns thinking off",
       {0, std::nullopt, std::nullopt},
       api::ThinkingConfig::enabled(2048),
       "max=4096 thinking=off effort=unset"},
      {"OpenAI-style xhigh", {16000, 32000, 3}, std::nullopt, "max=32000 thinking=16000 effort=xhigh"},
      {"an effort past xhigh counts as high",
       {std::nullopt, std::nullopt, 5},
       std::nullopt,
       "max=4096 thinking=unset effort=high"},
      {"low", {std::nullopt, std::nullopt, 0}, std::nullopt, "max=4096 thinking=unset effort=low"},
  };
  for (const auto& c : cases) {
    // A fresh request for each case keeps one case's settings out of the next. The 4096 passed
    // below is the executor's limit, which shows up wherever the turn names none.
    prompt::QueryRequestSettings request;
    apply_thinking_settings(request, c.turn, 4096, c.executor_thinking);
    EXPECT_EQ(describe(request), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavik::engine::executor
