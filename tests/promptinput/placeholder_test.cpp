// What an empty composer says: the queued-messages reminder while the user is new to queueing,
// else the placeholder, never anything over typed text.
#include "promptinput/placeholder.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput::prompt_input_placeholder {
namespace {

TEST(EmptyComposerHint, FirstRuleThatApplies) {
  const std::optional<std::string> tip = std::string("Try /help");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> placeholder;
    bool queued;
    std::uint64_t queued_so_far;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"typed text hides everything", "x", tip, true, 0, std::nullopt},
      {"a blank is typed text too", " ", tip, false, 0, std::nullopt},
      {"queued, new to queueing", "", tip, true, 2, std::string(kQueuedMessagesHint)},
      {"queued, learned after three", "", tip, true, 3, tip},
      {"queued, learned, no placeholder", "", std::nullopt, true, 3, std::nullopt},
      {"nothing queued", "", tip, false, 0, tip},
      {"empty placeholder is none", "", std::string(), false, 0, std::nullopt},
      {"the count never wraps", "", tip, true, UINT64_MAX, tip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(empty_composer_hint(c.text, c.placeholder, c.queued, c.queued_so_far), c.hint) << c.name;
  }
}

TEST(QueuedMessages, IdleNoticesAreDroppedAndALongRunOfTaskNotificationsFolds) {
  auto prompt = [](std::string text) { return QueuedMessage{"prompt", std::move(text)}; };
  auto task = [](std::string id) {
    return QueuedMessage{"task-notification", "<task-notification>\n<task-id>" + id + "</task-id>\n</task-notification>"};
  };
  const QueuedMessage idle{"teammate", R"({"type":"idle_notification","from":"bob"})"};
  const QueuedMessage summary{"task-notification",
                              "<task-notification>\n<summary>+3 more tasks completed</summary>\n"
                              "<status>completed</status>\n</task-notification>"};
  struct Case {
    const char* name;
    std::vector<QueuedMessage> queue;
    std::vector<QueuedMessage> want;
  };
  const Case cases[] = {
      {"five notifications and a prompt", {task("1"), task("2"), prompt("go"), task("3"), task("4"), task("5")},
       {prompt("go"), task("1"), task("2"), summary}},
      {"three stay, after the others", {task("1"), prompt("a"), task("2"), task("3"), prompt("b")},
       {prompt("a"), prompt("b"), task("1"), task("2"), task("3")}},
      {"an idle notice disappears", {prompt("a"), idle}, {prompt("a")}},
      {"another type stays",
       {{"teammate", R"({"type":"message","text":"hi"})"}, {"teammate", R"({"type":3})"}},
       {{"teammate", R"({"type":"message","text":"hi"})"}, {"teammate", R"({"type":3})"}}},
      {"text that is no JSON stays", {{"teammate", "idle_notification"}}, {{"teammate", "idle_notification"}}},
      {"an entry without a body stays", {{"prompt", std::nullopt}}, {{"prompt", std::nullopt}}},
      {"a kind that only looks like one is another message",
       {{"task-notifications", "x"}, task("1")},
       {{"task-notifications", "x"}, task("1")}},
  };
  for (const Case& c : cases) EXPECT_EQ(render_placeholder(c.queue), c.want) << c.name;

  struct Idle {
    const char* text;
    bool idle;
  };
  const Idle idles[] = {
      {R"({"type":"idle_notification"})", true},
      {R"(  {"type":"idle_notification"}  )", true},
      {R"({"type":"idle_notification"} x)", false},
      {R"(["idle_notification"])", false},
      {R"({"kind":"idle_notification"})", false},
      {R"({"type":"IDLE_NOTIFICATION"})", false},
      {"", false},
  };
  for (const Idle& i : idles) EXPECT_EQ(is_idle_notification(i.text), i.idle) << i.text;
}

}  // namespace
}  // namespace tavik::promptinput::prompt_input_placeholder
