// What each key of the composer does in the main view, as the event loop is handed it: the
// action it asks the loop for, and what it changes in App on the way.
#include "tui/runner/key_handling.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "term/input_event.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;
using term::KeyCode;
using term::KeyEvent;
namespace mods = term::mods;
using A = runner::KeyAction::Kind;

KeyEvent ch(char32_t c, term::Modifiers m = mods::kNone) { return KeyEvent::character(c, m); }
KeyEvent key(KeyCode code, term::Modifiers m = mods::kNone) { return KeyEvent::key(code, m); }

void type(App& app, std::string text) {
  app.composer.text = std::move(text);
  app.composer.cursor = app.composer.text.size();
}

TEST(ComposerKeyActions, EachKeyAsksForItsAction) {
  struct Case {
    const char* name;
    KeyEvent key;
    bool turn_running = false;
    std::function<void(App&)> setup = {};
    A expected = A::None;
    bool image_only = false;
    bool stop_hooks_may_veto = false;
    bool shell = false;
  };
  const Case cases[] = {
      {"Enter sends the prompt", key(KeyCode::Enter), false, [](App& a) { type(a, "fix it"); }, A::Submit},
      {"Enter in bash mode runs the shell", key(KeyCode::Enter), false,
       [](App& a) {
         a.composer.mode = input::kBashMode;
         type(a, "ls");
       },
       A::Submit, false, false, true},
      // A pasted block with a line break keeps its "!" in prompt mode; the box shows it as a shell
      // command, so that is what it is.
      {"Enter on a line that begins with ! runs the shell", key(KeyCode::Enter), false,
       [](App& a) { type(a, "!echo one\necho two"); }, A::Submit, false, false, true},
      {"Enter on blanks sends nothing", key(KeyCode::Enter), false, [](App& a) { type(a, "  "); }, A::None},
      {"Esc while a turn runs asks the Stop hook", key(KeyCode::Esc), true, {}, A::Interrupt, false, true},
      {"Ctrl+C while a turn runs stops it past the hooks", ch(U'c', mods::kControl), true, {}, A::Interrupt},
      {"Ctrl+D is the same key", ch(U'd', mods::kControl), true, {}, A::Interrupt},
      {"Esc with nothing running", key(KeyCode::Esc), false, {}, A::IdleEscape},
      {"Shift+Tab", key(KeyCode::Tab, mods::kShift), false, {}, A::CyclePermissionMode},
      {"BackTab", key(KeyCode::BackTab), false, {}, A::CyclePermissionMode},
      {"Ctrl+B", ch(U'b', mods::kControl), false, {}, A::BackgroundTasks},
      {"Alt+O", ch(U'o', mods::kAlt), false, {}, A::ToggleFastMode},
      {"Ctrl+V takes the clipboard's image or text", ch(U'v', mods::kControl), false, {}, A::PasteClipboard},
      {"Alt+V takes only an image", ch(U'v', mods::kAlt), false, {}, A::PasteClipboard, true},
      {"Ctrl+G does nothing", ch(U'g', mods::kControl), false, {}, A::None},
      {"Ctrl+O inline opens the pager", ch(U'o', mods::kControl), false, [](App& a) { a.inline_mode = true; },
       A::OpenTranscriptPager},
      {"Ctrl+O full screen acts in place", ch(U'o', mods::kControl), false, {}, A::None},
      {"PageUp", key(KeyCode::PageUp), false, {}, A::PageUp},
      {"PageDown", key(KeyCode::PageDown), false, {}, A::PageDown},
      {"Ctrl+Home", key(KeyCode::Home, mods::kControl), false, {}, A::ScrollTop},
      {"Ctrl+End", key(KeyCode::End, mods::kControl), false, {}, A::ScrollBottom},
      {"Home moves in the composer", key(KeyCode::Home), false, [](App& a) { type(a, "ab"); }, A::None},
      {"a release does nothing",
       [] {
         KeyEvent k = ch(U'b', mods::kControl);
         k.kind = term::KeyKind::Release;
         return k;
       }(),
       false,
       {},
       A::None},
  };
  for (const Case& c : cases) {
    App app;
    if (c.setup) c.setup(app);
    const runner::KeyAction action = runner::handle_composer_key(app, c.key, c.turn_running, 10'000);
    EXPECT_EQ(action.kind, c.expected) << c.name;
    EXPECT_EQ(action.image_only, c.image_only) << c.name;
    EXPECT_EQ(action.stop_hooks_may_veto, c.stop_hooks_may_veto) << c.name;
    EXPECT_EQ(action.shell, c.shell) << c.name;
  }
}

// The keys the composer carries out itself: the transcript's detail, the help, shell mode.
TEST(ComposerKeyActions, KeysThatActInPlace) {
  App app;
  runner::handle_composer_key(app, ch(U'e', mods::kControl), false, 1);
  EXPECT_EQ(app.transcript_verbosity, 2);
  runner::handle_composer_key(app, ch(U'o', mods::kControl), false, 2);
  EXPECT_EQ(app.transcript_verbosity, 0);

  // "?" and "!" on an empty composer; each also ends a pending double Esc.
  app.last_esc_ms = 5;
  runner::handle_composer_key(app, ch(U'?'), false, 3);
  EXPECT_TRUE(app.help_overlay);
  EXPECT_EQ(app.last_esc_ms, 0u);
  EXPECT_TRUE(app.composer.text.empty());
  app.last_esc_ms = 5;
  runner::handle_composer_key(app, ch(U'!'), false, 4);
  EXPECT_EQ(app.composer.mode, input::kBashMode);
  EXPECT_FALSE(app.help_overlay);
  EXPECT_EQ(app.last_esc_ms, 0u);
  EXPECT_TRUE(app.composer.text.empty());
}

// Esc while prompts wait: the draft joins them, as Enter would queue it, before the turn is
// stopped; while they are held after a stop it only joins them. Its pastes go along expanded.
// With nothing queued, or with an agent's conversation shown, the draft stays where it is.
TEST(ComposerKeyActions, EscWithQueuedPromptsQueuesTheDraftFirst) {
  App app;
  app.queued_prompts = {"first"};
  type(app, "second");
  runner::KeyAction action = runner::handle_composer_key(app, key(KeyCode::Esc), true, 1000);
  EXPECT_EQ(action.kind, A::Interrupt);
  EXPECT_TRUE(action.stop_hooks_may_veto);
  EXPECT_EQ(app.queued_prompts, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(app.queued_prompt_images.size(), 2u);
  EXPECT_TRUE(app.composer.text.empty());

  App held;
  held.queued_prompts = {"first"};
  held.queue_held = true;
  held.last_esc_ms = 900;
  type(held, "see [Pasted text #1]");
  held.composer.pasted_contents.push_back({.id = 1, .type = "text", .content = "line one\nline two"});
  action = runner::handle_composer_key(held, key(KeyCode::Esc), false, 1000);
  EXPECT_EQ(action.kind, A::IdleEscape);
  EXPECT_EQ(held.queued_prompts, (std::vector<std::string>{"first", "see line one\nline two"}));
  EXPECT_TRUE(held.queue_held);
  EXPECT_EQ(held.last_esc_ms, 0u);
  EXPECT_TRUE(held.composer.text.empty());
  EXPECT_TRUE(held.composer.pasted_contents.empty());

  App alone;
  type(alone, "draft");
  action = runner::handle_composer_key(alone, key(KeyCode::Esc), true, 1000);
  EXPECT_EQ(action.kind, A::Interrupt);
  EXPECT_TRUE(alone.queued_prompts.empty());
  EXPECT_EQ(alone.composer.text, "draft");

  // A blank draft has nothing to queue: it is emptied and the same press stops the turn (with none
  // running, it goes on as Esc does then).
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running);
    App blank;
    blank.queued_prompts = {"first"};
    blank.queue_held = !running;
    type(blank, "   ");
    action = runner::handle_composer_key(blank, key(KeyCode::Esc), running, 1000);
    EXPECT_EQ(action.kind, running ? A::Interrupt : A::IdleEscape);
    EXPECT_EQ(blank.queued_prompts.size(), 1u);
    EXPECT_TRUE(blank.composer.text.empty());
    EXPECT_EQ(blank.composer.cursor, 0u);
  }

  // With prompts waiting every Esc starts the double press anew, so two never open the rewind.
  App waiting;
  waiting.queued_prompts = {"first"};
  waiting.queue_held = true;
  waiting.last_esc_ms = 900;
  action = runner::handle_composer_key(waiting, key(KeyCode::Esc), false, 1000);
  EXPECT_EQ(action.kind, A::IdleEscape);
  EXPECT_EQ(waiting.last_esc_ms, 0u);

  // With an agent's conversation shown the draft is a message to that agent: it stays put rather
  // than go to the main session's model.
  App shown;
  shown.queued_prompts = {"first"};
  shown.attached_agent.emplace();
  type(shown, "for the agent");
  action = runner::handle_composer_key(shown, key(KeyCode::Esc), true, 1000);
  EXPECT_EQ(action.kind, A::Interrupt);
  EXPECT_EQ(shown.queued_prompts, (std::vector<std::string>{"first"}));
  EXPECT_EQ(shown.composer.text, "for the agent");
}

