// The runner's own logic: keys, the permission question, the replay of a stored conversation,
// turn endings and the composer's layout.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "session/stored_entry.hpp"
#include "platform/async/channel.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/log_capture.hpp"
#include "support/transcript_rows.hpp"
#include "support/tui_log_directives.hpp"

#include "tui/input/composer_hints.hpp"
#include "tui/input/directory_mentions.hpp"
#include "tui/input/permission_answer.hpp"
#include "term/terminal_restore.hpp"
#include "term/terminal_setup.hpp"
#include "tui/runner/draw.hpp"
#include "tui/runner/event_loop.hpp"
#include "tui/runner/interrupt_flow.hpp"
#include "tui/runner/key_handling.hpp"
#include "tui/runner/permission_mode_switch.hpp"
#include "tui/runner/prompt_history.hpp"
#include "tui/runner/slash_catalogue.hpp"
#include "tui/runner/prompt_turn.hpp"
#include "tui/runner/run_blocking_entry.hpp"
#include "tui/render/projection.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "tui/update/apply_update.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {
namespace {

term::KeyEvent ch(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent key(term::KeyCode c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::key(c, m); }

void type(App& app, std::string_view text) {
  for (char c : text) handle_composer_key(app, ch(static_cast<char32_t>(c)), false, 1000);
}

// Shift+Tab (and BackTab) reach the loop as the mode switch; the cycle visits the five modes a
// person picks and returns to default, and the modes outside it lead back to default.
TEST(PermissionModeSwitch, ShiftTabStepsThroughTheCycle) {
  App app;
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Tab, term::mods::kShift), false, 1000).kind,
            KeyAction::Kind::CyclePermissionMode);
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::BackTab), false, 1000).kind,
            KeyAction::Kind::CyclePermissionMode);
  EXPECT_TRUE(app.composer.text.empty());
  using M = permissions::PermissionMode;
  std::vector<M> visited;
  for (M mode = M::Default; visited.size() < 5;) visited.push_back(mode = next_permission_mode(mode));
  EXPECT_EQ(visited, (std::vector<M>{M::Plan, M::BypassPermissions, M::AcceptEdits, M::Auto, M::Default}));
  EXPECT_EQ(next_permission_mode(M::DontAsk), M::Default);
  EXPECT_EQ(next_permission_mode(M::Bubble), M::Default);
  switch_permission_mode(app, false);
  EXPECT_EQ(app.permission_mode, M::Plan);
}

// Taking the held update hands its record back and removes the composer's "update" notice only;
// with none held the notices stay as they are.
TEST(UpdateNotice, TakingItRemovesOnlyItsOwnNotice) {
  App app;
  app.notices = {{"fast", "Fast mode on", 10, 1}, {"update", "Update available: tavik 0.2.0 \u2014 /update", 100, 2}};
  auto none = app::take_update_notice(app);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(app.notices.size(), 2u) << "nothing held, nothing removed";
  app.update_notice = UpdateNotice{"0.1.0", "0.2.0", "@morvatel/tavik", "npm i", 5};
  auto taken = app::take_update_notice(app);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->latest_version, "0.2.0");
  EXPECT_FALSE(app.update_notice.has_value());
  ASSERT_EQ(app.notices.size(), 1u);
  EXPECT_EQ(app.notices[0].id, "fast");
  EXPECT_FALSE(app::take_update_notice(app).has_value());
}

// Alt+O goes to the loop, which owns the session's fast-mode switch; nothing is typed.
TEST(ComposerKeys, AltOAsksTheLoopToToggleFastMode) {
  App app;
  for (char32_t c : {U'o', U'O'}) {
    EXPECT_EQ(handle_composer_key(app, ch(c, term::mods::kAlt), false, 1000).kind, KeyAction::Kind::ToggleFastMode);
  }
  EXPECT_TRUE(app.composer.text.empty());
}

TEST(ComposerKeys, TypingEditingAndSubmittingTheTextAsTyped) {
  App app;
  type(app, "  helo");
  handle_composer_key(app, key(term::KeyCode::Left), false, 1000);
  handle_composer_key(app, ch(U'l'), false, 1000);
  handle_composer_key(app, key(term::KeyCode::End), false, 1000);
  handle_composer_key(app, ch(U'é'), false, 1000);
  handle_composer_key(app, key(term::KeyCode::Backspace), false, 1000);
  EXPECT_EQ(app.composer.text, "  hello");
  handle_composer_key(app, key(term::KeyCode::Enter, term::mods::kShift), false, 1000);
  type(app, "world ");
  KeyAction action = handle_composer_key(app, key(term::KeyCode::Enter), false, 1000);
  EXPECT_EQ(action.kind, KeyAction::Kind::Submit);
  // Sent as typed: a pasted block keeps its leading indentation and its trailing blanks.
  EXPECT_EQ(action.text, "  hello\nworld ");
  EXPECT_TRUE(app.composer.text.empty());
  EXPECT_EQ(app.composer.cursor, 0u);
  // Only blanks: nothing is submitted, and the composer keeps them.
  type(app, "   ");
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Enter), false, 1000).kind, KeyAction::Kind::None);
  EXPECT_EQ(app.composer.text, "   ");
  // A pasted image held with no words still goes: the image is the prompt.
  app.composer.text.clear();
  app.composer.cursor = 0;
  app.composer.pasted_contents.push_back(
      protocol::StoredPastedContent{.id = 1, .type = "image", .content = "aGk=", .media_type = "image/png"});
  action = handle_composer_key(app, key(term::KeyCode::Enter), false, 1000);
  EXPECT_EQ(action.kind, KeyAction::Kind::Submit);
  EXPECT_EQ(action.text, "");
  ASSERT_EQ(action.images.size(), 1u);
  EXPECT_TRUE(app.composer.pasted_contents.empty());
}

// What typing does beyond inserting: "!" at the start of a draft switches to shell input and is
// not typed, "!" elsewhere is; Backspace at the start leaves shell input and deletes nothing; a
// tab becomes four spaces with the cursor after them.
TEST(ComposerKeys, BangAtTheStartBackspaceAtTheStartAndTabs) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    std::string mode;
    term::KeyEvent key;
    std::string text_after;
    std::size_t cursor_after;
    std::string mode_after;
  };
  const std::vector<Case> cases = {
      {"! before a draft", "ls -l", 0, "prompt", ch(U'!'), "ls -l", 0, "bash"},
      {"! in an empty composer", "", 0, "prompt", ch(U'!'), "", 0, "bash"},
      {"! mid-draft", "ls x", 3, "prompt", ch(U'!'), "ls !x", 4, "prompt"},
      {"Backspace at the start of a command", "ls", 0, "bash", key(term::KeyCode::Backspace), "ls", 0, "prompt"},
      {"Backspace in an empty command", "", 0, "bash", key(term::KeyCode::Backspace), "", 0, "prompt"},
      {"Backspace inside a command", "ls", 2, "bash", key(term::KeyCode::Backspace), "l", 1, "bash"},
      {"Tab", "ab", 1, "prompt", key(term::KeyCode::Tab), "a    b", 5, "prompt"},
  };
  for (const auto& c : cases) {
    App app;
    app.composer.text = c.text;
    app.composer.cursor = c.cursor;
    app.composer.mode = c.mode;
    handle_composer_key(app, c.key, false, 1000);
    EXPECT_EQ(app.composer.text, c.text_after) << c.name;
    EXPECT_EQ(app.composer.cursor, c.cursor_after) << c.name;
    EXPECT_EQ(app.composer.mode, c.mode_after) << c.name;
  }
}

// The shortcut help "?" opened goes away with Backspace or Delete at the start of the composer,
// which have nothing before them to take; elsewhere they only edit.
TEST(ComposerKeys, BackspaceOrDeleteAtTheStartPutsAwayTheShortcutHelp) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    term::KeyEvent key;
    std::string text_after;
    bool help_after;
  };
  const std::vector<Case> cases = {
      {"Backspace on an empty composer", "", 0, key(term::KeyCode::Backspace), "", false},
      {"Delete on an empty composer", "", 0, key(term::KeyCode::Delete), "", false},
      {"Backspace at the start of a draft", "ab", 0, key(term::KeyCode::Backspace), "ab", false},
      {"Backspace inside a draft", "ab", 2, key(term::KeyCode::Backspace), "a", true},
      {"Delete inside a draft", "ab", 1, key(term::KeyCode::Delete), "a", true},
  };
  for (const auto& c : cases) {
    App app;
    app.composer.text = c.text;
    app.composer.cursor = c.cursor;
    app::set_help_shown(app, true);
    handle_composer_key(app, c.key, false, 1000);
    EXPECT_EQ(app.composer.text, c.text_after) << c.name;
    EXPECT_EQ(app.help_overlay, c.help_after) << c.name;
  }
}

// An App whose transcript, as last drawn, has `rows` rows in a 20-row area.
App drawn_with_rows(std::uint64_t rows) {
  App app;
  app.transcript_scroll_total = rows;
  app.transcript_rect = term::Rect{0, 2, 100, 20};
  return app;
}

