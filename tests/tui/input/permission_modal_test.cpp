/*
 * Pins how the permission modal turns key presses into outcomes, without a terminal or an engine.
 * A key event is first mapped to a modal key, then applied to a modal that holds all the state:
 * selection, typed feedback, question answers and node edits. Since that state builds up from key
 * to key, the order of the presses matters, and the cases start from a newly built modal wherever
 * earlier input would disturb them. Many keys change meaning with the focus, so the same letter
 * may scroll, be typed as feedback or go into an edited detail. The tests cover plain options,
 * plan choices, question forms and workflow reviews.
 */
#include "tui/input/permission_modal.hpp"

#include <gtest/gtest.h>

#include "term/input_decoder.hpp"

namespace tavik::tui::input {
namespace {

using term::KeyCode;
using term::KeyEvent;
namespace mods = term::mods;
using Kind = ModalOutcome::Kind;

KeyEvent ch(char32_t c, term::Modifiers m = mods::kNone) { return KeyEvent::character(c, m); }
KeyEvent key(KeyCode code, term::Modifiers m = mods::kNone) { return KeyEvent::key(code, m); }

// Each id also serves as the option's label, so a test can pick an option by position and compare
// the outcome with the id it passed in.
PermissionModal options_modal(ModalKind kind, std::vector<std::string> ids) {
  PermissionModal m;
  m.kind = kind;
  m.tool_name = "Bash";
  m.call_id = "call-1";
  for (auto& id : ids) m.options.push_back(ModalOption{id, id, false});
  return m;
}

// Stops at the first outcome that ends the request, so later keys never reach a modal that has
// already answered. Otherwise it returns the outcome of the last key, or a default outcome for an
// empty list.
ModalOutcome press_all(PermissionModal& m, const std::vector<KeyEvent>& keys) {
  ModalOutcome last;
  for (const auto& k : keys) {
    last = handle_modal_key(m, k);
    if (last.ends_request()) break;
  }
  return last;
}

TEST(PermissionModalKeys, KeysBecomeModalKeys) {
  struct Case {
    const char* name;
    KeyEvent key;
    ModalKey expected;
  };
  // Two kinds of "nothing" are kept apart: a press without a binding still yields a value,
  // ModalKey::None, while a key release yields no value at all.
  const std::vector<Case> cases = {
      {"Enter", key(KeyCode::Enter), ModalKey::Confirm},
      {"Ctrl+Enter", key(KeyCode::Enter, mods::kControl), ModalKey::CtrlEnter},
      {"Shift+Enter", key(KeyCode::Enter, mods::kShift), ModalKey::ShiftEnter},
      {"Left", key(KeyCode::Left), ModalKey::Prev},
      {"Up", key(KeyCode::Up), ModalKey::Prev},
      {"Down", key(KeyCode::Down), ModalKey::Next},
      {"Tab", key(KeyCode::Tab), ModalKey::Tab},
      {"Space", ch(U' '), ModalKey::Space},
      {"Alt+Space is a space too", ch(U' ', mods::kAlt), ModalKey::Space},
      {"Esc", key(KeyCode::Esc), ModalKey::Cancel},
      {"Ctrl+C", ch(U'c', mods::kControl), ModalKey::Cancel},
      {"Ctrl+X does nothing", ch(U'x', mods::kControl), ModalKey::None},
      {"Alt+x does nothing", ch(U'x', mods::kAlt), ModalKey::None},
      {"Shift+A types", ch(U'A', mods::kShift), ModalKey::Char},
      {"Backspace", key(KeyCode::Backspace), ModalKey::Backspace},
      {"F1", KeyEvent::function(1), ModalKey::None},
  };
  for (const auto& c : cases) {
    auto k = modal_key(c.key);
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_EQ(k->key, c.expected) << c.name;
  }
  // A terminal that reports releases sends a second Enter event for one press. If it counted as a
  // press, a single Enter could confirm twice.
  KeyEvent release = key(KeyCode::Enter);
  release.kind = term::KeyKind::Release;
  EXPECT_FALSE(modal_key(release).has_value());

  // Ctrl+C as terminals send it (the control byte, the kitty keyboard protocol, with Caps Lock
  // on, xterm's extended form) cancels; Ctrl+Shift+C (a terminal's copy key) does not.
  struct Sent {
    const char* name;
    std::string_view bytes;
    ModalKey expected;
  };
  // In these sequences the modifier number is 1 plus a bit sum: 5 is 1 + 4 for Ctrl, 69 adds 64
  // for Caps Lock, and 6 is 1 + 1 + 4 for Ctrl with Shift. Caps Lock must therefore be ignored
  // when matching Ctrl+C, while Shift must not be.
  const Sent sent[] = {
      {"control byte", "\x03", ModalKey::Cancel},
      {"kitty", "\x1b[99;5u", ModalKey::Cancel},
      {"kitty with Caps Lock", "\x1b[99;69u", ModalKey::Cancel},
      {"modifyOtherKeys", "\x1b[27;5;99~", ModalKey::Cancel},
      {"kitty Ctrl+Shift+C", "\x1b[99:67;6u", ModalKey::None},
  };
  for (const Sent& c : sent) {
    // A new decoder for each case keeps bytes left over from one sequence out of the next.
    term::InputDecoder decoder;
    decoder.feed(c.bytes);
    auto event = decoder.next();
    ASSERT_TRUE(event.has_value()) << c.name;
    const auto* pressed = std::get_if<KeyEvent>(&*event);
    ASSERT_NE(pressed, nullptr) << c.name;
    auto k = modal_key(*pressed);
    ASSERT_TRUE(k.has_value()) << c.name;
    EXPECT_EQ(k->key, c.expected) << c.name;
  }
  // The release is also sent through the full handler, where it must leave the modal open although
  // an option is selected.
  auto m = options_modal(ModalKind::Options, {"allow_once", "reject_once"});
  EXPECT_EQ(handle_modal_key(m, release).kind, Kind::Stay);
}

TEST(PermissionModalKeys, SelectionAnswersAndCancellation) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    Kind kind;
    // Empty for a cancellation, even when the selection had been moved first: Down then Esc
    // reports no option.
    std::optional<std::string> option;
    std::optional<std::string> feedback;
  };
  // In the feedback case two Downs reach reject_once, Tab opens the text, and the keys build "
  // no!". Backspace removes the "!", a space follows, and " no " is trimmed to "no". In the last
  // case U+0085 is dropped, so the feedback stays absent and is not an empty string.
  const std::vector<Case> cases = {
      {"Enter takes the first option", {key(KeyCode::Enter)}, Kind::Answer, "allow_once", std::nullopt},
      {"Up on the first option stays",
       {key(KeyCode::Up), key(KeyCode::Enter)},
       Kind::Answer,
       "allow_once",
       std::nullopt},
      {"Down past the last stays on it",
       {key(KeyCode::Down), key(KeyCode::Down), key(KeyCode::Down), key(KeyCode::Enter)},
       Kind::Answer,
       "reject_once",
       std::nullopt},
      {"Esc cancels", {key(KeyCode::Down), key(KeyCode::Esc)}, Kind::Cancel, std::nullopt, std::nullopt},
      {"Ctrl+C cancels", {ch(U'c', mods::kControl)}, Kind::Cancel, std::nullopt, std::nullopt},
      {"Tab then typing is feedback, trimmed",
       {key(KeyCode::Down), key(KeyCode::Down), key(KeyCode::Tab), ch(U' '), ch(U'n'), ch(U'o'), ch(U'!'),
        key(KeyCode::Backspace), ch(U' '), key(KeyCode::Enter)},
       Kind::Answer,
       "reject_once",
       "no"},
      {"Shift+Enter does nothing outside item editing",
       {key(KeyCode::Enter, mods::kShift), key(KeyCode::Enter, mods::kControl), key(KeyCode::Enter)},
       Kind::Answer,
       "allow_once",
       std::nullopt},
      {"control characters are not typed",
       {key(KeyCode::Tab), ch(U'\u0085'), key(KeyCode::Enter)},
       Kind::Answer,
       "allow_once",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Selection and feedback live in the modal, so each case needs its own.
    auto m = options_modal(ModalKind::Options, {"allow_once", "allow_always", "reject_once"});
    const ModalOutcome o = press_all(m, c.keys);
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_EQ(o.option_id, c.option) << c.name;
    EXPECT_EQ(o.feedback, c.feedback) << c.name;
  }
}

// The generalised choice travels as it is: the engine's asker stores the rule it names.
TEST(PermissionModalKeys, AlwaysAllowPersistsAndSendsTheChosenSuggestion) {
  // Both "always" ids must ask for the rule to be persisted, while allow_once must not. The option
  // id is passed on unchanged.
  auto m = options_modal(ModalKind::Options, {"allow_once", "allow_always_generalized"});
  const ModalOutcome o = press_all(m, {key(KeyCode::Down), key(KeyCode::Enter)});
  EXPECT_TRUE(o.persist_allow_rule);
  EXPECT_EQ(o.option_id, std::optional<std::string>("allow_always_generalized"));
  auto plain = options_modal(ModalKind::Options, {"allow_always"});
  EXPECT_TRUE(handle_modal_key(plain, key(KeyCode::Enter)).persist_allow_rule);
  auto once = options_modal(ModalKind::Options, {"allow_once"});
  EXPECT_FALSE(handle_modal_key(once, key(KeyCode::Enter)).persist_allow_rule);
  // With no options Enter still ends in an Answer, but without an option id, so code that reads
  // the outcome can't assume that an answer names one.
  auto none = options_modal(ModalKind::Options, {});
  const ModalOutcome empty = handle_modal_key(none, key(KeyCode::Enter));
  EXPECT_EQ(empty.kind, Kind::Answer);
  EXPECT_FALSE(empty.option_id.has_value());
}

TEST(PermissionModalKeys, ScrollKeysPassThroughUnlessTyping) {
  auto m = options_modal(ModalKind::Options, {"allow_once", "reject_once"});
  EXPECT_EQ(handle_modal_key(m, ch(U'j')).kind, Kind::Scroll);
  EXPECT_EQ(handle_modal_key(m, ch(U'j')).scroll, TranscriptScroll::LineDown);
  EXPECT_EQ(handle_modal_key(m, ch(U'k')).scroll, TranscriptScroll::LineUp);
  EXPECT_EQ(handle_modal_key(m, key(KeyCode::PageUp)).scroll, TranscriptScroll::PageUp);
  EXPECT_EQ(handle_modal_key(m, key(KeyCode::End, mods::kControl)).scroll, TranscriptScroll::Bottom);
  // Shift+Tab can arrive as Tab with a Shift modifier or as a BackTab key. Both must cycle the
  // mode and leave the feedback closed, or the plain Tab below would not be the key that opens it.
  EXPECT_EQ(handle_modal_key(m, key(KeyCode::Tab, mods::kShift)).kind, Kind::CyclePermissionMode);
  EXPECT_EQ(handle_modal_key(m, key(KeyCode::BackTab)).kind, Kind::CyclePermissionMode);
  handle_modal_key(m, key(KeyCode::Tab));  // start typing feedback
  // The letters that scrolled above now go into the feedback, so the outcome is Stay and the text
  // grows to "jk".
  EXPECT_EQ(handle_modal_key(m, ch(U'j')).kind, Kind::Stay);
  EXPECT_EQ(handle_modal_key(m, ch(U'k')).kind, Kind::Stay);
  EXPECT_EQ(m.feedback, "jk");
  // Page keys carry no text, so they keep scrolling while feedback is being typed.
  EXPECT_EQ(handle_modal_key(m, key(KeyCode::PageDown)).kind, Kind::Scroll);
}

TEST(PermissionModalKeys, PlanOptionsCarryTheirModeSwitches) {
  struct Case {
    const char* id;
    // No value means that the answer leaves the permission mode alone, which differs from
    // switching to kModeDefault.
    std::optional<std::uint8_t> mode;
    bool executing;
    PlanContinuation continuation;
  };
  // The options that run the plan directly set a mode and mark it executing. The two continuation
  // options also switch to kModeDefault but leave the plan unmarked and name who continues. A
  // rejection does none of this.
  const std::vector<Case> cases = {
      {"yes_default", kModeDefault, true, PlanContinuation::None},
      {"yes_clear_context_accept", kModeAcceptEdits, true, PlanContinuation::None},
      {"yes_bypass_permissions", kModeBypassPermissions, true, PlanContinuation::None},
      {"yes_continue_ceo", kModeDefault, false, PlanContinuation::Ceo},
      {"yes_continue_ultrawork", kModeDefault, false, PlanContinuation::Ultrawork},
      {"reject_once", std::nullopt, false, PlanContinuation::None},
  };
  for (const auto& c : cases) {
    // A single option is selected from the start, so one Enter is enough to choose it.
    auto m = options_modal(ModalKind::PlanReview, {c.id});
    const ModalOutcome o = handle_modal_key(m, key(KeyCode::Enter));
    // The draft is persisted for a rejection as well as for the approvals.
    EXPECT_TRUE(o.persist_plan_draft) << c.id;
    EXPECT_EQ(o.set_mode, c.mode) << c.id;
    EXPECT_EQ(o.mark_plan_executing, c.executing) << c.id;
    EXPECT_EQ(o.continuation, c.continuation) << c.id;
    EXPECT_EQ(o.plan_rejected, std::string(c.id) == "reject_once") << c.id;
  }
  // The id alone doesn't decide the mode: allow_once switches to plan mode here because the modal
  // kind is PlanModeEntry. Declining must leave the mode unset.
  auto entry = options_modal(ModalKind::PlanModeEntry, {"allow_once", "reject_once"});
  EXPECT_EQ(handle_modal_key(entry, key(KeyCode::Enter)).set_mode, std::optional<std::uint8_t>(kModePlan));
  auto declined = options_modal(ModalKind::PlanModeEntry, {"allow_once", "reject_once"});
  EXPECT_EQ(press_all(declined, {key(KeyCode::Down), key(KeyCode::Enter)}).set_mode, std::nullopt);
}

// The first question omits multiSelect and so is single-select, and the second allows several
// labels. That gives the tests both behaviours of Space and Enter in one form.
PermissionModal questions_modal() {
  auto m = question_modal(json::Value::parse(R"json({"questions": [
      {"question": "Color?", "options": [{"label": "Red"}, {"label": "Blue"}]},
      {"question": "Extras?", "multiSelect": true, "options": [{"label": "A"}, {"label": "B"}, {"label": "C"}]}
    ]})json"),
                          "AskUserQuestion", "q1");
  return m;
}

