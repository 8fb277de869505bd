// Trimming old history to keep a request inside the context window.
#include "engine/query/context_guard.hpp"

#include <gtest/gtest.h>

#include "engine/prompt/request.hpp"

namespace {

namespace api = tavik::api;
namespace cg = tavik::engine::context_guard;

api::ModelMessage text_message(api::ModelRole role, std::size_t bytes, char fill = 'x') {
  return {role, {api::block::Text{std::string(bytes, fill)}}};
}

TEST(ContextGuard, TargetsFollowTheWindowWithTheirFloors) {
  struct Case {
    const char* name;
    std::uint32_t window, reserve, estimate;
    std::uint32_t request_target, overflow_target;
  };
  const Case cases[] = {
      {"large window", 100000, 2000, 50000, 33000, 33000},
      {"window below the headroom", 60000, 2000, 50000, 8000, 8000},
      {"reserve above the floor", 200000, 4096, 150000, 131904, 105000},
      {"small estimate raised to the floor", 200000, 4096, 5000, 131904, 8000},
      {"estimate whose 70 % saturates", 4000000000u, 0, 4000000000u, 3999933000u, 42949672},
      {"no window at all", 0, 0, 100, 8000, 8000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cg::request_target(c.window, c.reserve), c.request_target) << c.name;
    EXPECT_EQ(cg::overflow_target(c.window, c.reserve, c.estimate), c.overflow_target) << c.name;
  }
}

TEST(ContextGuard, TrimKeepsTheNewestMessagesThatFitWithinItsBounds) {
  std::vector<api::ModelMessage> messages;
  for (int i = 0; i < 30; ++i) {
    messages.push_back(text_message(i % 2 == 0 ? api::ModelRole::User : api::ModelRole::Assistant, 400, 'a' + i % 26));
  }
  const std::string last = std::get<api::block::Text>(messages.back().content[0]).text;
  // Each message costs 4 + 100 tokens: 5 of them fit in 520.
  auto copy = messages;
  auto trimmed = cg::trim_history(std::nullopt, copy, 520, 20, 1);
  EXPECT_EQ(copy.size(), 5u);
  EXPECT_EQ(std::get<api::block::Text>(copy.back().content[0]).text, last);
  EXPECT_TRUE(trimmed.changed());
  EXPECT_EQ(trimmed.before_messages, 30u);
  EXPECT_LE(trimmed.after_tokens, 520u);

  // Nothing fits: the least kept is kept anyway; everything fits: nothing changes.
  copy = messages;
  cg::trim_history(std::nullopt, copy, 1, 20, 2);
  EXPECT_EQ(copy.size(), 2u);
  copy = messages;
  EXPECT_FALSE(cg::trim_history(std::nullopt, copy, 1000000, 20, 1).changed());
  EXPECT_EQ(copy.size(), 30u);
  // At most `max_keep` however much room there is, once a trim is needed.
  copy = messages;
  cg::trim_history(std::string(40000, 's'), copy, 12000, 8, 1);
  EXPECT_EQ(copy.size(), 8u);
}

TEST(ContextGuard, ACutNeverLeavesAToolResultWithoutItsCall) {
  std::vector<api::ModelMessage> messages = {
      text_message(api::ModelRole::User, 4000),
      {api::ModelRole::Assistant, {api::block::ToolUse{"t1", "Bash", tavik::json::Value::object()}}},
      {api::ModelRole::User, {api::block::ToolResult{"t1", std::string(40, 'r'), false}}},
      text_message(api::ModelRole::Assistant, 40),
  };
  // Room for the last two messages only: the result loses its call, so it must not go out bare.
  cg::trim_history(std::nullopt, messages, 35, 20, 1);
  ASSERT_LT(messages.size(), 4u);
  bool has_call = false, has_result = false;
  for (const auto& m : messages) {
    for (const auto& b : m.content) {
      if (std::holds_alternative<api::block::ToolUse>(b)) has_call = true;
      if (std::holds_alternative<api::block::ToolResult>(b)) has_result = true;
    }
  }
  EXPECT_EQ(has_call, has_result) << messages.size();
}

// The last message is a large tool result and nothing else fits: the call stays with it, and no
// empty message is left for the provider to refuse.
TEST(ContextGuard, AResultThatAloneFillsTheTargetKeepsItsCall) {
  std::vector<api::ModelMessage> messages = {
      text_message(api::ModelRole::User, 400),
      {api::ModelRole::Assistant, {api::block::ToolUse{"t1", "Bash", tavik::json::Value::object()}}},
      {api::ModelRole::User, {api::block::ToolResult{"t1", std::string(24000, 'r'), false}}},
  };
  cg::trim_history(std::nullopt, messages, 100, 20, 1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<api::block::ToolUse>(messages[0].content.at(0)));
  EXPECT_TRUE(std::holds_alternative<api::block::ToolResult>(messages[1].content.at(0)));
}

TEST(ContextGuard, TheRuntimeContextStaysWithThePromptItPrecedes) {
  std::vector<api::ModelMessage> messages = {text_message(api::ModelRole::User, 40),
                                             tavik::engine::prompt::runtime_context_message("cwd: /w"),
                                             text_message(api::ModelRole::User, 40)};
  EXPECT_EQ(cg::keep_tail(messages), 2u);
  messages.back() = {api::ModelRole::User, {api::block::ToolResult{"t", std::string("x"), false}}};
  EXPECT_EQ(cg::keep_tail(messages), 1u);
  EXPECT_EQ(cg::keep_tail({}), 1u);
}

}  // namespace