// Down on an empty composer scrolls a transcript taller than its area; a second one within 400
// ms jumps to the bottom, and following the bottom already there is nothing to jump. Otherwise
// Down would give the footer the focus, and with no footer item shown it does nothing; on a
// draft's last row it steps forward in the prompt history, never a scroll.
TEST(ComposerKeys, DownScrollsOnlyFromAnEmptyComposerAndTwiceInTimeJumpsToTheBottom) {
  struct Case {
    const char* name;
    bool follow;
    std::string composer;
    std::uint64_t rows;
    bool browsing;
    KeyAction::Kind first;
    std::uint64_t second_at;
    KeyAction::Kind second;
  };
  using Kind = KeyAction::Kind;
  const std::vector<Case> cases = {
      {"400 ms later", false, "", 50, false, Kind::ScrollDown, 1400, Kind::ScrollBottom},
      {"401 ms later", false, "", 50, false, Kind::ScrollDown, 1401, Kind::ScrollDown},
      {"a clock that went back", false, "", 50, false, Kind::ScrollDown, 900, Kind::ScrollBottom},
      {"already at the bottom", true, "", 50, false, Kind::ScrollDown, 1100, Kind::ScrollDown},
      {"a transcript that fits its area", false, "", 20, false, Kind::None, 1100, Kind::None},
      {"nothing drawn yet", false, "", 0, false, Kind::None, 1100, Kind::None},
      {"text in the composer is not a scroll", false, "draft", 50, false, Kind::None, 1100, Kind::None},
      {"an emptied history entry scrolls too", false, "", 50, true, Kind::ScrollDown, 1100, Kind::ScrollBottom},
  };
  for (const auto& c : cases) {
    App app = drawn_with_rows(c.rows);
    if (c.rows == 0) app.transcript_rect.reset();
    app.transcript_follow = c.follow;
    app.composer.text = c.composer;
    app.composer.cursor = c.composer.size();
    if (c.browsing) {
      app.prompt_history.entries.push_back({"recalled", {}});
      input::history_previous(app.composer, app.prompt_history);
      app.composer.text.clear();
      app.composer.cursor = 0;
    }
    EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Down), false, 1000).kind, c.first) << c.name;
    EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Down), false, c.second_at).kind, c.second) << c.name;
    EXPECT_EQ(app.composer.text, c.composer) << c.name;
  }
  // A footer item shown takes Down from the scroll, also where the footer does not take it.
  App footed = drawn_with_rows(50);
  footed.transcript_follow = false;
  footed.inline_mode = true;
  footed.footer_segments = {0};
  EXPECT_EQ(handle_composer_key(footed, key(term::KeyCode::Down), false, 1000).kind, Kind::None);
  App app = drawn_with_rows(50);
  app.transcript_follow = false;
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Down), false, 1000).kind, Kind::ScrollDown);
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Down), false, 1200).kind, Kind::ScrollBottom);
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Down), false, 1300).kind, Kind::ScrollDown)
      << "the jump used both presses up";

  // A recalled prompt on the composer: Down goes forward in the history, back to the draft.
  App walking = drawn_with_rows(50);
  walking.prompt_history.entries.push_back({"recalled", {}});
  walking.composer.text = "draft";
  walking.composer.cursor = 5;
  EXPECT_EQ(handle_composer_key(walking, key(term::KeyCode::Up), false, 1000).kind, Kind::None);
  ASSERT_EQ(walking.composer.text, "recalled");
  EXPECT_EQ(handle_composer_key(walking, key(term::KeyCode::Down), false, 1100).kind, Kind::None);
  EXPECT_EQ(walking.composer.text, "draft");
}

// Up on the composer's first row walks the prompt history; with no history it is not a scroll
// either: the transcript stays where it is, and so does the composer.
TEST(ComposerKeys, UpWithoutAnyEarlierPromptChangesNothing) {
  struct Case {
    const char* name;
    bool follow;
    std::string composer;
  };
  const std::vector<Case> cases = {
      {"empty composer at the bottom", true, ""},
      {"empty composer scrolled up", false, ""},
      {"a draft", false, "draft"},
  };
  for (const auto& c : cases) {
    App app;
    app::push_user_message(app, "u1", "a question");
    app.transcript_follow = c.follow;
    app.transcript_scroll_offset = 3;
    app.composer.text = c.composer;
    app.composer.cursor = c.composer.size();
    EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Up), false, 1000).kind, KeyAction::Kind::None) << c.name;
    EXPECT_EQ(app.transcript_follow, c.follow) << c.name;
    EXPECT_EQ(app.transcript_scroll_offset, 3u) << c.name;
    EXPECT_EQ(app.composer.text, c.composer) << c.name;
    EXPECT_EQ(app.composer.cursor, c.composer.size()) << c.name;
    EXPECT_EQ(app.prompt_history.index, 0u) << c.name;
  }
  App app;
  app.prompt_history.entries.push_back({"an earlier prompt", {}});
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Up), false, 1000).kind, KeyAction::Kind::None);
  EXPECT_EQ(app.composer.text, "an earlier prompt");
}

// "?" typed into an empty composer shows the help instead of vanishing; elsewhere it is typed.
TEST(ComposerKeys, QuestionMarkOnAnEmptyComposerTogglesTheHelp) {
  App app;
  handle_composer_key(app, ch(U'?'), false, 1000);
  EXPECT_TRUE(app.help_overlay);
  EXPECT_TRUE(app.composer.text.empty());
  handle_composer_key(app, ch(U'?'), false, 1000);
  EXPECT_FALSE(app.help_overlay);
  type(app, "why?");
  EXPECT_EQ(app.composer.text, "why?");
  EXPECT_FALSE(app.help_overlay);
}

// With no turn running the loop carries Ctrl+C out (quit_key_with_nothing_running); a session
// without a task registry has no background task to stop.
KeyAction::Kind press_idle(App& app, const term::KeyEvent& key, std::uint64_t at) {
  KeyAction action = handle_composer_key(app, key, /*turn_running=*/false, at);
  if (action.kind != KeyAction::Kind::IdleQuitKey) return action.kind;
  return quit_key_with_nothing_running(app, nullptr, at) == IdleQuitKey::Leave ? KeyAction::Kind::Quit
                                                                               : KeyAction::Kind::None;
}

// Esc and Ctrl+C as the loop carries them out with no turn running: "-" for a press that only
// counted or tidied, else what it asked for.
std::string idle_outcome(App& app, const term::KeyEvent& key, std::uint64_t at) {
  const KeyAction action = handle_composer_key(app, key, /*turn_running=*/false, at);
  if (action.kind == KeyAction::Kind::IdleEscape)
    return escape_with_nothing_running(app, nullptr, at) == IdleEscape::OpenRewind ? "rewind" : "-";
  if (action.kind != KeyAction::Kind::IdleQuitKey) return "-";
  switch (quit_key_with_nothing_running(app, nullptr, at)) {
    case IdleQuitKey::Leave:
      return "leave";
    case IdleQuitKey::OpenRewind:
      return "rewind";
    case IdleQuitKey::Stay:
      return "-";
  }
  return "?";
}

// An Esc begins a double press that a Ctrl+C within 400 ms finishes as a second Esc would: the
// rewind dialog on an empty composer. A second Ctrl+C in time still leaves, and a Ctrl+C that
// finished the Esc's double press does not count towards leaving.
TEST(ComposerKeys, EscThenCtrlCInTimeOpensTheRewindAndTwoCtrlCStillLeave) {
  const term::KeyEvent esc = key(term::KeyCode::Esc);
  const term::KeyEvent ctrl_c = ch(U'c', term::mods::kControl);
  const term::KeyEvent enter = key(term::KeyCode::Enter);
  const term::KeyEvent left = key(term::KeyCode::Left);
  const term::KeyEvent letter = ch(U'x');
  struct Press {
    const term::KeyEvent* key;
    std::uint64_t at;
  };
  struct Case {
    const char* name;
    std::string composer;
    std::vector<Press> presses;
    std::vector<std::string> outcomes;
    std::string composer_after = {};  // the composer after the last press
  };
  const std::vector<Case> cases = {
      {"Esc, Ctrl+C 400 ms later", "", {{&esc, 1000}, {&ctrl_c, 1400}}, {"-", "rewind"}},
      {"Esc, Ctrl+C 401 ms later is a first Ctrl+C",
       "",
       {{&esc, 1000}, {&ctrl_c, 1401}, {&ctrl_c, 1500}},
       {"-", "-", "leave"}},
      {"two Ctrl+C leave", "", {{&ctrl_c, 1000}, {&ctrl_c, 1500}}, {"-", "leave"}},
      {"Ctrl+C after the rewind counts afresh",
       "",
       {{&esc, 1000}, {&ctrl_c, 1100}, {&ctrl_c, 1200}},
       {"-", "rewind", "-"}},
      {"an Esc between two Ctrl+C ends the pending exit and begins its own double press",
       "",
       {{&ctrl_c, 1000}, {&esc, 1100}, {&ctrl_c, 1200}},
       {"-", "-", "rewind"}},
      {"a clock that went back counts as no time", "", {{&esc, 5000}, {&ctrl_c, 4000}}, {"-", "rewind"}},
      {"text in the composer is only emptied", "half a thought", {{&esc, 1000}, {&ctrl_c, 1200}}, {"-", "-"}},
      // Other keys between them leave the double press pending.
      {"Enter on an empty composer between Esc and Ctrl+C",
       "",
       {{&esc, 1000}, {&enter, 1100}, {&ctrl_c, 1200}},
       {"-", "-", "rewind"}},
      {"an arrow between two Esc", "", {{&esc, 1000}, {&left, 1100}, {&esc, 1200}}, {"-", "-", "rewind"}},
      {"a letter typed between two Esc is emptied by the second",
       "",
       {{&esc, 1000}, {&letter, 1100}, {&esc, 1200}},
       {"-", "-", "-"}},
      {"a letter typed between two Esc too slow stays",
       "",
       {{&esc, 1000}, {&letter, 1100}, {&esc, 1401}},
       {"-", "-", "-"},
       "x"},
  };
  for (const Case& c : cases) {
    App app;
    type(app, c.composer);
    std::vector<std::string> got;
    for (const Press& p : c.presses) got.push_back(idle_outcome(app, *p.key, p.at));
    EXPECT_EQ(got, c.outcomes) << c.name;
    EXPECT_EQ(app.composer.text, c.composer_after) << c.name;
  }
}

