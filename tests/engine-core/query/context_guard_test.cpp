// Trimming old history to keep a request inside the context window.
#include "engine-core/query/context_guard.hpp"

#include <gtest/gtest.h>

#include "engine-core/prompt/request.hpp"

namespace {

namespace api = tavik::api;
namespace cg = tavik::engine::context_guard;

api::ModelMessage text_message(api::ModelRole role, std::size_t bytes, char fill = 'x') {
  return {role, {api::block::Text{std::string(bytes, fill)}}};
}

// Both targets are at least 8000, which is what a window of 0 yields. The request target follows
// the window alone in these rows, while the overflow target follows the size of the request that
// was estimated.
TEST(ContextGuard, TargetsFollowTheWindowWithTheirFloors) {
  struct Case {
    const char* name;
    std::uint32_t window, reserve, estimate;
    std::uint32_t request_target, overflow_target;
  };
  const Case cases[] = {
      {"large window: all it carries, less a sixty-fourth", 100000, 2000, 50000, 95438, 35000},
      {"window below the headroom", 60000, 2000, 50000, 56063, 35000},
      {"reserve above the floor", 200000, 4096, 150000, 193875, 105000},
      {"small estimate raised to the floor", 200000, 4096, 5000, 193875, 8000},
      {"estimate whose 70 % saturates: the headroom term wins", 4000000000u, 0, 4000000000u, 3999933000u, 42949672},
      {"no window at all", 0, 0, 100, 8000, 8000},
      // A local model's window and the default 64000-token answer: the system text and the
      // tools alone may take most of it, so history gets what the window carries.
      {"32k window, answer reserve larger than the window", 32000, 64000, 30000, 28500, 21000},
      {"40k window", 40000, 64000, 20000, 36375, 14000},
      {"64k window", 64000, 64000, 60000, 60000, 42000},
      {"16k window", 16384, 64000, 16000, 13128, 11200},
  };
  for (const auto& c : cases) {
    // For most rows the target is the window less a sixty-fourth, rounded down, less 3000: 100000
    // - 1562 - 3000 = 95438. The 4000000000 window loses only 67000 in total, far less than its
    // sixty-fourth of 62500000.
    EXPECT_EQ(cg::request_target(c.window, c.reserve), c.request_target) << c.name;
    // This is 70 % of the estimate: 50000 gives 35000, while 5000 gives 3500 and is raised to
    // 8000. For 4000000000 the product with 70 stops at the 32-bit maximum 4294967295, and a
    // hundredth of that is 42949672.
    EXPECT_EQ(cg::overflow_target(c.window, c.reserve, c.estimate), c.overflow_target) << c.name;
  }
}

// Pairs with result() through the id; the trimming has to keep or drop the two together.
api::ModelMessage call(const std::string& id) {
  return {api::ModelRole::Assistant, {api::block::ToolUse{id, "Read", tavik::json::Value::object()}}};
}
api::ModelMessage result(const std::string& id, std::size_t bytes) {
  return {api::ModelRole::User, {api::block::ToolResult{id, std::string(bytes, 'r'), false}}};
}
api::ModelMessage said(api::ModelRole role, std::string text) { return {role, {api::block::Text{std::move(text)}}}; }

// Collects text blocks only, so a tool result never satisfies a search for quoted words. The line
// break after each block keeps a match from spanning two of them.
std::string all_text(const std::vector<api::ModelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    for (const auto& b : m.content) {
      if (const auto* t = std::get_if<api::block::Text>(&b)) out += t->text + "\n";
    }
  }
  return out;
}

// True only if the call is present and its result still has its full length. A result that was
// shortened counts as lost, just like one that was removed.
bool holds_pair(const std::vector<api::ModelMessage>& messages, const std::string& id, std::size_t bytes) {
  bool has_call = false, has_result = false;
  for (const auto& m : messages) {
    for (const auto& b : m.content) {
      if (const auto* u = std::get_if<api::block::ToolUse>(&b); u && u->id == id) has_call = true;
      if (const auto* r = std::get_if<api::block::ToolResult>(&b); r && r->tool_use_id == id) {
        has_result = std::get<std::string>(r->content).size() == bytes;
      }
    }
  }
  return has_call && has_result;
}