TEST(PermissionModalKeys, QuestionFormCollectsEveryAnswer) {
  auto m = questions_modal();
  EXPECT_EQ(m.title, "Answer questions");
  EXPECT_EQ(m.message, "Verado is asking 2 question(s) for your input.");
  // Down to Blue, Enter: next question. Space toggles A and C, Enter sends.
  const ModalOutcome o = press_all(m, {key(KeyCode::Down), key(KeyCode::Enter), ch(U' '), key(KeyCode::Down),
                                       key(KeyCode::Down), ch(U' '), key(KeyCode::Enter)});
  ASSERT_EQ(o.kind, Kind::QuestionAnswers);
  ASSERT_EQ(o.answers.size(), 2u);
  // The third field holds free text, absent here because only labels were chosen, and the last
  // tells whether the question was multi-select. Answers keep the order of the questions.
  EXPECT_EQ(o.answers[0], (QuestionAnswer{"Color?", {"Blue"}, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(o.answers[1], (QuestionAnswer{"Extras?", {"A", "C"}, std::nullopt, std::nullopt, true}));
}

TEST(PermissionModalKeys, QuestionFormFreeTextAndUnansweredQuestions) {
  auto m = questions_modal();
  // Space on a single-select option chooses it and advances.
  EXPECT_EQ(handle_modal_key(m, ch(U' ')).kind, Kind::Stay);
  // The index starts at 0, so 1 is the second question, reached without pressing Enter.
  EXPECT_EQ(m.current_question, 1u);
  // Enter on a multi-select question with nothing chosen does nothing.
  EXPECT_EQ(handle_modal_key(m, key(KeyCode::Enter)).kind, Kind::Stay);
  EXPECT_EQ(m.current_question, 1u);
  // Move to the free text (past the last option; further Down saturates) and type; j types there.
  press_all(m, {key(KeyCode::Tab), key(KeyCode::Tab), key(KeyCode::Tab), key(KeyCode::Down)});
  EXPECT_TRUE(m.text_entry_active());
  // With the text focused, Space types a blank and toggles no option. The keys build "j xy",
  // Backspace leaves "j x", and that text alone is enough to answer a multi-select question.
  const ModalOutcome o =
      press_all(m, {ch(U'j'), ch(U' '), ch(U'x'), ch(U'y'), key(KeyCode::Backspace), key(KeyCode::Enter)});
  ASSERT_EQ(o.kind, Kind::QuestionAnswers);
  // The choice made on the first question must survive the move to the second.
  EXPECT_EQ(o.answers[0].labels, std::vector<std::string>{"Red"});
  EXPECT_EQ(o.answers[1], (QuestionAnswer{"Extras?", {}, "j x", std::nullopt, true}));

  auto blank = questions_modal();
  // Two Downs go from Red past Blue to the free text, which then holds just two spaces.
  press_all(blank, {key(KeyCode::Down), key(KeyCode::Down), ch(U' '), ch(U' ')});
  EXPECT_EQ(handle_modal_key(blank, key(KeyCode::Enter)).kind, Kind::Stay);  // blank free text is no answer
  EXPECT_EQ(blank.current_question, 0u);
  EXPECT_EQ(handle_modal_key(blank, key(KeyCode::Esc)).kind, Kind::Cancel);

  // An entry without question text is left out, and a missing list counts as an empty one. The
  // message counts the questions that were kept, hence 0 even where the input listed one.
  for (const char* input : {R"({"questions": [{"header": "x"}]})", R"({"other": 1})"}) {
    const auto none = question_modal(json::Value::parse(input), "AskUserQuestion", "q");
    EXPECT_TRUE(none.questions.empty()) << input;
    EXPECT_EQ(none.message, "Verado is asking 0 question(s) for your input.") << input;
  }
}

// Builds two editable nodes, one with a detail and one without, and a read-only warning.
// details_at_open runs parallel to nodes by index, so a node added or reordered here needs the
// same change there, or edits are compared with the wrong text.
PermissionModal review_modal() {
  using workflow_graph::WorkflowGraphNode;
  PermissionModal m;
  m.kind = ModalKind::WorkflowReview;
  m.tool_name = "Workflow";
  m.nodes = {WorkflowGraphNode{"overview", "Workflow: demo", "Requirements: count", true, false, 0, 0},
             WorkflowGraphNode{"phase:0", "Phase 1: Plan", std::nullopt, true, false, 0, 1},
             WorkflowGraphNode{"warning:0", "Warning", "disk low", false, false, 4, 4}};
  m.details_at_open = {std::string("Requirements: count"), std::nullopt, std::string("disk low")};
  m.options = {ModalOption{"allow_once", "Yes", false}, ModalOption{"reject_once", "Reject once", true}};
  return m;
}

TEST(PermissionModalKeys, WorkflowNodesAreEditedBeforeAskingForARevision) {
  PermissionModal m = review_modal();
  // Edit the phase's empty detail: Shift+Enter adds a line break only while editing; Esc, j and k
  // type or discard instead of leaving or scrolling.
  ModalOutcome o = press_all(m, {key(KeyCode::Down), key(KeyCode::Enter), ch(U'k'), ch(U'j'),
                                 key(KeyCode::Enter, mods::kShift), ch(U'!'), ch(U' '), key(KeyCode::Enter)});
  // Enter inside the editor only saves the node. The request stays open, so several nodes can be
  // edited before answering.
  EXPECT_EQ(o.kind, Kind::Stay);
  // The trailing space is trimmed on saving, but the line break inside the text is kept.
  EXPECT_EQ(m.nodes[1].detail, std::optional<std::string>("kj\n!"));
  EXPECT_TRUE(m.nodes[1].modified);
  EXPECT_FALSE(m.editing_node);
  press_all(m, {key(KeyCode::Enter), ch(U'x'), key(KeyCode::Esc)});
  EXPECT_EQ(m.nodes[1].detail, std::optional<std::string>("kj\n!"));  // Esc leaves the edit unsaved
  // Editing the overview back to what it opened with is no edit.
  press_all(m, {key(KeyCode::Up), key(KeyCode::Enter), ch(U'?'), key(KeyCode::Enter)});
  EXPECT_TRUE(m.nodes[0].modified);
  // The editor opens with the saved text, so Backspace turns "Requirements: count?" back into
  // "Requirements: count". The modified flag is judged against the detail at opening, not against
  // the previous save, and so it clears again.
  press_all(m, {key(KeyCode::Enter), key(KeyCode::Backspace), key(KeyCode::Enter)});
  EXPECT_FALSE(m.nodes[0].modified);
  // A read-only node does not open for editing.
  press_all(m, {key(KeyCode::Down), key(KeyCode::Down), key(KeyCode::Enter)});
  // Checking the focus first proves that Enter was pressed on the warning node, so the closed
  // editor below is due to that node being read-only.
  EXPECT_EQ(m.focused_node, 2u);
  EXPECT_FALSE(m.editing_node);
  // Tab to the actions, pick Reject once, Enter: the change request is the whole answer.
  o = press_all(m, {key(KeyCode::Tab), key(KeyCode::Down), key(KeyCode::Enter)});
  ASSERT_EQ(o.kind, Kind::WorkflowRevision);
  EXPECT_EQ(o.option_id, std::optional<std::string>("reject_once"));
  // Just the phase is listed: the overview was restored to its opening text and the warning was
  // never edited. The line gives the node's title, its id in brackets and the new detail.
  EXPECT_EQ(o.feedback, std::optional<std::string>(
                            "Please revise the workflow before running it. Do not run the current workflow script. "
                            "Regenerate a new Workflow call that incorporates these requested changes:\n"
                            "\n- Phase 1: Plan (phase:0): kj\n!"));
}

TEST(PermissionModalKeys, AWorkflowReviewWithoutEditsAnswersPlainly) {
  PermissionModal m = review_modal();
  // Spaces only clear a detail: a cleared detail that opened with one is an edit.
  press_all(m, {key(KeyCode::Enter)});
  // The buffer is set directly to replace the whole text in one step. This has to follow the first
  // Enter, which loads the node's current detail into the buffer.
  m.edit_buffer = "   ";
  press_all(m, {key(KeyCode::Enter)});
  // A detail that is blank after trimming is stored as absent, not as an empty string.
  EXPECT_EQ(m.nodes[0].detail, std::nullopt);
  EXPECT_TRUE(m.nodes[0].modified);
  // The cleared node must still show up in the prompt, with a placeholder in place of the text it
  // no longer has.
  auto revision = workflow_graph::workflow_revision_prompt(m.nodes);
  EXPECT_TRUE(revision.ends_with("\n- Workflow: demo (overview): (clear this requirement)")) << revision;

  PermissionModal untouched = review_modal();
  // Note focus takes the typed text; Reject once without an edit is an ordinary answer with it.
  ModalOutcome o = press_all(untouched, {key(KeyCode::Tab), key(KeyCode::Down), key(KeyCode::Tab), ch(U'n'),
                                         ch(U'o'), key(KeyCode::Enter)});
  // The same Reject once option gave a WorkflowRevision after an edit. Without one, the typed note
  // is returned as the feedback and no revision prompt is built.
  EXPECT_EQ(o.kind, Kind::Answer);
  EXPECT_EQ(o.option_id, std::optional<std::string>("reject_once"));
  EXPECT_EQ(o.feedback, std::optional<std::string>("no"));
  // Esc cancels the whole request here because no node is being edited, whereas inside the editor
  // it only discards the edit.
  PermissionModal cancelled = review_modal();
  EXPECT_EQ(handle_modal_key(cancelled, key(KeyCode::Esc)).kind, Kind::Cancel);
}

}  // namespace
}  // namespace tavik::tui::input
