/*
 * Pins down what the line under the composer says and when it changes. A set of conditions goes
 * through choose_hint, which picks one hint by a fixed ranking, and rotate_hint then picks one of
 * that hint's lines for a given time. The HintRotation passed to rotate_hint carries the state
 * from call to call, so the calls in the rotation test depend on their order and on rising times.
 * The remaining functions take plain values and a time as arguments, so no test has to wait for a
 * clock.
 */
#include "tui/input/composer_hints.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

TEST(ComposerHints, TheFirstConditionThatHoldsChoosesTheHint) {
  struct Case {
    const char* name;
    HintConditions c;
    std::string id;
  };
  // Where two flags are set, the second is a rival that ranks lower and must lose. Together the
  // pairs fix this ranking: slash picker over busy, plan mode over busy, mention picker over
  // modal, busy over agent, agent over tasks, tasks over goal. Swapping two of these checks in
  // choose_hint breaks the matching row.
  HintConditions busy_with_picker;
  busy_with_picker.busy = true;
  busy_with_picker.slash_picker_open = true;
  HintConditions plan;
  plan.permission_mode = 4;
  plan.busy = true;
  HintConditions mention;
  mention.at_mention_picker_open = true;
  mention.permission_modal_open = true;
  HintConditions modal;
  modal.permission_modal_open = true;
  HintConditions busy;
  busy.busy = true;
  busy.agent_foregrounded = true;
  HintConditions agent;
  agent.agent_foregrounded = true;
  agent.coordinator_or_tasks = true;
  HintConditions tasks;
  tasks.coordinator_or_tasks = true;
  tasks.active_goal = true;
  HintConditions goal;
  goal.active_goal = true;
  const std::vector<Case> cases = {
      {"slash picker wins over a running turn", busy_with_picker, "slash-picker"},
      {"plan mode", plan, "permission-mode:plan"},
      {"mention picker", mention, "at-mention-picker"},
      {"modal", modal, "permission-pending"},
      {"busy", busy, "loading"},
      {"foregrounded agent", agent, "foreground-agent"},
      {"tasks", tasks, "coordinator-tasks"},
      {"goal", goal, "active-goal"},
      {"idle", HintConditions{}, "idle-default"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_hint(c.c).id, c.id) << c.name;
  HintConditions bypass;
  bypass.permission_mode = 1;
  EXPECT_EQ(choose_hint(bypass).id, "permission-mode:bypassPermissions");
}

TEST(ComposerHints, HintsRotateEveryTwelveSecondsAndRestartOnChange) {
  HintRotation r;
  const Hint idle = choose_hint({});
  ASSERT_EQ(idle.lines.size(), 3u);
  EXPECT_EQ(rotate_hint(r, idle, 1000), "Type / for commands, @ for files, or ask a question.");
  // The first call at 1000 starts the period, so the next text is due at 1000 + 12000 = 13000. One
  // millisecond earlier the first text still stands.
  EXPECT_EQ(rotate_hint(r, idle, 12999), "Type / for commands, @ for files, or ask a question.");
  EXPECT_EQ(rotate_hint(r, idle, 13000), "Paste code or logs directly; multi-line pastes are grouped.");
  EXPECT_EQ(rotate_hint(r, idle, 25000), "Use Shift+Tab to cycle permission modes.");
  EXPECT_EQ(rotate_hint(r, idle, 37000), "Type / for commands, @ for files, or ask a question.");  // wraps

  HintConditions plan;
  plan.permission_mode = 4;
  // A different hint shows its first text at once. The idle hint had rotated at 37000 and was not
  // due again until 49000.
  EXPECT_EQ(rotate_hint(r, choose_hint(plan), 38000), "Shift+Tab cycles permission modes.");
  // Back to idle: the rotation starts again at its first text.
  EXPECT_EQ(rotate_hint(r, idle, 39000), "Type / for commands, @ for files, or ask a question.");
  // The change also restarts the clock: the deadline counts from the call at 39000, giving 51000.
  EXPECT_EQ(r.next_rotation_ms, 39000u + kHintRotationMs);

  HintRotation single;
  const Hint one{"one", {"only"}};
  EXPECT_EQ(rotate_hint(single, one, 0), "only");
  EXPECT_EQ(rotate_hint(single, one, 20000), "only");
  // A hint with one line still moves its deadline. The new one counts from the late call, 20000 +
  // 12000 = 32000, and not from the missed deadline of 12000, which would give 24000.
  EXPECT_EQ(single.next_rotation_ms, 32000u);
  HintRotation empty;
  EXPECT_EQ(rotate_hint(empty, Hint{"none", {}}, 0), std::nullopt);
}

TEST(ComposerHints, DoublePressHintsHonourTheirWindows) {
  // The arguments are the time of the ← press, the time of the Ctrl+C press and the present time.
  // The ← window is 400 ms with its end included, so 1400 still shows the hint and 1401 does not.
  EXPECT_EQ(double_press_hint(1000, 0, 1400), "press ← again for agents view");
  EXPECT_EQ(double_press_hint(1000, 0, 1401), std::nullopt);
  // The ← press has run out after 401 ms, so the Ctrl+C press gets its turn: it is 501 ms old and
  // its window is 2000 ms.
  EXPECT_EQ(double_press_hint(1000, 900, 1401), "press Ctrl+C again to exit");
  EXPECT_EQ(double_press_hint(std::nullopt, 1000, 3000), "press Ctrl+C again to exit");
  EXPECT_EQ(double_press_hint(std::nullopt, 1000, 3001), std::nullopt);
  EXPECT_EQ(double_press_hint(5000, 0, 4000), "press ← again for agents view");  // clock went back
  // A Ctrl+C time of 0 stands for no press. Read as a real time it would be only 10 ms old and
  // would show the hint.
  EXPECT_EQ(double_press_hint(std::nullopt, 0, 10), std::nullopt);
}

TEST(ComposerHints, LabelsAndFigures) {
  EXPECT_EQ(effort_text(0, false), "○ effort low");
  EXPECT_EQ(effort_text(1, false), "◐ effort medium");
  EXPECT_EQ(effort_text(2, true), "● thinking high");
  EXPECT_EQ(effort_text(3, false), "◉ effort xhigh");
  EXPECT_EQ(effort_text(4, false), "");

  // With no tokens used the flag stays false, so the 0 beside it is not a percentage. Once it is
  // true, 0 means that the context is full, also when usage goes over the limit as below.
  EXPECT_EQ(context_left(0, 200000), (ContextLeft{false, 0}));
  EXPECT_EQ(context_left(200000, 200000), (ContextLeft{true, 0}));
  EXPECT_EQ(context_left(300000, 200000), (ContextLeft{true, 0}));
  EXPECT_EQ(context_left(50000, 200000), (ContextLeft{true, 75}));
  // Two thirds are left, and 66.7 rounds to 67.
  EXPECT_EQ(context_left(1, 3), (ContextLeft{true, 67}));

  // Both thresholds include their own value: 8000 tokens at exactly kLongIdleMs bring the
  // suggestion, while one token or one millisecond less does not. The flag in the middle
  // suppresses it however many tokens there are.
  EXPECT_EQ(long_idle_suggestion(kLongIdleMs, false, 7999), std::nullopt);
  EXPECT_EQ(long_idle_suggestion(kLongIdleMs, false, 8000), "/new to save ~8.0k tokens");
  EXPECT_EQ(long_idle_suggestion(kLongIdleMs - 1, false, 8000), std::nullopt);
  EXPECT_EQ(long_idle_suggestion(kLongIdleMs, true, 80000), std::nullopt);


  EXPECT_EQ(spinner_verb_count(), 187u);
  EXPECT_EQ(spinner_verb(0), "Accomplishing");
  EXPECT_EQ(spinner_verb(186), "Zigzagging");
  // An index past the end wraps by the count: 187 modulo 187 is 0, the first verb again.
  EXPECT_EQ(spinner_verb(187), "Accomplishing");
}

}  // namespace
}  // namespace tavik::tui::input