TEST(ComposerKeys, CtrlCInterruptsClearsOrLeavesOnlyOnASecondPressInTime) {
  const term::KeyEvent ctrl_c = ch(U'c', term::mods::kControl);
  App app;
  EXPECT_EQ(handle_composer_key(app, ctrl_c, /*turn_running=*/true, 1000).kind, KeyAction::Kind::Interrupt);
  EXPECT_EQ(handle_composer_key(app, key(term::KeyCode::Esc), true, 1000).kind, KeyAction::Kind::Interrupt);

  type(app, "draft");
  EXPECT_EQ(press_idle(app, ctrl_c, 1000), KeyAction::Kind::None);
  EXPECT_TRUE(app.composer.text.empty());

  EXPECT_EQ(press_idle(app, ctrl_c, 2000), KeyAction::Kind::None);
  EXPECT_EQ(app.last_ctrl_c_ms, 2000u);
  // Too late: the second press starts the window again.
  EXPECT_EQ(press_idle(app, ctrl_c, 4001), KeyAction::Kind::None);
  // In time: up to 2 s after, as long as the footer asks for the second press.
  EXPECT_EQ(input::double_press_hint(std::nullopt, app.last_ctrl_c_ms, 6001), "press Ctrl+C again to exit");
  EXPECT_EQ(press_idle(app, ctrl_c, 6001), KeyAction::Kind::Quit);

  // Keys typed and taken back in between leave the exit pending; a press that empties what was
  // typed is spent on that.
  App other;
  press_idle(other, ctrl_c, 1000);
  handle_composer_key(other, ch(U'x'), false, 1100);
  handle_composer_key(other, key(term::KeyCode::Backspace), false, 1200);
  EXPECT_EQ(press_idle(other, ctrl_c, 1300), KeyAction::Kind::Quit);
  App typed;
  press_idle(typed, ctrl_c, 1000);
  handle_composer_key(typed, ch(U'x'), false, 1100);
  EXPECT_EQ(press_idle(typed, ctrl_c, 1200), KeyAction::Kind::None);
  EXPECT_TRUE(typed.composer.text.empty());
  EXPECT_EQ(press_idle(typed, ctrl_c, 1300), KeyAction::Kind::None);
  EXPECT_EQ(press_idle(typed, ctrl_c, 1400), KeyAction::Kind::Quit);

  // Ctrl+D is the same key: one press on an empty composer does not leave.
  const term::KeyEvent ctrl_d = ch(U'd', term::mods::kControl);
  App third;
  EXPECT_EQ(press_idle(third, ctrl_d, 1000), KeyAction::Kind::None);
  EXPECT_EQ(press_idle(third, ctrl_d, 1500), KeyAction::Kind::Quit);

  // What an Esc would tidy comes first, and such a press forgets the pending exit.
  App tidy;
  tidy.last_ctrl_c_ms = 900;
  tidy.help_overlay = true;
  EXPECT_EQ(press_idle(tidy, ctrl_c, 1000), KeyAction::Kind::None);
  EXPECT_FALSE(tidy.help_overlay);
  EXPECT_EQ(tidy.last_ctrl_c_ms, 0u);
  type(tidy, "   ");
  EXPECT_EQ(press_idle(tidy, ctrl_c, 1100), KeyAction::Kind::None);
  EXPECT_TRUE(tidy.composer.text.empty());
  EXPECT_EQ(tidy.last_ctrl_c_ms, 0u);
  tidy.composer.mode = input::kBashMode;
  EXPECT_EQ(press_idle(tidy, ctrl_c, 1200), KeyAction::Kind::None);
  EXPECT_EQ(tidy.composer.mode, input::kPromptMode);
  EXPECT_EQ(press_idle(tidy, ctrl_c, 1300), KeyAction::Kind::None);
  EXPECT_EQ(press_idle(tidy, ctrl_c, 1400), KeyAction::Kind::Quit);
}

// A Stop hook is asked at every Esc and may keep the turn going against each; Ctrl+C never asks
// it. The Ctrl+C that stops a turn is spent on that; a second Ctrl+C in time after one that was
// not leaves even while a turn runs.
TEST(ComposerKeys, EveryEscLetsAStopHookVetoAndCtrlCStopsBeforeItLeaves) {
  const term::KeyEvent esc = key(term::KeyCode::Esc);
  const term::KeyEvent ctrl_c = ch(U'c', term::mods::kControl);
  App app;
  for (std::uint64_t at : {1000u, 1100u, 1400u, 2000u}) {
    KeyAction press = handle_composer_key(app, esc, /*turn_running=*/true, at);
    EXPECT_EQ(press.kind, KeyAction::Kind::Interrupt) << at;
    EXPECT_TRUE(press.stop_hooks_may_veto) << "a quick second Esc asks the hook too, at " << at;
  }

  KeyAction interrupt = handle_composer_key(app, ctrl_c, true, 3000);
  EXPECT_EQ(interrupt.kind, KeyAction::Kind::Interrupt);
  EXPECT_FALSE(interrupt.stop_hooks_may_veto);
  EXPECT_EQ(app.last_ctrl_c_ms, 0u);
  EXPECT_EQ(handle_composer_key(app, ctrl_c, true, 3500).kind, KeyAction::Kind::Interrupt)
      << "the press that stopped a turn starts no exit";

  App after;
  handle_composer_key(after, ctrl_c, true, 1000);
  EXPECT_EQ(press_idle(after, ctrl_c, 1500), KeyAction::Kind::None);
  EXPECT_EQ(press_idle(after, ctrl_c, 2000), KeyAction::Kind::Quit);

  // A pending exit is not spent on a turn begun since: the second press leaves.
  App armed;
  EXPECT_EQ(press_idle(armed, ctrl_c, 1000), KeyAction::Kind::None);
  EXPECT_EQ(handle_composer_key(armed, ctrl_c, true, 2500).kind, KeyAction::Kind::Quit);
}

PermissionModal modal_with(std::vector<std::string> ids) {
  PermissionModal modal;
  modal.request.tool_name = "Bash";
  modal.request.options = permissions::permission_options_for(ids);
  modal.view = input::modal_for(modal.request);
  return modal;
}

TEST(PermissionKeys, ArrowsEnterFeedbackAndDismissal) {
  using Kind = input::ModalOutcome::Kind;
  PermissionModal modal = modal_with({"allow_once", "allow_always", "reject_once"});
  EXPECT_EQ(handle_permission_key(modal, key(term::KeyCode::Down)).kind, Kind::Stay);
  const input::ModalOutcome chosen = handle_permission_key(modal, key(term::KeyCode::Enter));
  EXPECT_EQ(chosen.kind, Kind::Answer);
  EXPECT_EQ(chosen.option_id, "allow_always");
  // The selection stops at the first option instead of wrapping round.
  EXPECT_EQ(handle_permission_key(modal, key(term::KeyCode::Up)).kind, Kind::Stay);
  EXPECT_EQ(handle_permission_key(modal, key(term::KeyCode::Up)).kind, Kind::Stay);
  EXPECT_EQ(modal.view.selected, 0u);
  // Digits only type once the feedback text has the keys.
  EXPECT_EQ(handle_permission_key(modal, ch(U'1')).kind, Kind::Stay);
  EXPECT_EQ(handle_permission_key(modal, key(term::KeyCode::Tab)).kind, Kind::Stay);
  handle_permission_key(modal, ch(U'1'));
  const input::ModalOutcome with_note = handle_permission_key(modal, key(term::KeyCode::Enter));
  EXPECT_EQ(with_note.option_id, "allow_once");
  EXPECT_EQ(with_note.feedback, "1");
  for (const term::KeyEvent& dismiss : {key(term::KeyCode::Esc), ch(U'c', term::mods::kControl)}) {
    PermissionModal fresh = modal_with({"allow_once", "reject_once"});
    const input::ModalOutcome o = handle_permission_key(fresh, dismiss);
    EXPECT_EQ(o.kind, Kind::Cancel);
    EXPECT_TRUE(input::response_for(o, fresh.request).cancelled);
  }
}

constexpr auto row = testing::transcript_row;

json::Value user_row(std::string uuid, json::Value content, json::Value extra = json::Value::object()) {
  json::Value v = {{"type", "user"},
                   {"uuid", uuid},
                   {"timestamp", "2026-01-01T00:00:00.000Z"},
                   {"message", {{"role", "user"}, {"content", std::move(content)}}}};
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

json::Value assistant_row(std::string uuid, json::Value content) {
  return {{"type", "assistant"},
          {"uuid", uuid},
          {"timestamp", "2026-01-01T00:00:01.000Z"},
          {"message", {{"role", "assistant"}, {"content", std::move(content)}}}};
}

TEST(TranscriptReplay, ShowsConversationRowsAndDropsWhatIsNotShownOnItsOwn) {
  const std::string reminder = "  <system-reminder><runtime_context>cwd</runtime_context></system-reminder> ";
  std::vector<session::TranscriptEntry> rows{
      row(user_row("u1", json::Value::array({{{"type", "text"}, {"text", "hello"}}}))),
      row(assistant_row(
          "a1", json::Value::array(
                    {{{"type", "text"}, {"text", "hi"}},
                     {{"type", "tool_use"}, {"id", "tu1"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}))),
      row(user_row("u2", json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "tu1"}, {"content", "a.txt"}}}),
                   {{"toolUseResults", {{"tu1", {{"stdout", "a.txt"}}}}}})),
      row(user_row("u3", json::Value::array({{{"type", "text"}, {"text", reminder}}}))),
      row(user_row("u4", json::Value::array({{{"type", "text"}, {"text", reminder + "and more"}}}))),
      row(user_row("u5", json::Value::array({{{"type", "text"}, {"text", "meta"}}}), {{"isMeta", true}})),
      row(user_row("u6", json::Value::array({{{"type", "text"}, {"text", "ctx"}}}), {{"runtimeContext", true}})),
      row(user_row("u7", json::Value::array({{{"type", "text"}, {"text", "kept"}}}), {{"runtimeContext", "true"}})),
      row(assistant_row(
          "a2", json::Value::array(
                    {{{"type", "tool_use"}, {"id", "tu2"}, {"name", "TodoWrite"}, {"input", json::Value::object()}}}))),
      row({{"type", "assistant"}, {"uuid", "a3"}, {"message", {{"content", "rebuilt text"}}}}),
      row({{"type", "system"}, {"uuid", "x1"}, {"subtype", 5}, {"message", {{"content", "not rebuilt"}}}}),
      // A kind of row this program does not know is not drawn, and is counted as a row that could
      // not be read, even with a text in it.
      row({{"type", "weird"}, {"uuid", "w1"}, {"message", {{"content", "not drawn"}}}}),
  };
  TranscriptState st;
  testing::LogCapture capture(testing::kTuiTestLogDirectives);
  ASSERT_TRUE(capture.installed());
  ReplayCounts counts = replay_transcript(st, std::move(rows));
  const std::string log = capture.finish();
  EXPECT_EQ(counts.total, 12u);
  EXPECT_EQ(counts.skipped_tool_result, 1u);
  EXPECT_EQ(counts.recovered, 1u);
  EXPECT_EQ(counts.skipped_deser, 2u);
  EXPECT_NE(log.find("replay: skipped unrecoverable entry entry_type=weird uuid=w1"), std::string::npos) << log;
  EXPECT_NE(log.find("replay: skipped unrecoverable entry entry_type=system uuid=x1"), std::string::npos) << log;
  std::vector<std::string> ids;
  for (const auto& e : st.entries) {
    if (const std::string* id = entry_id(e)) ids.push_back(*id);
  }
  // The answer's text and its call are two entries, as they were live.
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "a1", "a1-part-1", "u4", "u7", "a3"}));
  EXPECT_EQ(counts.committed, 5u);
  // The stored result is attached to its call.
  const auto* a1 = st.entries[2].get_if<protocol::AssistantMessage>();
  ASSERT_NE(a1, nullptr);
  const auto* call = a1->message.content[0].get_if<protocol::AssistantToolUseBlock>();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(call->raw_output.has_value());
  EXPECT_EQ((*call->raw_output)["stdout"], "a.txt");
}

