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
  // The rows follow the order of the rules. Any text, even a blank, hides the hint; then queued
  // messages show the reminder while the count is below 3; then comes the placeholder, with an
  // empty one counting as none. UINT64_MAX guards the comparison: adding 1 to it first would wrap
  // to 0 and bring the reminder back.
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
  // The id makes each notification different, so the expected lists show which ones were kept and
  // in what order.
  auto task = [](std::string id) {
    return QueuedMessage{"task-notification", "<task-notification>\n<task-id>" + id + "</task-id>\n</task-notification>"};
  };
  const QueuedMessage idle{"teammate", R"({"type":"idle_notification","from":"bob"})"};
  // Must match the folded entry byte for byte. Five notifications keep the first two, and 5 - 2 =
  // 3 gives the "+3 more".
  const QueuedMessage summary{"task-notification",
                              "<task-notification>\n<summary>+3 more tasks completed</summary>\n"
                              "<status>completed</status>\n</task-notification>"};
  struct Case {
    const char* name;
    std::vector<QueuedMessage> queue;
    std::vector<QueuedMessage> want;
  };
  // Other messages come first in their own order and the task notifications follow, so "go" moves
  // from third place to the front. Three notifications stay as they are, while five become two and
  // a summary, which is three entries again. Only a body that parses as an idle notice is dropped:
  // a numeric type, plain text and a missing body all stay. Kinds must match exactly, so
  // "task-notifications" is not folded.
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
  // Blanks around the object are allowed, but text after it is not. The value must be an object
  // whose "type" key holds exactly this string, with case counting.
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

TEST(PlaceholderLine, TheComposersViewRecord) {
  const std::optional<std::string> hint = std::string("Try /help");
  const std::optional<std::string> agent = std::string("Message deep scan");
  struct Case {
    const char* name;
    PlaceholderLineInput in;
    PlaceholderLine want;
  };
  // A field not named in a row has its default, in the input and in the result. The shell mark is
  // stripped once, so "!!x" keeps one "!". A verbatim line skips the stripping, command marking
  // and focus, yet still passes on quiet and the foregrounded agent. Queued messages or a held
  // composer make the line quiet, but only holding it also takes the focus. With another field
  // active the focus goes and command marking stays. The alternative placeholder is used only when
  // preferred, even if the ordinary one is absent.
  const Case cases[] = {
      {"the shell mark is not text to draw",
       {.text = "!ls", .placeholder = hint},
       {.text = "ls", .placeholder = hint, .marks_commands = true, .focused = true}},
      {"only the first mark goes",
       {.text = "!!x\ny"},
       {.text = "!x\ny", .multiline = true, .marks_commands = true, .focused = true}},
      {"taken as it is, the replacement is drawn",
       {.text = "!ls", .replacement = std::string("the reply"), .verbatim = true},
       {.text = "the reply"}},
      {"taken as it is, without a replacement",
       {.text = "!ls", .verbatim = true, .shell_mode = true, .held = true, .agent_foregrounded = true},
       {.text = "!ls", .quiet = true, .agent_foregrounded = true}},
      {"the agent's placeholder is preferred",
       {.placeholder = hint, .alternative_placeholder = agent, .prefer_alternative = true},
       {.placeholder = agent, .marks_commands = true, .focused = true}},
      {"preferred but absent: the placeholder",
       {.placeholder = hint, .prefer_alternative = true},
       {.placeholder = hint, .marks_commands = true, .focused = true}},
      {"not preferred: the placeholder, even when absent",
       {.alternative_placeholder = agent},
       {.marks_commands = true, .focused = true}},
      {"queued messages quiet the placeholder",
       {.queued = 2},
       {.quiet = true, .queue_shown = true, .marks_commands = true, .focused = true}},
      {"a shell line marks no command",
       {.text = "/usr/bin/ls", .shell_mode = true},
       {.text = "/usr/bin/ls", .focused = true}},
      {"a question holds the keys",
       {.held = true},
       {.quiet = true}},
      {"a dialog's field has the cursor",
       {.other_field = true},
       {.marks_commands = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(placeholder_line(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace tavik::promptinput::prompt_input_placeholder
