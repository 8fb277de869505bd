/*
 * Sends key events through handle_composer_key and checks both the returned action and what
 * changed in the composer and the prompt queue. The function edits these two in place, and the
 * action tells the caller what is left to do. State carries over from one key to the next, so the
 * order of the calls within a test matters.
 */
#include "tui/input/composer_keys.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

using term::KeyCode;
using term::KeyEvent;
using K = ComposerActionKind;

promptinput::PromptSubmission prompt(std::string text) {
  promptinput::PromptSubmission s;
  s.display_text = std::move(text);
  return s;
}

TEST(ComposerKeyStep, TheComposerKeepsWhatIsItsOwnAndHandsOnTheRest) {
  ComposerState c;
  PromptQueueState q;
  const ComposerKeyContext ctx;
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::character(U'h'), ctx).action, K::TextEdit);
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::character(U'i'), ctx).action, K::TextEdit);
  // Ignored does not mean that nothing happened: the cursor has moved from 2 to 1, and the caller
  // has nothing more to do.
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::key(KeyCode::Left), ctx).action, K::Ignored);
  EXPECT_EQ(c.cursor, 1u);
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::key(KeyCode::Up), ctx).action, K::CursorUp);  // history
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::key(KeyCode::Down), ctx).action, K::CursorDown);
  const ComposerKeyResult submit = handle_composer_key(c, q, KeyEvent::key(KeyCode::Enter), ctx);
  EXPECT_EQ(submit.action, K::Submit);
  EXPECT_EQ(submit.text, "hi");
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::key(KeyCode::PageUp), ctx).action, K::PageUp);

  ComposerState empty;
  // The same key gave CursorDown while there was text; with an empty composer it leaves for the
  // footer instead.
  EXPECT_EQ(handle_composer_key(empty, q, KeyEvent::key(KeyCode::Down), ctx).action, K::FooterDown);
  // In an empty composer '!' switches the mode to kBashMode and is reported as EnterShellMode, not
  // as a text edit.
  EXPECT_EQ(handle_composer_key(empty, q, KeyEvent::character(U'!'), ctx).action, K::EnterShellMode);
  EXPECT_EQ(empty.mode, kBashMode);
}

TEST(ComposerKeyStep, UpRecallsAQueuedPromptAndEscQueuesTheDraftFirst) {
  ComposerState c;
  PromptQueueState q;
  const ComposerKeyContext ctx;
  enqueue_prompt(q, "prompt", prompt("waiting"));
  // With a prompt waiting, Up is used up here and not handed on as CursorUp. The prompt moves into
  // the composer and its line leaves the queue.
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::key(KeyCode::Up), ctx).action, K::Ignored);
  EXPECT_EQ(c.text, "waiting");
  EXPECT_TRUE(q.lines.empty());

  enqueue_prompt(q, "prompt", prompt("first"));
  c.text = "draft";
  c.cursor = 5;
  // The draft joins the queue behind "first", so the older prompt keeps its turn, and the composer
  // is emptied. The action is Escape with or without waiting prompts, so only the text and the
  // queue show the difference.
  EXPECT_EQ(handle_composer_key(c, q, KeyEvent::key(KeyCode::Esc), ctx).action, K::Escape);
  EXPECT_EQ(c.text, "");
  ASSERT_EQ(q.prompts.size(), 2u);
  EXPECT_EQ(q.prompts[1].display_text, "draft");

  // Without waiting prompts Esc leaves the draft alone.
  PromptQueueState none;
  ComposerState d;
  d.text = "keep";
  EXPECT_EQ(handle_composer_key(d, none, KeyEvent::key(KeyCode::Esc), ctx).action, K::Escape);
  EXPECT_EQ(d.text, "keep");
}

}  // namespace
}  // namespace tavik::tui::input