// A prompt stored with the text it was typed as is drawn as typed: the expansion and the blocks
// added after it give way, its images and the listing of what it mentioned stay; a prompt stored
// without one (as older sessions are) is drawn as stored.
TEST(TranscriptReplay, APromptWithItsTypedTextIsShownAsTyped) {
  const json::Value image = {{"type", "image"},
                             {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "AAAA"}}}};
  const std::string listing = input::listing_block({{"/w/src", "a.cpp\n", "src"}});
  std::vector<session::TranscriptEntry> rows{
      row(user_row("u1",
                   json::Value::array({{{"type", "text"}, {"text", "<system-reminder>\nuse the tool\n</system-reminder>"}},
                                       image,
                                       {{"type", "text"}, {"text", "the-hooks-context"}}}),
                   {{"displayText", "/ultrawork"}})),
      row(user_row("u2", json::Value::array({{{"type", "text"}, {"text", "expanded @src"}}, {{"type", "text"}, {"text", listing}}}),
                   {{"displayText", "typed @src"}})),
      row(user_row("u3", json::Value::array({{{"type", "text"}, {"text", "stored as it was sent"}},
                                             {{"type", "text"}, {"text", "the-hooks-context"}}}))),
      // One text block is stored as a plain string, which the typed reading refuses: rebuilt.
      row(user_row("u4", "<system-reminder>\nuse the tool\n</system-reminder>\n\n/ulw", {{"displayText", "/ulw"}})),
      // The listing follows the prompt's text in its one block; a typed text that itself reads
      // like a listing stays the user's.
      row(user_row("u5", "typed @src" + listing, {{"displayText", "typed @src"}})),
      row(user_row("u6", json::Value::array({{{"type", "text"}, {"text", "see @src\n\nDirectory listing for x:\ny" + listing}},
                                             image}),
                   {{"displayText", "see @src\n\nDirectory listing for x:\ny"}})),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  std::vector<std::string> shown;
  for (const auto& e : st.entries) {
    const auto* user = e.get_if<protocol::UserMessage>();
    if (!user) continue;
    std::string blocks;
    for (const auto& b : user->message.content) {
      if (const auto* t = b.get_if<protocol::UserTextBlock>()) blocks += "[" + t->text + "]";
      if (b.get_if<protocol::UserImageBlock>()) blocks += "[image]";
    }
    shown.push_back(user->uuid + " " + blocks);
  }
  const std::vector<std::string> want = {"u1 [/ultrawork][image]", "u2 [typed @src]",
                                         "u3 [stored as it was sent][the-hooks-context]", "u4 [/ulw]",
                                         "u5 [typed @src]", "u6 [see @src\n\nDirectory listing for x:\ny][image]"};
  EXPECT_EQ(shown, want);
  for (const char* id : {"u2", "u5", "u6"}) {
    const auto* found = state::find_entry(st, std::string(id) + "-directory-0");
    ASSERT_NE(found, nullptr) << id << ": the listing shows as the attachment it was";
    const auto* attachment = found->get_if<protocol::AttachmentRow>();
    ASSERT_NE(attachment, nullptr) << id;
    EXPECT_EQ(attachment->attachment["displayPath"], "src") << id;
    EXPECT_EQ(attachment->attachment["content"], "a.cpp\n") << id;
    EXPECT_FALSE(state::find_entry(st, std::string(id) + "-directory-1")) << id;
  }
}

// Rows as the turn executor writes them: plain-text bodies, which the typed reading refuses, so
// they are rebuilt from their text; a rebuilt row still keeps the program's own reminders out.
TEST(TranscriptReplay, RebuiltRowsKeepTheirMetaMark) {
  std::vector<session::TranscriptEntry> rows{
      row(user_row("u1", "list the files", {{"parentUuid", "a0"}})),
      row(user_row("u2", "<system-reminder>\nThe following skills are available</system-reminder>",
                   {{"isMeta", true}, {"iteration", 1}, {"parentUuid", "u1"}})),
      row(user_row("u3", "not meta after all", {{"isMeta", false}})),
      // The user's answers to the model's question: shown, and still only the transcript's.
      row(user_row("u4", "Answered questions:\n- Colour?\n  Answer: blue", {{"isVisibleInTranscriptOnly", true}})),
  };
  TranscriptState st;
  ReplayCounts counts = replay_transcript(st, std::move(rows));
  EXPECT_EQ(counts.recovered, 4u);
  std::vector<std::string> ids;
  for (const auto& e : st.entries) {
    if (const std::string* id = entry_id(e)) ids.push_back(*id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u3", "u4"}));
  EXPECT_EQ(counts.committed, 3u);
  const auto* answers = st.entries.back().get_if<protocol::UserMessage>();
  ASSERT_NE(answers, nullptr);
  EXPECT_TRUE(answers->is_visible_in_transcript_only.value_or(false));
  EXPECT_FALSE(st.entries.front().get_if<protocol::UserMessage>()->is_visible_in_transcript_only);
}

// The report of background work that the program sent as a turn of its own is stored as its
// meta prompt, as the turn executor writes it (a plain-text body): a continued session keeps it,
// still meta, so that it draws as it did live; the program's other prompts stay out.
TEST(TranscriptReplay, AReportThatStartedATurnIsKeptAndStaysMeta) {
  const std::string report =
      "<task-notification>\n<task-id>a1</task-id>\n<status>completed</status>\n"
      "<summary>Agent &quot;scan&quot; completed</summary>\n</task-notification>";
  std::vector<session::TranscriptEntry> rows{
      row(user_row("u1", "scan in the background")),
      row(assistant_row("a1", json::Value::array({{{"type", "text"}, {"text", "Launched the scan."}}}))),
      row(user_row("u-internal-s-1-0", report, {{"isMeta", true}})),
      row(assistant_row("a2", json::Value::array({{{"type", "text"}, {"text", "The scan reported back."}}}))),
      row(user_row("u-internal-s-2-1", "<question-escalation id=\"e1\">Colour?</question-escalation>",
                   {{"isMeta", true}})),
      row(user_row("u-internal-s-3-2", json::Value::array({{{"type", "text"}, {"text", report}}}), {{"isMeta", true}})),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  std::vector<std::string> ids;
  for (const auto& e : st.entries) ids.push_back(*entry_id(e));
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "a1", "u-internal-s-1-0", "a2", "u-internal-s-3-2"}));
  for (std::size_t i : {2u, 4u}) {
    const auto* kept = st.entries.at(i).get_if<protocol::UserMessage>();
    ASSERT_NE(kept, nullptr) << i;
    EXPECT_TRUE(kept->is_meta.value_or(false)) << i;
    EXPECT_TRUE(transcript::is_shown_meta(*kept)) << i;
  }
}

TEST(TranscriptReplay, BookkeepingCallsAreRemovedFromMixedRowsAndTheLaterResultWins) {
  std::vector<session::TranscriptEntry> rows{
      row(assistant_row(
          "a1", json::Value::array(
                    {{{"type", "tool_use"}, {"id", "t1"}, {"name", "TodoWrite"}, {"input", json::Value::object()}},
                     {{"type", "tool_use"}, {"id", "t2"}, {"name", "Bash"}, {"input", {{"command", "pwd"}}}}}))),
      row(user_row("u1", json::Value::array({{{"type", "text"}, {"text", "x"}}}),
                   {{"toolUseResults", {{"t2", {{"stdout", "first"}}}}}})),
      row(user_row("u2", json::Value::array({{{"type", "text"}, {"text", "y"}}}),
                   {{"toolUseResults", {{"t2", {{"stdout", "second"}}}}}})),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  const auto* a1 = st.entries.at(0).get_if<protocol::AssistantMessage>();
  ASSERT_NE(a1, nullptr);
  ASSERT_EQ(a1->message.content.size(), 1u);
  const auto* call = a1->message.content[0].get_if<protocol::AssistantToolUseBlock>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->name, "Bash");
  EXPECT_EQ((*call->raw_output)["stdout"], "second");
}

// The stored results that have no call row to stand under are drawn on a row of results, those
// of one stored row together, as the live view drew them: a bookkeeping call's failure with its
// error or its notice's marker, a result whose call was lost with the file's damage as a missing
// call. A bookkeeping call's success and a result drawn under its call add nothing; a row left
// with nothing to show is counted.
TEST(TranscriptReplay, AResultWithNoCallRowIsDrawnOnARowOfItsOwn) {
  const std::string canceled =
      "The user doesn't want to take this action right now. STOP what you are doing and wait for the user to tell "
      "you how to proceed.";
  auto call = [](const char* id, const char* name, json::Value input = json::Value::object()) {
    return json::Value{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
  };
  auto result = [](const char* id, std::string text, bool error) {
    return json::Value{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(text)}, {"is_error", error}};
  };
  std::vector<session::TranscriptEntry> rows{
      row(user_row("u1", json::Value::array({{{"type", "text"}, {"text", "go"}}}))),
      row(assistant_row("a1", json::Value::array({{{"type", "text"}, {"text", "Tracking."}},
                                                  call("t_bad", "TaskCreate"), call("t_ok", "TodoWrite"),
                                                  call("t_stop", "TaskUpdate"), call("t_cancel", "TaskStop"),
                                                  call("t_sh", "Bash", {{"command", "ls"}})}))),
      row(user_row("u2", json::Value::array({result("t_bad", "invalid input for tool `TaskCreate`: boom", true),
                                             result("t_ok", "Todos have been modified", false),
                                             result("t_stop", "[Request interrupted by user for tool use]", true),
                                             result("t_cancel", canceled, true), result("t_sh", "a.txt", false)}),
                   {{"toolUseResults", {{"t_sh", {{"stdout", "a.txt"}, {"stderr", ""}}}}}})),
      // The answer that made this call no longer reads as a message.
      row(assistant_row("a2", json::Value::array({{{"type", "tool_use"}, {"id", 7}, {"name", "Bash"}}}))),
      row(user_row("u3", json::Value::array({result("t_lost", "lost output", false)}))),
      row(assistant_row("a3", json::Value::array({call("t_ok2", "TodoWrite")}))),
      row(user_row("u4", json::Value::array({result("t_ok2", "Todos have been modified", false)}))),
      row(assistant_row("a5", json::Value::array({call("t_denied", "TaskList")}))),
      row(user_row("u5", json::Value::array({result("t_denied", "permission denied for tool `TaskList`", true)}))),
      row(assistant_row("a4", json::Value::array({{{"type", "text"}, {"text", "Done."}}}))),
  };
  TranscriptState st;
  const ReplayCounts counts = replay_transcript(st, std::move(rows));
  EXPECT_EQ(counts, (ReplayCounts{10, 6, 0, 1, 1, 0}));
  std::vector<std::string> ids;
  for (const auto& e : st.entries)
    if (const std::string* id = entry_id(e)) ids.push_back(*id);
  // The shown results of one stored row stay together, as the live view gathers them: several
  // under a marker each, a lone one as its own result.
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "a1", "a1-part-1", "result-t_bad", "result-t_lost", "result-t_denied",
                                           "a4"}));

  term::Buffer buf(term::Rect{0, 0, 60, 24});
  TranscriptRenderCache cache;
  const auto drawn = transcript::render_transcript_lines(st, buf.area(), buf, theme::theme_styles(ThemeName::Dark), 0,
                                                         0, 0, false, 0, cache, false, {});
  std::vector<std::string> lines;
  for (std::uint16_t y = 0; y < drawn.next_row; ++y) {
    std::string l = buf.row_text(y);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    lines.push_back(std::move(l));
  }
  auto dashes = [](int n) {
    std::string out;
    while (n-- > 0) out += "\u2500";
    return out;
  };
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\u276f go",
                       "",
                       "\u25cf Tracking.",
                       "",
                       "\u25cf Bash (ls)",
                       "\u23bf a.txt",
                       "\u21b3 invalid input for tool `TaskCreate`: boom",
                       "\u21b3 [interrupted by user]",
                       "\u21b3 [tool canceled]",
                       "\u21b3 [missing tool use]",
                       "\u21b3 \u250c Tool Error " + dashes(44) + "\u2510",
                       "  \u2502permission denied for tool `TaskList`                   \u2502",
                       "  \u2514" + dashes(47) + " 1 lines \u2518",
                       "",
                       "\u25cf Done.",
                   }));
}

