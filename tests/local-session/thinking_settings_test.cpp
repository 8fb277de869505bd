// The thinking budget, output limit and reasoning effort each turn of the interface asks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local-session/thinking_settings.hpp"

namespace tavik::local_session {
namespace {

TEST(ThinkingSettings, EffortTableAndTheOpenAIStyleRule) {
  using E = launch::EffortLevel;
  struct Case {
    const char* name;
    bool openai;
    std::optional<E> effort;
    session::ThinkingSettings expected;
  };
  const std::vector<Case> cases = {
      {"low", false, E::Low, {4096, 16000, std::nullopt}},
      {"medium", false, E::Medium, {16000, 32000, std::nullopt}},
      {"high", false, E::High, {63999, 64000, std::nullopt}},
      {"xhigh", false, E::XHigh, {127999, 128000, std::nullopt}},
      {"unset is high, one token below the limit", false, std::nullopt, {63999, 64000, std::nullopt}},
      {"OpenAI-style unset reasons high", true, std::nullopt, {16000, 32000, 2}},
      {"OpenAI-style low keeps the fixed budget", true, E::Low, {16000, 32000, 0}},
      {"OpenAI-style xhigh", true, E::XHigh, {16000, 32000, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(thinking_settings(c.openai, c.effort), c.expected) << c.name;
}

TEST(ThinkingSettings, OpenAIStyleByProviderOrModelName) {
  struct Case {
    const char* provider;
    const char* model;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"OpenAI", "", true},
                                         {"", "gpt-5", true},
                                         {"my-proxy", "DeepSeek-Chat", true},
                                         {"codex", "x", true},
                                         {"scripted", "verado-test", false},
                                         {"", "", false}}) {
    EXPECT_EQ(openai_style(c.provider, c.model), c.expected) << c.provider << " / " << c.model;
  }
}

}  // namespace
}  // namespace tavik::local_session
