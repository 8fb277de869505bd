#pragma once
// The permission modal's state and its keys. While the engine waits for a decision the modal owns
// the keyboard: keys move the selection or edit a text, Enter answers with the selected option,
// Esc and Ctrl+C answer with nothing (a cancellation). The handler is pure: it changes the modal
// and says what the event loop must do (scroll the transcript behind the modal, cycle the
// permission mode, or send an answer with the side effects its option carries); the loop owns
// the request's reply, so a request leaves the modal only by being answered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "permissions/permission.hpp"
#include "platform/json/json.hpp"
#include "term/input_event.hpp"
#include "tui/input/modal_questions.hpp"
#include "tui/input/workflow_graph.hpp"

namespace tavik::tui::input {

enum class ModalKind : std::uint8_t {
  Options,         // a tool permission and the other plain option lists
  PlanModeEntry,   // "Enter plan mode?"
  PlanReview,      // the plan the model wants to carry out
  Questions,       // AskUserQuestion: one or more questions, each with options and a free text
  WorkflowReview,  // a workflow's graph, whose nodes the user may edit before answering
};

struct ModalOption {
  std::string id;
  std::string label;
  bool asks_for_revision = false;
  // What the answer does, which the option's colour tells.
  permissions::PermissionOptionKind kind = permissions::PermissionOptionKind::AllowOnce;

  friend bool operator==(const ModalOption&, const ModalOption&) = default;
};

struct QuestionProgress {
  ModalQuestion question;
  std::size_t chosen = 0;  // 0..n-1 an option, n the free text
  std::vector<std::size_t> chosen_options;
  std::string free_text;

  friend bool operator==(const QuestionProgress&, const QuestionProgress&) = default;
};

// Where the keys of a workflow review go: its graph, its options or the note typed with an answer.
enum class WorkflowFocus : std::uint8_t { Graph, Actions, Note };

struct PermissionModal {
  ModalKind kind = ModalKind::Options;
  std::string tool_name;
  std::string call_id;
  std::string title;
  std::optional<std::string> asking_agent;  // named after the title when an agent other than the session asks
  std::optional<std::string> message;
  // Drawn on its own line under the body, never scrolled away: where a file write really lands
  // when a symbolic link takes it elsewhere than the path the body names.
  std::optional<std::string> link_note;
  std::vector<ModalOption> options;
  std::size_t selected = 0;
  std::string feedback;
  bool typing_feedback = false;
  std::vector<QuestionProgress> questions;
  std::size_t current_question = 0;
  // A workflow review: its graph's nodes in the order shown, each node's detail as the modal
  // opened (an edit back to it is no edit), the focused node and the text of an edit under way.
  std::vector<workflow_graph::WorkflowGraphNode> nodes;
  std::vector<std::optional<std::string>> details_at_open;
  std::size_t focused_node = 0;
  std::string edit_buffer;
  bool editing_node = false;
  WorkflowFocus focus = WorkflowFocus::Graph;
  std::string plan_text;
  // A workflow's review as text (what it will run), shown whole above the options when it has no
  // graph.
  std::string review_text;
  // Rows of a body taller than the modal's room scrolled past (the first row shown).
  std::size_t body_scroll = 0;

  // A text of the modal takes the keys (so j and k type instead of scrolling).
  bool text_entry_active() const;
};

enum class ModalKey : std::uint8_t {
  None,
  Backspace,
  CtrlEnter,
  ShiftEnter,
  Confirm,
  Prev,
  Next,
  Tab,
  Space,
  Cancel,
  Char,
};

struct ModalKeyPress {
  ModalKey key = ModalKey::None;
  char32_t ch = 0;
};

// Releases give nothing.
std::optional<ModalKeyPress> modal_key(const term::KeyEvent& key);

enum class TranscriptScroll : std::uint8_t { LineUp, LineDown, PageUp, PageDown, Top, Bottom };

// Permission modes as the mode cell numbers them.
inline constexpr std::uint8_t kModeAcceptEdits = 0;
inline constexpr std::uint8_t kModeBypassPermissions = 1;
inline constexpr std::uint8_t kModeDefault = 2;
inline constexpr std::uint8_t kModePlan = 4;

enum class PlanContinuation : std::uint8_t { None, Ceo, Ultrawork };

struct QuestionAnswer {
  std::string question;
  std::vector<std::string> labels;  // the chosen options' labels
  std::optional<std::string> free_text;
  std::optional<std::string> preview;  // the chosen option's preview, single-select only
  bool multi_select = false;           // answered with every label; else with the first alone

  friend bool operator==(const QuestionAnswer&, const QuestionAnswer&) = default;
};

// What the event loop does after a key.
struct ModalOutcome {
  enum class Kind : std::uint8_t {
    Stay,                 // the modal changed (or not); redraw it
    Scroll,               // scroll the transcript behind the modal
    CyclePermissionMode,  // Shift+Tab
    Answer,               // send `option_id` / `feedback` and close the modal
    Cancel,               // send the empty answer and close the modal
    QuestionAnswers,      // send `answers` and close the modal
    WorkflowRevision,     // send `option_id` with the change request built from the edited nodes as `feedback`
  };
  Kind kind = Kind::Stay;
  TranscriptScroll scroll = TranscriptScroll::LineDown;
  std::optional<std::string> option_id;
  std::optional<std::string> feedback;  // trimmed, absent when empty
  // Side effects that go before the answer, in this order.
  bool persist_plan_draft = false;
  bool mark_plan_executing = false;
  std::optional<std::uint8_t> set_mode;
  PlanContinuation continuation = PlanContinuation::None;
  bool plan_rejected = false;       // the caller replaces the feedback by the rejection message
  bool persist_allow_rule = false;  // the engine stores the rule of the chosen "always" option
  std::vector<QuestionAnswer> answers;

  bool ends_request() const { return kind >= Kind::Answer; }
};

// j and k scroll the transcript unless a text of the modal takes them; Page Up, Page Down and
// Ctrl+Home / Ctrl+End always scroll it; Shift+Tab cycles the permission mode.
ModalOutcome handle_modal_key(PermissionModal& modal, const term::KeyEvent& key);

// Builds the modal of an AskUserQuestion call. An input that holds no question it can read still
// gives the questions modal, which then says it asks 0 questions and offers the call's options.
PermissionModal question_modal(const std::optional<json::Value>& tool_input, std::string tool_name,
                               std::string call_id);

}  // namespace tavik::tui::input