// Calls get their results once every row is read: wherever the result stands, and only the call
// an entry still holds when a later row with the same id has taken its place.
TEST(TranscriptReplay, ResultsReachTheCallsTheEntriesHoldAtTheEnd) {
  auto call = [](std::string id, std::string command) {
    return json::Value{{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", {{"command", command}}}};
  };
  std::vector<session::TranscriptEntry> rows{
      // A result stored before its call still reaches it.
      row(user_row("u0", json::Value::array({{{"type", "text"}, {"text", "x"}}}),
                   {{"toolUseResults", {{"early", {{"stdout", "early out"}}}}}})),
      row(assistant_row("a1", json::Value::array({call("early", "echo early")}))),
      // The same answer written twice: the second takes the first's place, with its own call.
      row(assistant_row("a2", json::Value::array({call("gone", "echo gone")}))),
      row(assistant_row("a2", json::Value::array({call("kept", "echo kept")}))),
      row(user_row("u1",
                   json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "gone"}, {"content", "g"}},
                                       {{"type", "tool_result"}, {"tool_use_id", "kept"}, {"content", "k"}}}),
                   {{"toolUseResults", {{"gone", {{"stdout", "gone out"}}}, {"kept", {{"stdout", "kept out"}}}}}})),
      // An answer replaced by a prompt with its id keeps nothing of its call.
      row(assistant_row("a3", json::Value::array({call("lost", "echo lost")}))),
      row(user_row("a3", json::Value::array({{{"type", "text"}, {"text", "in its place"}}}))),
      row(user_row("u2", json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "lost"}, {"content", "l"}}}),
                   {{"toolUseResults", {{"lost", {{"stdout", "lost out"}}}}}})),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  std::vector<std::string> ids;
  for (const auto& e : st.entries) ids.push_back(*entry_id(e));
  EXPECT_EQ(ids, (std::vector<std::string>{"u0", "a1", "a2", "a3"}));
  auto only_call = [&](std::size_t i) -> const protocol::AssistantToolUseBlock& {
    const auto* a = st.entries.at(i).get_if<protocol::AssistantMessage>();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a->message.content.size(), 1u);
    return *a->message.content.at(0).get_if<protocol::AssistantToolUseBlock>();
  };
  ASSERT_TRUE(only_call(1).raw_output.has_value());
  EXPECT_EQ((*only_call(1).raw_output)["stdout"], "early out");
  EXPECT_EQ(only_call(2).id, "kept");
  EXPECT_EQ(only_call(2).status, protocol::ToolCallStatus::Completed);
  ASSERT_TRUE(only_call(2).raw_output.has_value());
  EXPECT_EQ((*only_call(2).raw_output)["stdout"], "kept out");
  EXPECT_NE(st.entries.at(3).get_if<protocol::UserMessage>(), nullptr);
}

// A long conversation is read in batches, the rows of each side by side: the entries still come
// in the file's order, a call whose result lies in the next batch still gets it, and a damaged
// row among them is counted where it fails.
TEST(TranscriptReplay, ALongConversationReadsAsItsRowsInOrder) {
  constexpr int kTurns = 1700;  // rows beyond one batch, enough for several threads
  std::vector<session::TranscriptEntry> rows;
  for (int i = 0; i < kTurns; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back(row(user_row("u" + n, json::Value::array({{{"type", "text"}, {"text", "prompt " + n}}}))));
    rows.push_back(row(assistant_row(
        "a" + n, json::Value::array({{{"type", "text"}, {"text", "answer " + n}},
                                     {{"type", "tool_use"},
                                      {"id", "t" + n},
                                      {"name", "Bash"},
                                      {"input", {{"command", "echo " + n}}}}}))));
    rows.push_back(row(user_row("r" + n,
                                json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "t" + n}, {"content", n}}}),
                                {{"toolUseResults", {{"t" + n, {{"stdout", "out " + n}}}}}})));
  }
  std::vector<session::StoredEntry> stored = session::to_stored_entries(std::move(rows));
  stored.insert(stored.begin() + 4100, session::StoredEntry("user", "damaged", session::StoredText("{\"type\":\"us")));
  TranscriptState st;
  const ReplayCounts counts = replay_transcript(st, stored);
  EXPECT_EQ(counts, (ReplayCounts{3 * kTurns + 1, 2 * kTurns, 0, kTurns, 1, 0}));
  ASSERT_EQ(st.entries.size(), std::size_t(3 * kTurns));
  for (int i = 0; i < kTurns; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(*entry_id(st.entries[3 * i]), "u" + n);
    ASSERT_EQ(*entry_id(st.entries[3 * i + 1]), "a" + n);
    const auto* part = st.entries[3 * i + 2].get_if<protocol::AssistantMessage>();
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->uuid, "a" + n + "-part-1");
    const auto* call = part->message.content.at(0).get_if<protocol::AssistantToolUseBlock>();
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->status, protocol::ToolCallStatus::Completed) << n;
    ASSERT_TRUE(call->raw_output.has_value()) << n;
    ASSERT_EQ((*call->raw_output)["stdout"], "out " + n);
  }
}

// A context cleared for an approved plan: the continued session shows what the live view showed
// from then on, the plan to implement and what followed it, and nothing of the conversation
// before. A compaction's boundary keeps what stood above it.
TEST(TranscriptReplay, AContextClearedForAPlanShowsOnlyWhatFollowsIt) {
  const std::string plan = "1. Read parser.c\n2. Fix it";
  auto boundary = [](const char* uuid, bool reset) {
    json::Value v = {{"type", "system"},      {"uuid", uuid},
                     {"timestamp", "2026-01-01T00:00:02.000Z"},
                     {"subtype", "compact_boundary"},
                     {"content", "Context cleared"},
                     {"level", "info"}};
    if (reset) v["contextReset"] = true;
    return v;
  };
  std::vector<session::TranscriptEntry> rows{
      row(user_row("u1", "plan the fix")),
      row(assistant_row("a1", json::Value::array({{{"type", "tool_use"}, {"id", "t_plan"}, {"name", "ExitPlanMode"},
                                                   {"input", {{"plan", plan}}}}}))),
      row(user_row("u2", json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "t_plan"}, {"content", "ok"}}}))),
      row(boundary("s1", true)),
      row(user_row("u3", json::Value::array({{{"type", "text"}, {"text", "Implement the following plan:\n\n" + plan}}}),
                   {{"planContent", plan}})),
      row(assistant_row("a2", json::Value::array({{{"type", "text"}, {"text", "Implementing."}}}))),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  std::vector<std::string> ids;
  for (const auto& e : st.entries)
    if (const std::string* id = entry_id(e)) ids.push_back(*id);
  EXPECT_EQ(ids, (std::vector<std::string>{"u3", "a2"}));
  ASSERT_FALSE(st.entries.empty());
  const auto* user = st.entries.front().get_if<protocol::UserMessage>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->plan_content, plan);

  TranscriptState compacted;
  replay_transcript(compacted, {row(user_row("u1", "hello")), row(boundary("s1", false)),
                                row(assistant_row("a2", json::Value::array({{{"type", "text"}, {"text", "Hi."}}})))});
  ids.clear();
  for (const auto& e : compacted.entries)
    if (const std::string* id = entry_id(e)) ids.push_back(*id);
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "s1", "a2"}));
}