// Up on the composer's first row takes the last queued prompt back only when nothing is typed:
// a draft would be replaced by it and lost. With a draft Up walks the history instead, and Down
// gives the draft back with its pastes; the queue (and its hold) stays as it was. This covers a
// prompt just taken back too: a second Up does not put the next queued one in its place.
TEST(ComposerKeyActions, UpTakesAQueuedPromptBackOnlyIntoABlankComposer) {
  const protocol::StoredPastedContent paste{.id = 1, .type = "text", .content = "pasted body"};
  struct Case {
    const char* name;
    std::string draft;
    std::size_t cursor;
    std::string mode;
    bool recalls;
  };
  const Case cases[] = {
      {"a draft", "fresh draft never sent [Pasted text #1]", 39, input::kPromptMode, false},
      {"a draft of two lines, cursor on the first", "line one\nline two", 3, input::kPromptMode, false},
      {"a shell draft", "ls", 2, input::kBashMode, false},
      {"an empty composer", "", 0, input::kPromptMode, true},
      {"an empty shell composer", "", 0, input::kBashMode, true},
      {"blanks only", "  \n ", 1, input::kPromptMode, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    app.prompt_history.entries.push_back({"an earlier prompt", {}});
    app.queued_prompts = {"first", "!echo qq"};
    app.queue_held = true;
    app.composer.text = c.draft;
    app.composer.cursor = c.cursor;
    app.composer.mode = c.mode;
    if (!c.draft.empty() && !c.recalls) app.composer.pasted_contents = {paste};
    EXPECT_EQ(runner::handle_composer_key(app, key(KeyCode::Up), true, 1000).kind, A::None);
    if (c.recalls) {
      EXPECT_EQ(app.composer.text, "echo qq");
      EXPECT_EQ(app.composer.mode, input::kBashMode);
      EXPECT_EQ(app.queued_prompts, (std::vector<std::string>{"first"}));
      EXPECT_FALSE(app.queue_held);
      EXPECT_FALSE(app.prompt_history.browsing());
      continue;
    }
    EXPECT_EQ(app.composer.text, "an earlier prompt");
    EXPECT_EQ(app.queued_prompts, (std::vector<std::string>{"first", "!echo qq"}));
    EXPECT_TRUE(app.queue_held);
    EXPECT_EQ(runner::handle_composer_key(app, key(KeyCode::Down), true, 1100).kind, A::None);
    EXPECT_EQ(app.composer.text, c.draft);
    EXPECT_EQ(app.composer.pasted_contents, std::vector<protocol::StoredPastedContent>{paste});
    EXPECT_EQ(app.composer.mode, c.mode);
  }

  // Taken back, then Up again with another prompt still queued: the one taken back stays.
  App app;
  app.prompt_history.entries.push_back({"an earlier prompt", {}});
  app.queued_prompts = {"first", "second"};
  runner::handle_composer_key(app, key(KeyCode::Up), true, 1000);
  ASSERT_EQ(app.composer.text, "second");
  runner::handle_composer_key(app, key(KeyCode::Up), true, 1100);
  EXPECT_EQ(app.composer.text, "an earlier prompt");
  EXPECT_EQ(app.queued_prompts, (std::vector<std::string>{"first"}));
  runner::handle_composer_key(app, key(KeyCode::Down), true, 1200);
  EXPECT_EQ(app.composer.text, "second");
}

}  // namespace

// Enter on blanks sends nothing, yet it ends a walk through the history as a sent prompt does:
// Up then starts again from the newest prompt, and Down has no walk left to step through.
TEST(ComposerKeyActions, EnterOnBlanksEndsTheHistoryWalk) {
  App app;
  app.prompt_history.entries = {{"oldest", {}}, {"newest", {}}};
  type(app, "my draft");
  runner::handle_composer_key(app, key(KeyCode::Up), false, 1000);
  runner::handle_composer_key(app, key(KeyCode::Up), false, 1000);
  ASSERT_EQ(app.composer.text, "oldest");
  type(app, "  ");
  EXPECT_EQ(runner::handle_composer_key(app, key(KeyCode::Enter), false, 1000).kind, A::None);
  EXPECT_FALSE(app.prompt_history.browsing());
  EXPECT_EQ(app.prompt_history.stash_text, std::nullopt);
  EXPECT_EQ(app.composer.text, "  ") << "the blanks stay where they were";
  runner::handle_composer_key(app, key(KeyCode::Down), false, 1000);
  EXPECT_EQ(app.composer.text, "  ");
  runner::handle_composer_key(app, key(KeyCode::Up), false, 1000);
  EXPECT_EQ(app.composer.text, "newest");
}
