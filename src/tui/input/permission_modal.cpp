/*
 * Turns one key event at a time into an edit of a permission modal or into the outcome that closes
 * it. `handle_modal_key` takes scrolling and mode cycling first, maps what is left to a
 * `ModalKey`, and passes it to the handler for the modal's kind. The handlers keep their progress
 * (selection, focus, typed text, node edits) in the modal itself, so the next key continues from
 * there, and they return `stay()` while the request is still open. A question form starts in
 * `question_modal`; one without questions behaves as an option list.
 */
#include "tui/input/permission_modal.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::tui::input {

namespace {

using term::KeyCode;
namespace mods = term::mods;
using Kind = ModalOutcome::Kind;

// Refuses C0, DEL and C1 codes: U+001F and U+0085 are rejected, U+0020 and U+00A0 pass.
bool typable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

void type_char(std::string& text, char32_t c) { text::append_utf8(text, c); }

// Cuts back to a character boundary, not by one byte, so "né" becomes "n" and not a broken UTF-8
// sequence. Empty text stays empty.
void erase_last(std::string& text) {
  if (!text.empty()) text.erase(text::prev_char_boundary(text, text.size()));
}

// Space, Char and Backspace on a text the user is typing.
bool edit_text(std::string& text, const ModalKeyPress& k) {
  switch (k.key) {
    case ModalKey::Space:
      text += ' ';
      return true;
    case ModalKey::Char:
      // A control character still counts as handled, though the text does not change.
      if (typable(k.ch)) type_char(text, k.ch);
      return true;
    case ModalKey::Backspace:
      erase_last(text);
      return true;
    default:
      return false;
  }
}

// Text of nothing but whitespace becomes no value, so a blank note is not sent as feedback.
// Whitespace inside the text is kept.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

ModalOutcome stay() { return ModalOutcome{}; }

ModalOutcome cancel() {
  ModalOutcome o;
  o.kind = Kind::Cancel;
  return o;
}

// Builds the answer from the highlighted option without changing the modal. If the selection
// points at no option, the id stays empty, and `response_for` turns such an answer into a
// cancellation.
ModalOutcome confirm(PermissionModal& m) {
  ModalOutcome o;
  o.kind = Kind::Answer;
  std::optional<std::string> id;
  if (m.selected < m.options.size()) id = m.options[m.selected].id;
  o.feedback = trimmed_or_none(m.feedback);
  // An empty id equals no literal, so without a chosen option neither this mode change nor the
  // rule flag below is set.
  if (m.kind == ModalKind::PlanModeEntry && id == "allow_once") o.set_mode = kModePlan;
  if (m.kind == ModalKind::PlanReview) {
    // Set for whichever option closes a plan review, a rejection included.
    o.persist_plan_draft = true;
    const std::string v = id.value_or("");
    // Both ids of a pair set the same flags. "yes_clear_context_accept", for one, marks the plan
    // executing and switches to accept-edits just as "yes_accept_edits" does; only `option_id`
    // still tells them apart.
    if (v == "yes_default" || v == "yes_clear_context_default") {
      o.mark_plan_executing = true;
      o.set_mode = kModeDefault;
    } else if (v == "yes_accept_edits" || v == "yes_clear_context_accept") {
      o.mark_plan_executing = true;
      o.set_mode = kModeAcceptEdits;
    } else if (v == "yes_bypass_permissions" || v == "yes_clear_context_bypass") {
      o.mark_plan_executing = true;
      o.set_mode = kModeBypassPermissions;
    } else if (v == "yes_continue_ceo") {
      o.set_mode = kModeDefault;
      o.continuation = PlanContinuation::Ceo;
    } else if (v == "yes_continue_ultrawork") {
      o.set_mode = kModeDefault;
      o.continuation = PlanContinuation::Ultrawork;
    } else if (v == "reject_once") {
      o.plan_rejected = true;
    }
  }
  // The engine's asker stores the rule of the chosen suggestion and only then answers the tool
  // with the plain "allow_always"; sending the plain id from here would store the exact command
  // in place of the generalised rule the user picked.
  if (id == "allow_always" || id == "allow_always_generalized") o.persist_allow_rule = true;
  // Moved last, because the comparisons above still read it.
  o.option_id = std::move(id);
  return o;
}

ModalOutcome generic(PermissionModal& m, const ModalKeyPress& k) {
  switch (k.key) {
    case ModalKey::Prev:
      // Moving the selection stops note typing but keeps the text, which `confirm` still sends
      // with the answer.
      m.typing_feedback = false;
      // Pulls a stale selection into range before stepping: with 3 options and `selected` 7, it
      // becomes 2 and then 1. The empty check keeps `size() - 1` from wrapping around.
      m.selected = m.options.empty() ? 0 : std::min(m.selected, m.options.size() - 1);
      if (m.selected > 0) --m.selected;
      return stay();
    case ModalKey::Next:
      m.typing_feedback = false;
      m.selected = m.options.empty() ? 0 : std::min(m.selected + 1, m.options.size() - 1);
      return stay();
    case ModalKey::Tab:
      m.typing_feedback = true;
      return stay();
    case ModalKey::Space:
    case ModalKey::Char:
    case ModalKey::Backspace:
      if (m.typing_feedback) edit_text(m.feedback, k);
      return stay();
    case ModalKey::Confirm:
      return confirm(m);
    case ModalKey::Cancel:
      return cancel();
    case ModalKey::CtrlEnter:
    case ModalKey::ShiftEnter:
    case ModalKey::None:
      return stay();
  }
  return stay();
}

// A chosen index counts only if it names an existing option; failing that, typed text must hold
// more than blanks.
bool has_answer(const QuestionProgress& q) {
  const std::size_t n = q.question.options.size();
  return std::any_of(q.chosen_options.begin(), q.chosen_options.end(), [n](std::size_t i) { return i < n; }) ||
         !text::is_blank(q.free_text);
}

// Adds an entry for each question in form order, even one with nothing given; `response_for` skips
// those. Labels follow the order of ticking: ticking option 2 and then 0 lists 2 first.
ModalOutcome question_answers(const PermissionModal& m) {
  ModalOutcome o;
  o.kind = Kind::QuestionAnswers;
  for (const auto& q : m.questions) {
    QuestionAnswer a;
    a.question = q.question.question;
    a.multi_select = q.question.multi_select;
    for (std::size_t i : q.chosen_options) {
      if (i < q.question.options.size()) a.labels.push_back(q.question.options[i].label);
    }
    a.free_text = trimmed_or_none(q.free_text);
    // A preview belongs to one choice, so multi-select answers carry none. The emptiness test must
    // precede `front()`.
    if (!q.question.multi_select && !q.chosen_options.empty() && q.chosen_options.front() < q.question.options.size()) {
      a.preview = q.question.options[q.chosen_options.front()].preview;
    }
    o.answers.push_back(std::move(a));
  }
  return o;
}

// Settles the current question, then moves on or finishes the form. In a single-select question
// the highlighted row is the answer; in a multi-select one only the ticks and the text count, so
// Enter on an unticked option does not choose it.
ModalOutcome confirm_question(PermissionModal& m) {
  QuestionProgress& q = m.questions[m.current_question];
  const std::size_t n = q.question.options.size();
  if (!q.question.multi_select) {
    if (q.chosen < n) {
      q.chosen_options = {q.chosen};
      // Drops text typed earlier on the free-text row, so a single-select answer holds either an
      // option or text.
      q.free_text.clear();
    } else {
      q.chosen_options.clear();
    }
  }
  // Without an answer the form stays on this question, so Enter on a blank text row has no effect.
  if (!has_answer(q)) return stay();
  if (m.current_question + 1 < m.questions.size()) {
    ++m.current_question;
    return stay();
  }
  return question_answers(m);
}

// Rows run from 0 to n: the options first, then the free-text row at index n. With 3 options, row
// 3 takes the typing.
ModalOutcome questions(PermissionModal& m, const ModalKeyPress& k) {
  // Has to come before the clamp below, where `size() - 1` would wrap for an empty list.
  if (m.questions.empty()) return generic(m, k);
  m.current_question = std::min(m.current_question, m.questions.size() - 1);
  QuestionProgress& q = m.questions[m.current_question];
  const std::size_t n = q.question.options.size();
  q.chosen = std::min(q.chosen, n);
  switch (k.key) {
    case ModalKey::Prev:
      if (q.chosen > 0) --q.chosen;
      return stay();
    case ModalKey::Next:
    case ModalKey::Tab:
      q.chosen = std::min(q.chosen + 1, n);
      return stay();
    case ModalKey::Char:
    case ModalKey::Backspace:
      if (q.chosen == n) edit_text(q.free_text, k);
      return stay();
    case ModalKey::Space:
      // Checked before the choosing below, because on the text row a space is part of the answer.
      if (q.chosen == n) {
        q.free_text += ' ';
        return stay();
      }
      if (q.question.multi_select) {
        // A second Space on the same option takes its tick away.
        auto it = std::find(q.chosen_options.begin(), q.chosen_options.end(), q.chosen);
        if (it == q.chosen_options.end()) {
          q.chosen_options.push_back(q.chosen);
        } else {
          q.chosen_options.erase(it);
        }
        return stay();
      }
      // On a single-select option Space answers at once, as Enter does.
      q.free_text.clear();
      return confirm_question(m);
    case ModalKey::Confirm:
      return confirm_question(m);
    default:
      // Cancel gives up the whole form, including questions already answered.
      return generic(m, k);
  }
}

// The node's mark follows its detail: set while it differs from the detail it opened with.
void mark_edited(PermissionModal& m, std::size_t i) {
  if (i >= m.nodes.size()) return;
  const std::optional<std::string> at_open = i < m.details_at_open.size() ? m.details_at_open[i] : std::nullopt;
  // Typing the opening text back clears the mark. `modal_for` stores the opening details trimmed
  // and saving trims too, so surrounding whitespace alone does not count as an edit.
  m.nodes[i].modified = m.nodes[i].detail != at_open;
}

// While a node is being edited, its buffer takes the keys first; otherwise the focus decides what
// they act on. Expects at least one node, since `handle_modal_key` sends a review without nodes to
// `generic`.
ModalOutcome workflow(PermissionModal& m, const ModalKeyPress& k) {
  if (m.editing_node) {
    switch (k.key) {
      case ModalKey::Confirm:
      case ModalKey::CtrlEnter:
        if (m.focused_node < m.nodes.size()) {
          // Saving a blank buffer removes the node's detail.
          m.nodes[m.focused_node].detail = trimmed_or_none(m.edit_buffer);
          mark_edited(m, m.focused_node);
        }
        // Saving shares Cancel's cleanup. Cancel alone skips the save, so the node keeps its old
        // detail and the modal stays open.
        [[fallthrough]];
      case ModalKey::Cancel:
        m.edit_buffer.clear();
        m.editing_node = false;
        return stay();
      // Enter saves the node, so a line break needs Shift+Enter.
      case ModalKey::ShiftEnter:
        m.edit_buffer += '\n';
        return stay();
      case ModalKey::Space:
      case ModalKey::Char:
      case ModalKey::Backspace:
        edit_text(m.edit_buffer, k);
        return stay();
      default:
        return stay();
    }
  }
  switch (k.key) {
    case ModalKey::Prev:
      if (m.focus == WorkflowFocus::Graph) {
        if (m.focused_node > 0) --m.focused_node;
      } else if (m.selected > 0) {
        --m.selected;
      }
      return stay();
    case ModalKey::Next:
      if (m.focus == WorkflowFocus::Graph) {
        if (!m.nodes.empty()) m.focused_node = std::min(m.focused_node + 1, m.nodes.size() - 1);
      } else {
        m.selected = m.options.empty() ? 0 : std::min(m.selected + 1, m.options.size() - 1);
      }
      return stay();
    case ModalKey::Tab:
      m.focus = m.focus == WorkflowFocus::Graph     ? WorkflowFocus::Actions
                : m.focus == WorkflowFocus::Actions ? WorkflowFocus::Note
                                                    : WorkflowFocus::Graph;
      // Kept in step with the focus, because `text_entry_active` reads this flag too.
      m.typing_feedback = m.focus == WorkflowFocus::Note;
      return stay();
    case ModalKey::Space:
    case ModalKey::Char:
    case ModalKey::Backspace:
      if (m.focus == WorkflowFocus::Note) edit_text(m.feedback, k);
      return stay();
    case ModalKey::Confirm: {
      // In the graph Enter opens an editable node and does not answer. From the actions or the
      // note it answers with the selected option.
      if (m.focus == WorkflowFocus::Graph) {
        if (m.focused_node < m.nodes.size() && m.nodes[m.focused_node].editable) {
          m.edit_buffer = m.nodes[m.focused_node].detail.value_or("");
          m.editing_node = true;
        }
        return stay();
      }
      const bool revise = m.selected < m.options.size() && m.options[m.selected].asks_for_revision;
      const bool any_edited = std::any_of(m.nodes.begin(), m.nodes.end(),
                                          [](const workflow_graph::WorkflowGraphNode& n) { return n.modified; });
      // Both conditions are needed: rejecting without edited nodes goes through `confirm` as a
      // plain rejection with the note.
      if (revise && any_edited) {
        // The change request replaces the note: it is the whole answer.
        ModalOutcome o;
        o.kind = Kind::WorkflowRevision;
        o.option_id = m.options[m.selected].id;
        o.feedback = workflow_graph::workflow_revision_prompt(m.nodes);
        return o;
      }
      return confirm(m);
    }
    case ModalKey::Cancel:
      return cancel();
    default:
      return stay();
  }
}

std::optional<TranscriptScroll> scroll_key(const term::KeyEvent& key, bool text_entry) {
  // Plain j and k scroll only while no text is being typed; otherwise they must reach the text as
  // letters.
  if (!text_entry && key.code == KeyCode::Char && key.modifiers == mods::kNone) {
    if (key.ch == U'j') return TranscriptScroll::LineDown;
    if (key.ch == U'k') return TranscriptScroll::LineUp;
  }
  switch (key.code) {
    case KeyCode::PageUp:
      return TranscriptScroll::PageUp;
    case KeyCode::PageDown:
      return TranscriptScroll::PageDown;
    case KeyCode::Home:
      // Without Ctrl, Home and End do not scroll and go on to the modal's own key handling.
      if (key.has(mods::kControl)) return TranscriptScroll::Top;
      break;
    case KeyCode::End:
      if (key.has(mods::kControl)) return TranscriptScroll::Bottom;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool PermissionModal::text_entry_active() const {
  if (typing_feedback || editing_node) return true;
  if (kind == ModalKind::WorkflowReview && focus == WorkflowFocus::Note) return true;
  if (kind == ModalKind::Questions && current_question < questions.size()) {
    const QuestionProgress& q = questions[current_question];
    // True on the free-text row: with 2 options, "j" scrolls on row 1 but is typed on row 2. A
    // question without options is all text entry.
    return q.chosen >= q.question.options.size();
  }
  return false;
}

std::optional<ModalKeyPress> modal_key(const term::KeyEvent& key) {
  // Releases yield no key, so one press does not act twice.
  if (key.kind == term::KeyKind::Release) return std::nullopt;
  const bool ctrl = key.has(mods::kControl);
  switch (key.code) {
    case KeyCode::Backspace:
      return ModalKeyPress{ModalKey::Backspace, 0};
    case KeyCode::Enter:
      // With Ctrl and Shift both held, Ctrl wins.
      if (ctrl) return ModalKeyPress{ModalKey::CtrlEnter, 0};
      if (key.has(mods::kShift)) return ModalKeyPress{ModalKey::ShiftEnter, 0};
      return ModalKeyPress{ModalKey::Confirm, 0};
    case KeyCode::Left:
    case KeyCode::Up:
    case KeyCode::BackTab:
      return ModalKeyPress{ModalKey::Prev, 0};
    case KeyCode::Right:
    case KeyCode::Down:
      return ModalKeyPress{ModalKey::Next, 0};
    case KeyCode::Tab:
      return ModalKeyPress{ModalKey::Tab, 0};
    case KeyCode::Esc:
      return ModalKeyPress{ModalKey::Cancel, 0};
    case KeyCode::Char: {
      // Must come before the modifier check below, which would turn Ctrl+C into `None`.
      if (ctrl && key.ch == U'c') return ModalKeyPress{ModalKey::Cancel, 0};
      // A space is a space whatever is held with it: a note is not cut short by a stray modifier.
      if (key.ch == U' ') return ModalKeyPress{ModalKey::Space, 0};
      // Shift is allowed because capitals may carry it. Other modifiers give `None`, so a shortcut
      // does not leave its letter in a note.
      const bool plain = (key.modifiers & ~mods::kShift) == 0;
      if (!plain) return ModalKeyPress{ModalKey::None, 0};
      return ModalKeyPress{ModalKey::Char, key.ch};
    }
    default:
      return ModalKeyPress{ModalKey::None, 0};
  }
}

ModalOutcome handle_modal_key(PermissionModal& modal, const term::KeyEvent& key) {
  if (key.kind != term::KeyKind::Release) {
    // Comes ahead of the modal's handlers, so Page Up scrolls the transcript even in the middle of
    // a note or node edit and leaves the typed text alone.
    if (auto scroll = scroll_key(key, modal.text_entry_active())) {
      ModalOutcome o;
      o.kind = Kind::Scroll;
      o.scroll = *scroll;
      return o;
    }
    // Must precede `modal_key`, which maps BackTab to `Prev` and Tab with Shift to a plain `Tab`.
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && key.has(mods::kShift))) {
      ModalOutcome o;
      o.kind = Kind::CyclePermissionMode;
      return o;
    }
  }
  const auto k = modal_key(key);
  if (!k) return stay();
  switch (modal.kind) {
    case ModalKind::WorkflowReview:
      // A review without a graph has no node to focus: its keys are an option list's.
      if (modal.nodes.empty()) return generic(modal, *k);
      return workflow(modal, *k);
    case ModalKind::Questions:
      return questions(modal, *k);
    case ModalKind::Options:
    case ModalKind::PlanModeEntry:
    case ModalKind::PlanReview:
      return generic(modal, *k);
  }
  return stay();
}

PermissionModal question_modal(const std::optional<json::Value>& tool_input, std::string tool_name,
                               std::string call_id) {
  // Stays empty when the input is absent, is no object or has no "questions"; the form then asks 0
  // questions and `questions` treats it as an option list.
  std::vector<ModalQuestion> read;
  if (tool_input && tool_input->is_object()) {
    if (const auto it = tool_input->find("questions"); it != tool_input->end()) read = read_questions(*it);
  }
  PermissionModal m;
  m.kind = ModalKind::Questions;
  m.title = "Answer questions";
  m.tool_name = std::move(tool_name);
  m.call_id = std::move(call_id);
  m.message = "Verado is asking " + std::to_string(read.size()) + " question(s) for your input.";
  // Each question opens with its first row highlighted, nothing chosen and no text.
  for (auto& q : read) m.questions.push_back(QuestionProgress{std::move(q), 0, {}, {}});
  return m;
}

}  // namespace tavik::tui::input