// A call whose stored result was an error is drawn as failed after a resume, as it was live.
TEST(TranscriptReplay, ACallWhoseResultWasAnErrorIsFailedAgain) {
  std::vector<session::TranscriptEntry> rows{
      row(assistant_row(
          "a1", json::Value::array(
                    {{{"type", "tool_use"}, {"id", "bad"}, {"name", "Bash"}, {"input", {{"command", "false"}}}},
                     {{"type", "tool_use"}, {"id", "good"}, {"name", "Bash"}, {"input", {{"command", "true"}}}},
                     {{"type", "tool_use"}, {"id", "flag"}, {"name", "Read"}, {"input", {{"file_path", "a"}}}}}))),
      row(user_row("u1", json::Value::array(
                             {{{"type", "tool_result"}, {"tool_use_id", "bad"}, {"content", "exit 1"}, {"is_error", true}},
                              {{"type", "tool_result"}, {"tool_use_id", "good"}, {"content", ""}, {"is_error", false}},
                              {{"type", "tool_result"}, {"tool_use_id", "flag"}, {"content", "x"}, {"is_error", "true"}}}),
                   {{"toolUseResults", {{"bad", {{"stderr", "exit 1"}}}, {"good", {{"stdout", ""}}}}}})),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  // One entry per call, as live.
  ASSERT_EQ(st.entries.size(), 3u);
  auto status_of = [&](std::size_t i) {
    return st.entries[i].get_if<protocol::AssistantMessage>()->message.content.at(0).get_if<protocol::AssistantToolUseBlock>()->status;
  };
  EXPECT_EQ(status_of(0), protocol::ToolCallStatus::Failed);
  EXPECT_NE(status_of(1), protocol::ToolCallStatus::Failed);
  // Only a real boolean counts: a string "true" is not the stored shape.
  EXPECT_NE(status_of(2), protocol::ToolCallStatus::Failed);
}

// What a continued session draws of stored calls is what their live updates made: the model's
// answer cut into one entry per text and call, a failed call with the error it failed with, the
// tool named and titled as the live view named it.
TEST(TranscriptReplay, StoredCallsBecomeTheEntriesTheirLiveUpdatesMade) {
  std::vector<session::TranscriptEntry> rows{
      row(assistant_row(
          "a1", json::Value::array(
                    {{{"type", "text"}, {"text", "One question."}},
                     {{"type", "tool_use"}, {"id", "bad"}, {"name", "Bash"}, {"input", {{"cmd", "ls"}}}},
                     {{"type", "tool_use"}, {"id", "nope"}, {"name", "Frobnicate"}, {"input", {{"x", 1}}}},
                     {{"type", "tool_use"}, {"id", "w"}, {"name", "Write"}, {"input", {{"file_path", "/w/c.md"}}}}}))),
      row(user_row("u1", json::Value::array(
                             {{{"type", "tool_result"}, {"tool_use_id", "bad"}, {"content", "invalid input"}, {"is_error", true}},
                              {{"type", "tool_result"}, {"tool_use_id", "nope"}, {"content", "not available"}, {"is_error", true}},
                              {{"type", "tool_result"}, {"tool_use_id", "w"}, {"content", "written"}}}))),
  };
  TranscriptState st;
  replay_transcript(st, std::move(rows));
  std::vector<std::string> ids;
  for (const auto& e : st.entries) ids.push_back(*entry_id(e));
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a1-part-1", "a1-part-2", "a1-part-3"}));
  auto call = [&](std::size_t i) {
    return st.entries.at(i).get_if<protocol::AssistantMessage>()->message.content.at(0).get_if<protocol::AssistantToolUseBlock>();
  };
  auto first_text = [](const protocol::AssistantToolUseBlock* c) -> std::string {
    if (!c->tool_call_content || c->tool_call_content->empty()) return "";
    const auto* item = std::get_if<protocol::RegularContent>(&c->tool_call_content->front().value);
    const auto* text = item ? std::get_if<protocol::acp::TextContent>(&item->content.value) : nullptr;
    return text ? text->text : "";
  };
  ASSERT_NE(call(1), nullptr);
  EXPECT_EQ(call(1)->status, protocol::ToolCallStatus::Failed);
  EXPECT_EQ(first_text(call(1)), "invalid input");
  EXPECT_EQ(call(1)->title, "Bash");
  EXPECT_EQ(call(2)->status, protocol::ToolCallStatus::Failed);
  EXPECT_EQ(first_text(call(2)), "not available");
  EXPECT_EQ(call(2)->name, "Frobnicate");
  // Live, a Write is an edit-kind call under the kind's name; its record still says Write.
  EXPECT_EQ(call(3)->status, protocol::ToolCallStatus::Completed);
  EXPECT_EQ(call(3)->title, "Write /w/c.md");
  EXPECT_EQ(first_text(call(3)), "written");
}

// A compaction writes the messages it kept again after its boundary; a continued session shows
// them once (above the boundary) and the boundary as the compaction's mark, whether the session was
// stored with the copies marked or, as before, with every row of the compacted conversation marked
// as the summary (and the summary's body as plain text). The summary is the program's row for the
// model and stays out, as every meta row does.
TEST(TranscriptReplay, ACompactionShowsItsBoundaryAndTheKeptMessagesOnce) {
  const std::string summary = "<system-generated-history-summary>\nSummary:\n1. Current Work:\n  x\n</system-generated-history-summary>";
  const json::Value boundary{{"type", "system"}, {"uuid", "s1"}, {"timestamp", "t"}, {"subtype", "compact_boundary"},
                             {"content", "Conversation compacted"}};
  struct Case {
    const char* what;
    json::Value summary_content;
    json::Value copy_mark;
  };
  for (const Case& c : {Case{"copies marked", json::Value::array({{{"type", "text"}, {"text", summary}}}),
                             {{"isCompactionCopy", true}}},
                        Case{"as stored before", summary, {{"isCompactSummary", true}, {"isMeta", true}}}}) {
    json::Value copy_user = user_row("c1", "hello", c.copy_mark);
    json::Value copy_answer = assistant_row("c2", json::Value::array({{{"type", "text"}, {"text", "hi"}}}));
    for (auto it = c.copy_mark.begin(); it != c.copy_mark.end(); ++it)
      if (it.key() != "isMeta") copy_answer[it.key()] = it.value();
    std::vector<session::TranscriptEntry> rows{
        row(user_row("u1", json::Value::array({{{"type", "text"}, {"text", "hello"}}}))),
        row(assistant_row("a1", json::Value::array({{{"type", "text"}, {"text", "hi"}}}))),
        row(boundary),
        row(user_row("sum", c.summary_content, {{"isCompactSummary", true}, {"isMeta", true}})),
        row(copy_user),
        row(copy_answer),
        row(assistant_row("a2", json::Value::array({{{"type", "text"}, {"text", "after"}}}))),
    };
    TranscriptState st;
    replay_transcript(st, std::move(rows));
    std::vector<std::string> ids;
    for (const auto& e : st.entries) ids.push_back(*entry_id(e));
    EXPECT_EQ(ids, (std::vector<std::string>{"u1", "a1", "s1", "a2"})) << c.what;
  }
}

// When a compaction is done the live view adds only its own notice, and a continued session
// rebuilds the boundary row from the file; the summary row, meta, stays out. A summary row the
// program did not mark meta is kept with its summary mark.
TEST(TranscriptReplay, ACompactionShowsLiveOnlyItsNoticeAndAContinuedSessionReadsTheRowsBack) {
  const json::Value boundary{{"type", "system"},
                             {"uuid", "s-compact-boundary-1"},
                             {"timestamp", "2026-01-01T00:00:02.000Z"},
                             {"subtype", "compact_boundary"},
                             {"level", "info"},
                             {"content", "Conversation compacted"},
                             {"compactMetadata", {{"preTokens", 900}, {"trigger", "manual"}}}};
  const json::Value summary = user_row(
      "u-compact-1",
      json::Value::array({{{"type", "text"},
                           {"text", "<system-generated-history-summary>\nSummary:\n1. x\n</system-generated-history-summary>"}}}),
      {{"isCompactSummary", true}, {"isMeta", true}});
  json::Value unmarked = summary;
  unmarked["uuid"] = "u-compact-2";
  unmarked.erase("isMeta");
  TranscriptState continued;
  replay_transcript(continued, std::vector<session::TranscriptEntry>{row(boundary), row(summary), row(unmarked)});
  ASSERT_EQ(continued.entries.size(), 2u);
  const auto* kept = continued.entries[0].get_if<protocol::SystemMessage>();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->subtype, "compact_boundary");
  const auto* sum = continued.entries[1].get_if<protocol::UserMessage>();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->uuid, "u-compact-2");
  EXPECT_TRUE(sum->is_compact_summary.value_or(false));

  App app;
  protocol::CompactingDone done{3, true, json::Value{{"changed", true}, {"trigger", "auto"}}};
  update::apply_session_update(app, {"sess-1", protocol::SessionUpdate(std::move(done))});
  ASSERT_EQ(app.transcript.entries.size(), 1u);
  const auto* notice = app.transcript.entries[0].get_if<protocol::SystemMessage>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->content,
            "Context was automatically compacted via model-based summarisation. History reduced to 3 messages.");
}

// A text Read is stored without its lines since they are in the model's result already; a resumed
// session draws them from there, and still draws a session stored when the record kept them.
TEST(TranscriptReplay, ATextReadShowsItsLinesWhetherTheRecordKeptThemOrNot) {
  const json::Value file{{"content", "     1\talpha\n     2\tbeta"}, {"filePath", "/w/a.txt"}, {"numLines", 2}};
  const json::Value output{{"file", file}, {"type", "text"}};
  json::Value record = output;
  record["file"].erase("content");
  const std::string model_text = output.dump();
  struct Case {
    const char* what;
    json::Value record;
    json::Value model_content;
    std::optional<std::string> first_text;
  };
  const std::vector<Case> cases = {
      {"record without lines", record, model_text, file["content"].get<std::string>()},
      {"record with lines, as stored before", output, "unused", file["content"].get<std::string>()},
      {"an approval note after the output", record,
       model_text + "\n\nUser note after approving this tool call: fine", file["content"].get<std::string>()},
      {"the result as a list of text parts", record, json::Value::array({{{"type", "text"}, {"text", model_text}}}),
       file["content"].get<std::string>()},
      // A result that is not the tool's output (changed by a hook, cut short) shows no lines
      // rather than the wrong ones.
      {"a result that is not the output", record, "Read it for you", std::nullopt},
      {"a cut result", record, model_text.substr(0, 30), std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<session::TranscriptEntry> rows{
        row(assistant_row("a1", json::Value::array({{{"type", "tool_use"},
                                                     {"id", "r1"},
                                                     {"name", "Read"},
                                                     {"input", {{"file_path", "/w/a.txt"}}}}}))),
        row(user_row("u1",
                     json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "r1"}, {"content", c.model_content}}}),
                     {{"toolUseResults", {{"r1", c.record}}}})),
    };
    TranscriptState st;
    replay_transcript(st, std::move(rows));
    const auto* a1 = st.entries.at(0).get_if<protocol::AssistantMessage>();
    ASSERT_NE(a1, nullptr) << c.what;
    const auto* call = a1->message.content.at(0).get_if<protocol::AssistantToolUseBlock>();
    ASSERT_NE(call, nullptr) << c.what;
    EXPECT_EQ(call->raw_output, c.record) << c.what;
    if (!c.first_text) {
      EXPECT_FALSE(call->tool_call_content.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(call->tool_call_content.has_value()) << c.what;
    const auto* item = std::get_if<protocol::RegularContent>(&call->tool_call_content->at(0).value);
    ASSERT_NE(item, nullptr) << c.what;
    const auto* text = std::get_if<protocol::acp::TextContent>(&item->content.value);
    ASSERT_NE(text, nullptr) << c.what;
    EXPECT_EQ(text->text, *c.first_text) << c.what;
  }
}