TEST(ContextGuard, TheProtectedTailIsThePromptRunOrTheNewestCallWithItsResults) {
  const auto user = [](const char* t) { return said(api::ModelRole::User, t); };
  const auto answer = [](const char* t) { return said(api::ModelRole::Assistant, t); };
  struct Case {
    const char* name;
    std::vector<api::ModelMessage> messages;
    // Counted in messages from the end. Input queued after a result extends the tail to 3, because
    // the result and its call must still be included.
    std::size_t tail;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"a prompt after an answer", {user("a"), answer("b"), user("c")}, 1},
      {"the runtime context with its prompt",
       {user("a"), answer("b"), tavik::engine::prompt::runtime_context_message("cwd: /w"), user("c")},
       2},
      {"results with their call", {user("a"), call("t1"), result("t1", 10)}, 2},
      {"queued input after results", {user("a"), call("t1"), result("t1", 10), user("also this")}, 3},
      {"an answer last (nothing to protect but itself)", {user("a"), answer("b")}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(cg::protected_tail(c.messages), c.tail) << c.name;
}

// Near the window, a history that outgrows its target is condensed, never cut bare: the older
// user words are quoted, and the prompt with the call and result it is about go out whole.
TEST(ContextGuard, FittingKeepsThePromptAndTheNewestToolResult) {
  // Makes 33 messages: thirty old ones of about 400 bytes, then the prompt, a call and its large
  // result. The prompt lies just outside the protected tail of two, so it has to survive by
  // another route.
  std::vector<api::ModelMessage> messages;
  for (int i = 0; i < 30; ++i) {
    messages.push_back(said(i % 2 == 0 ? api::ModelRole::User : api::ModelRole::Assistant,
                            "old-" + std::to_string(i) + " " + std::string(400, 'a' + i % 26)));
  }
  messages.push_back(said(api::ModelRole::User, "  indented prompt: read the notes"));
  messages.push_back(call("t1"));
  messages.push_back(result("t1", 13000));

  struct Case {
    const char* name;
    std::uint64_t target;
    std::size_t max_keep;
  };
  const Case cases[] = {
      {"room for some history", 4000, 20},
      {"room for nothing (overhead above the target)", 1, 20},
      {"the overflow shrink's smaller tail", 500, 8},
  };
  for (const auto& c : cases) {
    // fit_history rewrites the conversation in place, so each case starts from a fresh copy.
    auto fitted = messages;
    auto outcome = cg::fit_history(std::nullopt, fitted, c.target, c.max_keep);
    EXPECT_TRUE(outcome.changed()) << c.name;
    EXPECT_LT(fitted.size(), messages.size()) << c.name;
    // The two leading spaces are part of the search: the prompt must come through untrimmed.
    EXPECT_NE(all_text(fitted).find("  indented prompt: read the notes"), std::string::npos) << c.name;
    // A target of 1 cannot be met with a 13000-byte result, so the protected pair takes precedence
    // over the target.
    EXPECT_TRUE(holds_pair(fitted, "t1", 13000)) << c.name;
    EXPECT_NE(all_text(fitted).find("[CONTEXT COMPACTION:"), std::string::npos) << c.name;
    EXPECT_EQ(fitted.back().role, api::ModelRole::User) << c.name;
  }

  // Everything fits: nothing changes.
  auto fitted = messages;
  EXPECT_FALSE(cg::fit_history(std::nullopt, fitted, 1000000, 20).changed());
  EXPECT_EQ(fitted.size(), messages.size());
}

// A turn of many tool calls: its prompt lies before the part that may stay whole, and is quoted
// whole in the condensed part, however small the target.
TEST(ContextGuard, ALongRunQuotesItsPromptWhole) {
  const std::string prompt = "the prompt " + std::string(9000, 'p');
  std::vector<api::ModelMessage> messages = {said(api::ModelRole::User, "earlier " + std::string(30000, 'e')),
                                             said(api::ModelRole::Assistant, "done"),
                                             said(api::ModelRole::User, prompt)};
  // Twelve pairs add 24 messages after the prompt. A tail of at most eight messages reaches back
  // no further than t8, which leaves the prompt well outside it.
  for (int i = 0; i < 12; ++i) {
    messages.push_back(call("t" + std::to_string(i)));
    messages.push_back(result("t" + std::to_string(i), 4000));
  }
  auto fitted = messages;
  cg::fit_history(std::nullopt, fitted, 1, 8);
  EXPECT_NE(all_text(fitted).find(prompt), std::string::npos);
  EXPECT_TRUE(holds_pair(fitted, "t11", 4000));
  EXPECT_FALSE(holds_pair(fitted, "t0", 4000));

  // The last resort keeps no more than the newest call whole, and still the prompt.
  fitted = messages;
  // Starts again from the full conversation. Unlike the call above, which may keep up to eight
  // messages, this one keeps just t11 whole, so even t10 is condensed.
  EXPECT_TRUE(cg::condense_to_protected_tail(fitted));
  EXPECT_NE(all_text(fitted).find(prompt), std::string::npos);
  EXPECT_TRUE(holds_pair(fitted, "t11", 4000));
  EXPECT_FALSE(holds_pair(fitted, "t10", 4000));
  // The original holds about 87000 bytes of text and results. The prompt and the last result,
  // which must stay, make up about 13000, so a quarter leaves some room for the note and the
  // quotes.
  EXPECT_LT(cg::history_tokens(std::nullopt, fitted), cg::history_tokens(std::nullopt, messages) / 4);
}

TEST(ContextGuard, TheRuntimeContextStaysWithThePromptItPrecedes) {
  std::vector<api::ModelMessage> messages = {text_message(api::ModelRole::User, 40),
                                             tavik::engine::prompt::runtime_context_message("cwd: /w"),
                                             text_message(api::ModelRole::User, 40)};
  // The context message directly before the prompt is counted with it, so a cut cannot fall
  // between the two.
  EXPECT_EQ(cg::keep_tail(messages), 2u);
  messages.back() = {api::ModelRole::User, {api::block::ToolResult{"t", std::string("x"), false}}};
  // With a tool result in last place, the context before it no longer belongs to a prompt and is
  // not pulled into the tail.
  EXPECT_EQ(cg::keep_tail(messages), 1u);
  // An empty conversation gives 1 here, whereas protected_tail gives 0 for the same input.
  EXPECT_EQ(cg::keep_tail({}), 1u);
}

}  // namespace