TEST(TurnEnding, FailureLinesNameTheCauseAndTheSignInFix) {
  using session::PromptExecutorError;
  using session::PromptTurnOutcome;
  EXPECT_EQ(failure_line({PromptTurnOutcome::finished(session::TurnStopReason::Cancelled)}), std::nullopt);
  EXPECT_EQ(failure_line({std::nullopt}), "Prompt turn failed: prompt executor closed without a result.");
  EXPECT_EQ(failure_line({PromptTurnOutcome::error(PromptExecutorError::failed("boom"))}),
            "Prompt turn failed: prompt executor failed: boom.");
  EXPECT_EQ(failure_line({PromptTurnOutcome::error(PromptExecutorError::misconfigured("HTTP Error: 401 nope"))}),
            "Prompt turn failed: prompt executor misconfigured: HTTP Error: 401 nope. Run /login to re-authenticate.");
  EXPECT_EQ(
      failure_line({PromptTurnOutcome::error(PromptExecutorError::failed("Model client UNAUTHORIZED: key revoked"))}),
      "Prompt turn failed: prompt executor failed: Model client UNAUTHORIZED: key revoked. Run /login to "
      "re-authenticate.");
  EXPECT_EQ(failure_line({PromptTurnOutcome::error(PromptExecutorError::failed("HTTP 403 forbidden"))}),
            "Prompt turn failed: prompt executor failed: HTTP 403 forbidden.");
  // A provider's own error is named by the failure too, not replaced by its short notice.
  PromptExecutorError refused = PromptExecutorError::failed("model client bad request: 400: Prompt is too long");
  refused.api_error = "Prompt is too long";
  EXPECT_EQ(failure_line({PromptTurnOutcome::error(refused)}),
            "Prompt turn failed: prompt executor failed: model client bad request: 400: Prompt is too long.");
  PromptExecutorError empty = PromptExecutorError::failed("model client bad request: 400: ");
  empty.api_error = "";
  EXPECT_EQ(failure_line({PromptTurnOutcome::error(empty)}),
            "Prompt turn failed: prompt executor failed: model client bad request: 400: .");
  // The sign-in dialog opens exactly when the row tells the user to sign in again.
  PromptExecutorError hidden = PromptExecutorError::failed("model stream ended early");
  hidden.api_error = "unauthorized";
  for (const PromptExecutorError& e : {PromptExecutorError::failed("model client unauthorized: 401: {}"), hidden,
                                       PromptExecutorError::failed("HTTP 403 forbidden")}) {
    const TurnEnded ended{PromptTurnOutcome::error(e)};
    EXPECT_EQ(failed_for_authorization(ended), failure_line(ended)->ends_with(" Run /login to re-authenticate."))
        << e.display();
  }
}

// A turn the engine cut off at its limit of model requests is told in the transcript, brought into
// view; a turn the model itself ended adds no row. The calls of its last answer stay as they ran.
TEST(TurnEnding, ATurnStoppedAtTheRequestLimitSaysSoInTheTranscript) {
  using session::TurnStopReason;
  struct Case {
    TurnStopReason reason;
    bool told;
  } cases[] = {{TurnStopReason::EndTurn, false},
               {TurnStopReason::MaxTokens, false},
               {TurnStopReason::Refusal, false},
               {TurnStopReason::MaxTurnRequests, true}};
  for (const Case& c : cases) {
    const std::string name(session::stop_reason_wire_text(c.reason));
    App app;
    app.busy = true;
    app.transcript_follow = false;
    app::push_user_message(app, "u-user-now", "read both files, again and again");
    ToolSegment read;
    read.id = "t1";
    read.name = "Read";
    read.raw_input = json::Value{{"file_path", "a.txt"}};
    read.status = ToolSegmentStatus::Completed;
    state::apply_stream_event(app.transcript, tui::ToolCall{std::move(read)});
    auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
    const TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(),
                              "u-user-now"};
    finalize_turn(app, runtime, TurnEnded{session::PromptTurnOutcome::finished(c.reason)});
    EXPECT_FALSE(app.busy) << name;
    EXPECT_TRUE(app.transcript.segments.empty()) << name;
    ASSERT_FALSE(app.transcript.entries.empty()) << name;
    const auto* row = app.transcript.entries.back().get_if<protocol::SystemMessage>();
    if (!c.told) {
      EXPECT_EQ(row, nullptr) << name;
      EXPECT_FALSE(app.transcript_follow) << name;
      continue;
    }
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->level, protocol::SystemMessageLevel::Warning) << name;
    EXPECT_EQ(row->subtype, "informational") << name;
    EXPECT_EQ(row->content,
              "The turn stopped: it reached the limit of model requests one turn may make. Send a prompt to continue "
              "from here.");
    EXPECT_TRUE(app.transcript_follow) << name;
    // The last answer's call is sealed above the row, done, not failed.
    const auto* answer = app.transcript.entries[app.transcript.entries.size() - 2].get_if<protocol::AssistantMessage>();
    ASSERT_NE(answer, nullptr) << name;
    EXPECT_EQ(failure_line(TurnEnded{session::PromptTurnOutcome::finished(c.reason)}), std::nullopt) << name;
  }
}

TEST(TurnEnding, PromptIdsAreUniqueAndNamed) {
  const std::string a = new_prompt_id("sess-x");
  const std::string b = new_prompt_id("sess-x");
  EXPECT_TRUE(a.starts_with("u-user-sess-x-")) << a;
  EXPECT_TRUE(new_prompt_id("sess-x", true).starts_with("u-internal-sess-x-"));
  EXPECT_NE(a, b);
}

TEST(RunnerStartUp, ThePersistedEffortLevelIsOneOfFourWordsInAnyCaseAndTheLaunchEffortWins) {
  testing::TempDir dir("tui-effort");
  std::filesystem::create_directories(dir.path() / ".tavik");
  struct Case {
    std::string setting;  // the JSON value of `effortLevel`
    std::optional<launch::EffortLevel> launch;
    std::optional<launch::EffortLevel> want;
  };
  using E = launch::EffortLevel;
  const std::vector<Case> cases = {
      {"\"XHigh\"", std::nullopt, E::XHigh}, {"\"low\"", std::nullopt, E::Low},
      {"\"max\"", std::nullopt, std::nullopt},  // the command line's aliases are not the settings'
      {"\"\"", std::nullopt, std::nullopt},     {"3", std::nullopt, std::nullopt},
      {"\"high\"", E::Low, E::Low},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / ".tavik" / "settings.json") << "{\"effortLevel\": " << c.setting << "}";
    StartView start;
    start.cwd = dir.path().string();
    start.effort = c.launch;
    EXPECT_EQ(build_app(start, false).effort_level, c.want) << c.setting;
  }
}

// `tavik agents --cwd <dir>` opens the view on that directory's jobs and says so.
TEST(RunnerStartUp, TheAgentViewOfADirectorySaysWhichAtStart) {
  testing::TempDir dir("tui-agents-dir");
  StartView start;
  start.cwd = dir.path().string();
  start.open_agent_view = true;
  start.agent_view_directory = dir.path().string();
  App app = build_app(start, false);
  ASSERT_TRUE(app.agent_view.has_value());
  EXPECT_EQ(app.agent_view->status_message, "showing background jobs in " + dir.path().string());
  EXPECT_EQ(app.agent_view->directory_filter, start.agent_view_directory);
}

// `tavik agents` hands the interface its one-time notices (the supervisor hint): each is in the
// transcript, and the Agent View, which covers the transcript, shows the last on its status line.
// The start-up's notices wait for the session: they stand below the conversation it replays, then
// come its warnings and what its SessionStart hooks said; the Agent View shows the last notice at
// once.
TEST(RunnerStartUp, StartUpNoticesFollowTheReplayedConversation) {
  testing::TempDir dir("tui-notices");
  StartView start;
  start.cwd = dir.path().string();
  start.open_agent_view = true;
  start.startup_notices = {"first notice", "tavik: background supervisor scheduler is not installed."};
  App app = build_app(start, false);
  EXPECT_TRUE(app.transcript.entries.empty()) << "nothing stands in the transcript before the session";
  ASSERT_TRUE(app.agent_view.has_value());
  EXPECT_EQ(app.agent_view->status_message, start.startup_notices.back());

  local_session::LocalEngineSession session;
  session.cwd = start.cwd;
  session.projects_dir = dir.path() / "projects";
  std::vector<session::TranscriptEntry> rows;
  rows.push_back(tavik::testing::transcript_row(
      {{"type", "user"},
       {"uuid", "u1"},
       {"timestamp", "2026-01-01T00:00:00.000Z"},
       {"message", {{"role", "user"}, {"content", json::Value::array({{{"type", "text"}, {"text", "an earlier prompt"}}})}}}}));
  session.resumed_rows =
      std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(std::move(rows)));
  session.startup_warnings = {"a warning"};
  session.session_start_messages = {"what a hook said"};
  attach_session(app, session);
  show_session_start(app, session, 0, start.startup_notices);
  std::vector<std::string> shown;
  for (const auto& entry : app.transcript.entries) {
    if (const auto* row = entry.get_if<protocol::SystemMessage>()) {
      shown.push_back(row->content.value_or(""));
    } else {
      shown.push_back("<" + (entry.uuid() ? *entry.uuid() : std::string("?")) + ">");
    }
  }
  const std::vector<std::string> want = {"<u1>", "first notice", "tavik: background supervisor scheduler is not installed.",
                                         "a warning", "what a hook said"};
  EXPECT_EQ(shown, want);
}

TEST(RunnerStartUp, TheResumeHint) {
  EXPECT_EQ(resume_hint("sess-1", true), "To resume this conversation:\n  tavik --resume sess-1\n\n");
  EXPECT_EQ(resume_hint("sess-1", false), "\nTo resume this conversation:\n  tavik --resume sess-1\n\n");
}

// An inline run whose banner cannot be written never started: the loop says so, and the runner
// then ends without the session's end hooks and without the resume hint.
TEST(RunnerStartUp, AnInlineRunWhoseBannerCannotBeWrittenNeverStarted) {
  tavik::testing::TempDir dir("runner-banner-fails");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", dir.path().string());
  int master = -1;
  int slave = -1;
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  const int out = ::dup(slave);
  // The inline viewport is placed where the terminal reports the cursor.
  const std::string_view report = "\x1b[1;1R";
  ASSERT_EQ(::write(master, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  auto terminal = term::setup_terminal(true, 6, {slave, out, {.watch_resize = false}});
  ASSERT_TRUE(terminal) << terminal.error().message();
  // From here on every write to the terminal fails.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_GE(::dup2(full, out), 0);

  StartView start;
  start.cwd = dir.path().string();
  App app = build_app(start, true);
  local_session::LocalEngineSession session;
  session.cwd = start.cwd;
  LoopInputs inputs;
  inputs.terminal = &*terminal;
  inputs.app = &app;
  inputs.session = &session;
  inputs.inline_viewport = true;
  const LoopExit exit = run_event_loop(std::move(inputs));
  EXPECT_TRUE(exit.error.has_value());
  EXPECT_TRUE(exit.start_failed);

  term::restore_terminal(std::move(*terminal));
  term::terminal_modes::set_output_fd(STDOUT_FILENO);
  ::close(full);
  ::close(out);
  ::close(slave);
  ::close(master);
}

// Keys that come as fast as a paste are collected and reach the composer in one piece; what the
// engine sent in the meantime is taken in only after that, so nothing it brings (a question, the
// end of a turn) can come between the pasted keys.
TEST(EventLoop, WhatTheEngineSendsDuringAPasteIsTakenInOnceThePasteIsDelivered) {
  tavik::testing::TempDir dir("runner-paste-waits");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", dir.path().string());
  const tavik::testing::ScopedEnv home("HOME", dir.path().string());
  int master = -1;
  int slave = -1;
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  const std::string_view report = "\x1b[1;1R";
  ASSERT_EQ(::write(master, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  auto terminal = term::setup_terminal(true, 6, {slave, slave, {.watch_resize = false}});
  ASSERT_TRUE(terminal) << terminal.error().message();

  StartView start;
  start.cwd = dir.path().string();
  App app = build_app(start, true);
  local_session::LocalEngineSession session;
  session.cwd = start.cwd;
  auto [updates, received] = async::channel<protocol::SessionUpdateParams>();
  protocol::SlashCommands commands;
  commands.commands.push_back({.name = "sent-meanwhile", .description = "from the engine"});
  ASSERT_TRUE(updates.send({"sess-1", protocol::SessionUpdate{std::move(commands)}}));
  session.updates = std::move(received);
  // The whole paste is waiting before the loop reads its first key.
  const std::string_view pasted = "pasted words arriving together";
  ASSERT_EQ(::write(master, pasted.data(), pasted.size()), static_cast<ssize_t>(pasted.size()));

  // What the interface draws is read away so its writes never wait; then the terminal goes away,
  // which ends the run.
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    char sink[4096];
    while (!stop) {
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 20) > 0 && ::read(master, sink, sizeof sink) <= 0) break;
    }
  });
  std::thread hang_up([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop = true;
    reader.join();
    ::close(master);
  });
  // The loop reads its clock on every pass, on its own thread: there the test sees what the
  // composer held when the engine's update was taken in.
  std::optional<std::string> composer_when_taken_in;
  LoopInputs inputs;
  inputs.clock.steady = [&app, &composer_when_taken_in] {
    const bool taken_in = !app.slash_commands.empty() && app.slash_commands.front().name == "sent-meanwhile";
    if (!composer_when_taken_in && taken_in) composer_when_taken_in = app.composer.text;
    return std::chrono::steady_clock::now();
  };
  inputs.terminal = &*terminal;
  inputs.app = &app;
  inputs.session = &session;
  inputs.inline_viewport = true;
  const LoopExit exit = run_event_loop(std::move(inputs));
  hang_up.join();
  EXPECT_TRUE(exit.error.has_value());
  term::restore_terminal(std::move(*terminal));
  term::terminal_modes::set_output_fd(STDOUT_FILENO);
  ::close(slave);

  EXPECT_EQ(app.composer.text, pasted);
  ASSERT_EQ(app.slash_commands.size(), 1u);
  EXPECT_EQ(composer_when_taken_in, std::optional<std::string>(pasted)) << "taken in while the paste was collected";
}

}  // namespace
}  // namespace tavik::tui::runner

namespace tavik::tui::runner {
namespace {

// Recording and recalling prompts across starts: the history file is written and read back as a
// later start of the interface in the same project sees it.
TEST(PromptHistoryRecording, RecordsWhatIsWorthRecallingAndALaterStartRecallsIt) {
  testing::TempDir dir("tui-history");
  tavik::env::set_override("KESHRO_SKIP_PROMPT_HISTORY", std::nullopt);
  App app;
  app.cwd = "/work/project";
  app.slash_commands = interface_catalogue();  // the catalogue the interface starts with
  const std::string big(1500, 'x');
  protocol::StoredPastedContent pasted;
  pasted.id = 2;
  pasted.type = "text";
  pasted.content = big;
  record_prompt(app, dir.path(), "sess-a", {"  fix the bug  \n", {}}, 1);  // kept as sent
  record_prompt(app, dir.path(), "sess-a", {"/help", {}}, 2);  // a bare command that takes nothing
  record_prompt(app, dir.path(), "sess-a", {"   ", {}}, 3);    // blanks
  record_prompt(app, dir.path(), "sess-a", {"/xyz", {}}, 4);   // names no command: a prompt
  record_prompt(app, dir.path(), "sess-a", {"look [Pasted text #2 +0 lines]", {pasted}}, 5);
  ASSERT_EQ(app.prompt_history.entries.size(), 3u);
  EXPECT_EQ(app.prompt_history.entries[0].display, "  fix the bug  \n");

  // Another session of another project writes too; it must not show up here.
  App other;
  other.cwd = "/work/other";
  record_prompt(other, dir.path(), "sess-b", {"elsewhere", {}}, 6);

  auto loaded = load_prompt_history(dir.path(), "/work/project", "sess-new");
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].display, "  fix the bug  \n");
  EXPECT_EQ(loaded[1].display, "/xyz");
  ASSERT_EQ(loaded[2].pasted.size(), 1u);
  EXPECT_EQ(loaded[2].pasted[0].content, big);  // the large paste came back from the paste cache
  // Each line carries the moment its prompt was taken, the one the entry in memory holds: the
  // recorder does not read the clock a second time.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i].timestamp, app.prompt_history.entries[i].timestamp) << loaded[i].display;
  }
  EXPECT_EQ(loaded[2].timestamp, 5u);

  // Up in a fresh interface brings the newest one back with its paste, ready to send again.
  App later;
  later.prompt_history.entries = std::move(loaded);
  handle_composer_key(later, key(term::KeyCode::Up), false, 1000);
  EXPECT_EQ(later.composer.text, "look [Pasted text #2 +0 lines]");
  handle_composer_key(later, key(term::KeyCode::Up), false, 1000);
  EXPECT_EQ(later.composer.text, "/xyz");
  handle_composer_key(later, key(term::KeyCode::Down), false, 1000);
  KeyAction sent = handle_composer_key(later, key(term::KeyCode::Enter), false, 1000);
  EXPECT_EQ(sent.kind, KeyAction::Kind::Submit);
  EXPECT_EQ(sent.text, "look " + big);
  EXPECT_EQ(sent.typed, "look [Pasted text #2 +0 lines]");
  ASSERT_EQ(sent.typed_pasted.size(), 1u);
}

// With the skip switch the file stays untouched, yet Up still recalls the prompt in this run.
TEST(PromptHistoryRecording, SkipSwitchKeepsTheFileOutButNotTheSession) {
  testing::TempDir dir("tui-history");
  tavik::env::set_override("KESHRO_SKIP_PROMPT_HISTORY", " Yes ");
  App app;
  app.cwd = "/p";
  record_prompt(app, dir.path(), "s", {"secret plan", {}}, 1);
  tavik::env::set_override("KESHRO_SKIP_PROMPT_HISTORY", std::nullopt);
  EXPECT_EQ(app.prompt_history.entries.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.jsonl"));
}

}  // namespace
}  // namespace tavik::tui::runner

namespace tavik::tui::runner {
namespace {

std::string frame_text(App& app, bool inline_viewport) {
  term::Buffer buf(term::Rect{0, 0, 80, 30});
  term::Frame frame(buf, buf.area(), 0);
  FrameInputs in;
  in.inline_viewport = inline_viewport;
  in.screen_rows = 30;
  if (inline_viewport) in.committed = 0;  // nothing in the scrollback: the viewport shows it all
  draw_frame(frame, app, in);
  std::string out;
  for (std::uint16_t y = 0; y < 30; ++y) out += buf.row_text(y) + "\n";
  return out;
}

// The folded rows name ctrl+o; the key expands them and folds them again, as ctrl+e does.
TEST(TranscriptDetail, CtrlOAndCtrlEExpandAndFoldTheTranscriptInFullScreen) {
  auto finished_shell_call = [](bool inline_mode) {
    App app;
    app.inline_mode = inline_mode;
    ToolSegment call;
    call.id = "t";
    call.name = "Bash";
    call.kind = protocol::ToolKind::Execute;
    call.status = ToolSegmentStatus::Completed;
    call.raw_input = json::Value{{"command", "seq 7"}};
    call.content.emplace();
    call.content->push_back(
        protocol::RegularContent{protocol::acp::ContentBlock::text("out-1\nout-2\nout-3\nout-4\nout-5\nout-6\nout-7")});
    state::apply_stream_event(app.transcript, ToolCall{call});
    state::apply_stream_event(app.transcript, Commit{"a-1", "t"});
    return app;
  };
  const term::KeyEvent ctrl_o = ch(U'o', term::mods::kControl);
  const term::KeyEvent ctrl_e = ch(U'e', term::mods::kControl);
  struct Case {
    const char* name;
    bool inline_mode;
    std::vector<term::KeyEvent> keys;
    bool expanded;
  };
  const std::vector<Case> cases = {
      {"folded at first", false, {}, false},
      {"ctrl+o expands", false, {ctrl_o}, true},
      {"ctrl+o again folds", false, {ctrl_o, ctrl_o}, false},
      {"ctrl+e expands", false, {ctrl_e}, true},
      {"ctrl+e folds what ctrl+o expanded", false, {ctrl_o, ctrl_e}, false},
      {"inline: ctrl+e expands the viewport's rows", true, {ctrl_e}, true},
      {"inline: ctrl+o opens the pager and leaves them", true, {ctrl_o}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = finished_shell_call(c.inline_mode);
    for (const auto& k : c.keys) {
      const bool pager = c.inline_mode && k == ctrl_o;
      EXPECT_EQ(handle_composer_key(app, k, false, 1000).kind,
                pager ? KeyAction::Kind::OpenTranscriptPager : KeyAction::Kind::None);
    }
    const std::string text = frame_text(app, c.inline_mode);
    EXPECT_NE(text.find("out-1"), std::string::npos) << text;
    EXPECT_EQ(text.find("out-7") != std::string::npos, c.expanded) << text;
    EXPECT_EQ(text.find("Ctrl+O to expand") != std::string::npos, !c.expanded) << text;
  }
}

}  // namespace
}  // namespace tavik::tui::runner
