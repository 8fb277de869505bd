/*
 * Turns key presses, clicks and pastes into changes of an AgentView and an Action that tells the
 * caller what to carry out. handle_key is the entry for keys: the subagent browser gets them
 * first, and then they act on the rows while the dispatch line is blank and holds no images, or go
 * to input_key as text editing. Enter passes through submit, which reads the line according to the
 * input mode. Removals and leaving by Ctrl+C take two presses, remembered in the view as
 * deadlines. The cursor and the selection are kept in step by calling sync_selection after the
 * cursor or the filter changes.
 */
#include "tui/agent_view/view_keys.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/text.hpp"
#include "promptinput/paste_flow.hpp"
#include "tui/agent_view/row_filter.hpp"
#include "tui/agent_view/subagent_browser.hpp"

namespace tavik::tui::agent_view {
namespace {

using K = Action::Kind;
using term::KeyCode;
namespace mods = term::mods;

// Shift is ignored because capitals and many symbols arrive with it; Ctrl, Alt or another modifier
// means the key isn't text.
bool plain(const term::KeyEvent& key) { return (key.modifiers & ~mods::kShift) == 0; }
// `c` must be a lower-case ASCII letter: c - 32 is then its capital, as with U'x' (120) and U'X'
// (88), so either case matches. Only Ctrl is required, so other modifiers may be held as well.
bool ctrl_char(const term::KeyEvent& key, char32_t c) {
  return key.code == KeyCode::Char && (key.modifiers & mods::kControl) != 0 && (key.ch == c || key.ch == c - 32);
}

// A null row, as when the cursor is on a header, counts as not in-process. A false result
// therefore doesn't prove that there is a row.
bool in_process(const AgentRow* row) { return row != nullptr && row->kind == RowKind::InProcess; }

// What a key meant for background jobs says on an in-process agent's row.
Action jobs_only(AgentView& view, std::string_view what) {
  view.status_message = std::string(what) + " is only implemented for job-backed rows";
  return Action::none();
}

// Returns to an empty dispatch line and drops the target and images too. Callers that still need
// the text, mode, target or images must copy them first. Image numbers can start again at 1
// because no marker is left that could refer to an older image.
void reset_line(AgentView& view) {
  view.input_mode = InputMode::Dispatch;
  view.input_target.clear();
  view.input.clear();
  view.input_cursor = 0;
  view.input_images.clear();
  view.next_image_number = 1;
  view.input_focused = true;
  forget_subagent(view);
}

// Empties the text and its pasted images, keeping the mode.
void clear_text(AgentView& view) {
  view.input.clear();
  view.input_cursor = 0;
  view.input_images.clear();
  view.next_image_number = 1;
  forget_subagent(view);
}

// The pasted images the prompt still names by their markers; all of them when the line holds
// no text at all.
// A marker is read for its number, so "[Image #01]" names image 1; a number past 32 bits names none.
std::vector<protocol::StoredPastedContent> images_named_by(const AgentView& view, std::string_view text) {
  // With no text there are no markers to go by, so the images alone make up the prompt.
  if (text.empty()) return view.input_images;
  constexpr std::string_view kOpen = "[Image #";
  std::vector<std::uint32_t> numbers;
  // The search resumes one byte after the last opening, not after the parsed number, so a broken
  // marker such as "[Image #[Image #2]" still yields image 2.
  for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    std::size_t end = at + kOpen.size();
    std::uint64_t number = 0;
    bool fits = true;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(text[end] - '0');
      // Once too large, a number stays rejected however many digits follow. Resetting it to the
      // 32-bit maximum bounds the next step at ten times that plus 9, which fits easily in 64
      // bits.
      if (number > std::numeric_limits<std::uint32_t>::max()) {
        fits = false;
        number = std::numeric_limits<std::uint32_t>::max();  // keeps the sum from overflowing
      }
      ++end;
    }
    // Skips an opening without digits, one not closed by "]" straight after the digits, and one
    // whose number is too large. Such text stays in the prompt as ordinary words.
    if (end == at + kOpen.size() || end >= text.size() || text[end] != ']' || !fits) continue;
    numbers.push_back(static_cast<std::uint32_t>(number));
  }
  std::vector<protocol::StoredPastedContent> named;
  // Walks the images and not the numbers, so the result keeps the order of pasting and holds an
  // image once even if its marker occurs twice. A number with no image behind it is ignored.
  for (const auto& image : view.input_images) {
    if (std::find(numbers.begin(), numbers.end(), image.id) != numbers.end()) named.push_back(image);
  }
  return named;
}

std::size_t previous_boundary(const std::string& s, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t p = pos - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return p;
}

// Moves past one whole character by its decoded length, and stays at the end once there, so
// decode_at isn't asked to read beyond the string.
std::size_t next_boundary(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  return pos + text::decode_at(s, pos).length;
}

// Brings the cursor back to a valid insertion point: no further than the end, and not inside a
// UTF-8 character. std::string::insert throws when the position is beyond the end, and an
// insertion between a character's bytes would break it.
void clamp_cursor(AgentView& view) {
  if (view.input_cursor > view.input.size()) view.input_cursor = view.input.size();
  while (view.input_cursor > 0 && view.input_cursor < view.input.size() &&
         (static_cast<unsigned char>(view.input[view.input_cursor]) & 0xC0) == 0x80)
    --view.input_cursor;
}

// In filter mode the filter follows what is typed.
Action follow_filter(AgentView& view) {
  if (view.input_mode != InputMode::Filter) return Action::none();
  // The filter is the trimmed text, while the line keeps its spaces so that typing a second word
  // works. The selection is synced before the caller is asked to reload the rows.
  view.filter = std::string(text::trim(view.input));
  sync_selection(view);
  return Action::of(K::ReloadRows);
}

// The first press arms a removal for this id; a second one for the same id, up to and including
// the deadline, returns the action. Another id or a late press arms it afresh. For example,
// pressing on job A and then on job B removes neither and leaves B armed.
Action confirm_remove(AgentView& view, const std::string& id, Clock::time_point now) {
  // `pending_remove` is shared with stop_or_remove_job, so Backspace, Delete and Ctrl+X can each
  // confirm what another of them armed.
  if (view.pending_remove && view.pending_remove->first == id && now <= view.pending_remove->second) {
    view.pending_remove.reset();
    return Action::of(K::RemoveJob, id);
  }
  view.pending_remove = {id, now + kConfirmWindow};
  // The "2s" here and in the other confirmation messages is plain text, not derived from
  // kConfirmWindow, so a change to the window has to be made in the messages too.
  view.status_message = "press remove again within 2s to remove " + id;
  return Action::none();
}

Action remove_selected_job(AgentView& view, Clock::time_point now) {
  const AgentRow* row = selected_data_row(view);
  if (row == nullptr) return Action::none();
  if (in_process(row)) return jobs_only(view, "remove");
  return confirm_remove(view, row->id, now);
}

// A job that still runs is stopped by the first Ctrl+X and removed by a second within the window;
// a finished one only arms the window.
Action stop_or_remove_job(AgentView& view, const AgentRow& row, Clock::time_point now) {
  if (row.kind == RowKind::InProcess) return jobs_only(view, "stop");
  if (row.group == RowGroup::Completed || row.group == RowGroup::Failed || row.group == RowGroup::Stopped)
    return confirm_remove(view, row.id, now);
  // Tested before arming, so the second press asks for removal even if the job's group hasn't yet
  // changed from running to stopped.
  if (view.pending_remove && view.pending_remove->first == row.id && now <= view.pending_remove->second) {
    view.pending_remove.reset();
    return Action::of(K::RemoveJob, row.id);
  }
  view.pending_remove = {row.id, now + kConfirmWindow};
  view.status_message = "press Ctrl+X again within 2s to remove " + row.id;
  return Action::of(K::StopJob, row.id);
}

// Two-press removal of a group's jobs. The ids are gathered anew from `view.rows` on each press,
// so the confirming press acts on the jobs present at that moment, which may differ from the
// number the first message gave. Rows count by their group key whether or not they are drawn;
// in-process agents are left out.
Action confirm_remove_group(AgentView& view, const GroupKey& key, Clock::time_point now) {
  std::vector<std::string> ids;
  for (const AgentRow& row : view.rows) {
    if (row.kind == RowKind::JobBacked && row_key(view, row) == key) ids.push_back(row.id);
  }
  const std::string label = group_label(key);
  // Checked before arming, so a group without jobs can't leave a confirmation pending.
  if (ids.empty()) {
    view.status_message = "no job-backed rows in " + label;
    return Action::none();
  }
  // The group has its own pending pair, compared by key, so confirming a single job and confirming
  // a group don't mix.
  if (view.pending_group_remove && view.pending_group_remove->first == key && now <= view.pending_group_remove->second) {
    view.pending_group_remove.reset();
    Action a = Action::of(K::RemoveGroupJobs, {}, label);
    a.job_ids = std::move(ids);
    return a;
  }
  view.pending_group_remove = {key, now + kConfirmWindow};
  view.status_message =
      "press Ctrl+X again within 2s to remove " + std::to_string(ids.size()) + " job(s) in " + label;
  return Action::none();
}

// Answers the question on a row that waits for input. Digits count from 1 and the index from 0, so
// "3" gives option 2. "0" is refused here, since subtracting U'1' from it would wrap to a huge
// index.
Action answer_choice(AgentView& view, char32_t digit) {
  const AgentRow* row = selected_data_row(view);
  if (row == nullptr || row->group != RowGroup::NeedsInput || digit < U'1' || digit > U'9') return Action::none();
  Action a = Action::of(in_process(row) ? K::AnswerAgentOption : K::AnswerJobPermission, row->id);
  a.option_index = static_cast<std::size_t>(digit - U'1');
  return a;
}

// Turns the result of opening the selected row into an action: a job to attach to goes first, then
// an agent to open. With neither there is nothing for the caller to do, and any effect is already
// in the view.
Action activate(AgentView& view) {
  ActivateResult r = activate_selected_row(view);
  if (r.attach_job) return Action::of(K::AttachJob, std::move(*r.attach_job));
  if (r.open_agent) return Action::of(K::OpenAgent, std::move(*r.open_agent));
  return Action::none();
}

// Alt+n opens the n-th row of the cursor's group.
Action group_jump(AgentView& view, std::size_t n) {
  // The cursor may be on a group's header, on its "more" line or on an item; each leads to the
  // same kind of key. The item index is checked against the rows before it is used.
  const auto line = selected_row(view);
  if (!line) return Action::none();
  GroupKey key;
  if (const auto* h = std::get_if<HeaderLine>(&*line)) {
    key = h->key;
  } else if (const auto* m = std::get_if<MoreLine>(&*line)) {
    key = m->key;
  } else {
    const auto index = std::get<ItemLine>(*line).index;
    if (index >= view.rows.size()) return Action::none();
    key = row_key(view, view.rows[index]);
  }
  std::vector<std::size_t> members = rows_in_group(view, key);
  // In a truncated group only the first five members can be reached. With eight members Alt+6
  // reports that there is no row 6; once the group is expanded, the same key goes to the sixth.
  if (group_is_truncated(view, key) && members.size() > 5) members.resize(5);
  if (n == 0 || n > members.size()) {
    view.status_message = "no row " + std::to_string(n) + " in " + group_label(key);
    return Action::none();
  }
  view.cursor = visible_index_of_row(view, members[n - 1]).value_or(0);
  sync_selection(view);
  return activate(view);
}

// Looks for a row that already stands for a pull request named in the text, and selects it in
// place of starting a new prompt. References are tried in the order found and rows in list order,
// so the first match wins. False means that the view is untouched.
bool select_existing_pr_row(AgentView& view, const std::string& text) {
  for (const std::string& ref : pull_request_refs(text)) {
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
      const AgentRow& row = view.rows[i];
      if (row.kind != RowKind::JobBacked) continue;
      // Compares whole references taken from the text instead of searching for a substring, so a
      // reference 12 doesn't match a row that names 123.
      auto names = [&](const std::string& t) {
        const auto refs = pull_request_refs(t);
        return std::find(refs.begin(), refs.end(), ref) != refs.end();
      };
      bool match = names(row.name) || names(row.status_line);
      for (const auto& line : row.detail_lines) match = match || names(line);
      if (!match) continue;
      const GroupKey key = row_key(view, row);
      // The group is uncollapsed, and expanded if truncated, before the cursor is placed:
      // visible_index_of_row can find only a row that has a visible line.
      std::erase(view.collapsed_groups, key);
      if (group_is_truncated(view, key)) view.expanded_groups.push_back(key);
      view.selected = i;
      view.cursor = visible_index_of_row(view, i).value_or(0);
      sync_selection(view);
      view.status_message = "selected existing PR #" + ref + ": " + row.name;
      view.peek_open = true;
      return true;
    }
  }
  return false;
}

// Carries out Enter for the current mode. `text` is a trimmed copy, so it outlives the reset_line
// calls below, which empty the input.
Action submit(AgentView& view, bool shift) {
  const std::string text(text::trim(view.input));
  switch (view.input_mode) {
    case InputMode::Filter:
      apply_filter(view, text);
      return Action::of(K::ReloadRows);
    case InputMode::Dispatch: {
      if (text.empty() && view.input_images.empty()) return activate(view);
      // A line that still names a pasted image is a prompt; one whose markers were all deleted is
      // read like any other line, so "#12" selects that pull request's row.
      std::vector<protocol::StoredPastedContent> images = images_named_by(view, text);
      // The order decides the meaning: an existing pull request row first, then a filter query,
      // and a new prompt only if neither fits. Images rule out the first two, because selecting a
      // row or filtering would have no use for them.
      if (images.empty() && select_existing_pr_row(view, text)) {
        reset_line(view);
        return Action::none();
      }
      if (images.empty() && is_filter_query(text)) {
        apply_filter(view, text);
        return Action::of(K::ReloadRows);
      }
      // The line is emptied before the action is built; this works because `text` and `images` are
      // local copies. Shift chooses the action that also attaches to the new job.
      reset_line(view);
      if (images.empty()) return Action::of(shift ? K::DispatchAndAttach : K::DispatchPrompt, {}, text);
      Action a = Action::of(shift ? K::DispatchAndAttachWithImages : K::DispatchPromptWithImages, {}, text);
      a.images = std::move(images);
      return a;
    }
    case InputMode::ReplyJob:
    case InputMode::ReplyAgent:
    case InputMode::Rename: {
      // Mode and target have to be copied here, since reset_line puts the mode back to Dispatch
      // and clears the target.
      const InputMode mode = view.input_mode;
      const std::string target = view.input_target;
      reset_line(view);
      // An empty reply or name sends nothing, yet the mode has already ended. The message comes
      // after the reset.
      if (text.empty()) {
        view.status_message = "input was empty";
        return Action::none();
      }
      if (mode == InputMode::Rename) return Action::of(K::RenameJob, target, text);
      // substr(1) is valid because the empty text has returned above. "! ls -la" gives the command
      // "ls -la"; a lone "!" leaves no command and is sent as an ordinary reply.
      const std::string command(text::trim(std::string_view(text).substr(1)));
      const bool bash = text.starts_with("!") && !command.empty();
      if (mode == InputMode::ReplyAgent)
        return bash ? Action::of(K::RunBashInAgent, target, command) : Action::of(K::ReplyToAgent, target, text);
      return bash ? Action::of(K::RunBashInJob, target, command) : Action::of(K::ReplyToJob, target, text);
    }
  }
  return Action::none();
}

std::string suggested_reply(const AgentRow& row) {
  for (auto it = row.detail_lines.rbegin(); it != row.detail_lines.rend(); ++it) {
    const std::string_view line = text::trim_end(*it);
    if (!line.ends_with('?')) continue;
    std::string_view rest = text::trim_start(line);
    if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = text::trim(rest.substr(colon + 1));
    if (rest.empty()) break;
    return "yes \u2014 " + std::string(rest);
  }
  switch (row.group) {
    case RowGroup::Pinned:
    case RowGroup::Idle: return "continue";
    case RowGroup::ReadyForReview: return "ship it";
    case RowGroup::NeedsInput: return "yes, please proceed";
    case RowGroup::Working: return "status update?";
    case RowGroup::Completed: return "follow up: ";
    case RowGroup::Failed: return "retry with: ";
    case RowGroup::Stopped: return "resume: ";
  }
  return "continue";
}

// Edits the line, for text in any mode and for keys that the row handling in handle_key passes on.
// The cursor is clamped first because the branches below use it as a byte position in the string.
Action input_key(AgentView& view, const term::KeyEvent& key, Clock::time_point now) {
  clamp_cursor(view);
  // Control keys are handled before the switch, where the plain() test would discard them as
  // characters that aren't text.
  if (ctrl_char(key, U'c')) return handle_ctrl_c(view, now);
  if (ctrl_char(key, U'g')) return Action::of(K::OpenExternalEditor, {}, view.input);
  switch (key.code) {
    case KeyCode::Char:
      if (!plain(key)) return Action::none();
      {
        // The key carries one code point but the line is UTF-8, so the cursor moves by the bytes
        // written: two for an accented letter such as U+00E9, not one.
        std::string bytes;
        text::append_utf8(bytes, key.ch);
        view.input.insert(view.input_cursor, bytes);
        view.input_cursor += bytes.size();
        view.input_focused = true;
      }
      forget_subagent(view);
      return follow_filter(view);
    case KeyCode::Backspace: {
      if (view.input_cursor == 0) return Action::none();
      // Removes a whole character and not one byte, so the line stays valid UTF-8.
      const std::size_t from = previous_boundary(view.input, view.input_cursor);
      view.input.erase(from, view.input_cursor - from);
      view.input_cursor = from;
      forget_subagent(view);
      return follow_filter(view);
    }
    case KeyCode::Left:
      view.input_cursor = previous_boundary(view.input, view.input_cursor);
      return Action::none();
    case KeyCode::Right:
      view.input_cursor = next_boundary(view.input, view.input_cursor);
      return Action::none();
    case KeyCode::Tab:
      if (view.input_mode == InputMode::Dispatch) {
        open_subagent_browser(view);
      } else if (view.input_mode == InputMode::Filter) {
        view.status_message = "Tab is not supported in filter mode";
      } else if (view.input_mode == InputMode::Rename) {
        view.status_message = "Tab is not supported in rename mode";
      } else if (view.input_mode == InputMode::ReplyJob || view.input_mode == InputMode::ReplyAgent) {
        // Ids are compared together with the row kind, so an agent and a job that share an id
        // aren't confused. The row can also have gone since the reply began, hence the test for no
        // match.
        const RowKind kind = view.input_mode == InputMode::ReplyJob ? RowKind::JobBacked : RowKind::InProcess;
        const auto it = std::find_if(view.rows.begin(), view.rows.end(), [&](const AgentRow& r) {
          return r.kind == kind && r.id == view.input_target;
        });
        if (it == view.rows.end()) {
          view.status_message = "no row matches the active reply target";
        } else {
          // Replaces whatever was typed so far and sends nothing; the user can still edit it
          // before Enter.
          view.input = suggested_reply(*it);
          view.input_cursor = view.input.size();
          view.status_message = "filled suggested reply: " + view.input + " (edit and press Enter)";
        }
      }
      return Action::none();
    case KeyCode::Enter:
      return submit(view, key.has(mods::kShift));
    case KeyCode::Esc:
      // Esc undoes one layer per press: first another input mode, then text and images, then the
      // peek panel, and only with none of these left does it close the view. Leaving a mode also
      // drops its text.
      if (view.input_mode != InputMode::Dispatch) {
        reset_line(view);
        view.status_message = "reply/rename cancelled";
      } else if (!view.input.empty() || !view.input_images.empty()) {
        clear_text(view);
        view.status_message = "input cleared";
      } else if (view.peek_open) {
        view.peek_open = false;
        view.status_message = "peek panel hidden";
      } else {
        return Action::of(K::CloseView);
      }
      return Action::none();
    default:
      return Action::none();
  }
}

}  // namespace

// A click selects and opens in one step. The cursor must be set and synced first, as activate
// works on the selected row. A click outside the visible rows changes nothing.
Action click_row(AgentView& view, std::uint16_t column, std::uint16_t row) {
  const auto hit = visible_row_at(view, column, row);
  if (!hit) return Action::none();
  view.cursor = *hit;
  sync_selection(view);
  return activate(view);
}

// Ctrl+C steps out gradually. In a reply with text, the first press empties the line, the second
// leaves the mode, the third arms the exit and a fourth within the window closes the view. The
// first test takes the line untrimmed, so even blanks count as text to clear.
Action handle_ctrl_c(AgentView& view, Clock::time_point now) {
  if (!view.input.empty() || !view.input_images.empty()) {
    clear_text(view);
    // clear_text keeps the mode, so the user stays in the filter line. The filter has to be
    // emptied separately and the rows reloaded, or the list would remain narrowed by text that is
    // no longer there.
    if (view.input_mode == InputMode::Filter) {
      view.filter.clear();
      sync_selection(view);
      view.status_message = "filter cleared";
      return Action::of(K::ReloadRows);
    }
    view.status_message = "input cleared";
    // Clearing text or leaving a mode cancels an exit armed earlier, so that press can't count as
    // the first of two.
    view.ctrl_c_deadline.reset();
    return Action::none();
  }
  if (view.input_mode != InputMode::Dispatch) {
    reset_line(view);
    view.status_message = "input mode cancelled";
    view.ctrl_c_deadline.reset();
    return Action::none();
  }
  if (view.ctrl_c_deadline && now <= *view.ctrl_c_deadline) {
    view.ctrl_c_deadline.reset();
    return Action::of(K::CloseView);
  }
  view.ctrl_c_deadline = now + kConfirmWindow;
  view.status_message = "press Ctrl+C again within 2s to exit Agent View";
  return Action::none();
}

// Inserts text in one piece, so line breaks in it don't act as Enter. In filter mode the filter
// and the selection follow at once, as they do for typed characters.
void insert_text_at_cursor(AgentView& view, std::string_view text) {
  clamp_cursor(view);
  view.input.insert(view.input_cursor, text);
  view.input_cursor += text.size();
  view.input_focused = true;
  forget_subagent(view);
  if (view.input_mode == InputMode::Filter) {
    view.filter = std::string(text::trim(view.input));
    sync_selection(view);
  }
}

// Adds an image and its marker together. Both use the same number, which images_named_by relies on
// at submit: deleting the marker from the text leaves the image out of the prompt, unless no text
// remains at all.
void insert_paste_into_dispatch_input(AgentView& view, protocol::StoredPastedContent image) {
  clamp_cursor(view);
  // Rebuilds the record from its own moved-out fields under the next free number; missing content
  // becomes an empty string.
  image = promptinput::image_paste_record(std::move(image.content).value_or(std::string()), std::move(image.media_type),
                                          std::move(image.filename), view.next_image_number);
  const std::string marker = promptinput::image_chip_label(image.id);
  view.input.insert(view.input_cursor, marker);
  view.input_cursor += marker.size();
  view.input_focused = true;
  view.input_images.push_back(std::move(image));
  // Stops at the 32-bit maximum instead of wrapping to 0.
  if (view.next_image_number < std::numeric_limits<std::uint32_t>::max()) ++view.next_image_number;
  forget_subagent(view);
  // Only dispatch prompts carry images, so a paste during a reply, rename or filter turns the line
  // into a dispatch prompt. The text typed so far is kept, but its target is dropped.
  if (view.input_mode != InputMode::Dispatch) {
    view.input_mode = InputMode::Dispatch;
    view.input_target.clear();
    view.status_message = "pasted image into new dispatch input";
  } else {
    view.status_message = "pasted image into dispatch input";
  }
}

// The text as the editor left it, its last line feed too: the input box grows to hold its rows,
// the empty one after that line feed with the cursor on it included, and every use of the line
// trims its ends.
void take_edited_input(AgentView& view, std::string text) {
  // Pasted images are left alone here; if the editor removed a marker, submit drops that image. In
  // filter mode the new text isn't applied until Enter, unlike typing.
  view.input = std::move(text);
  view.input_cursor = view.input.size();
  forget_subagent(view);
  switch (view.input_mode) {
    case InputMode::Dispatch: view.status_message = "edited dispatch input; Enter to submit"; break;
    case InputMode::Filter: view.status_message = "edited filter input; Enter to apply"; break;
    case InputMode::Rename: view.status_message = "edited rename input; Enter to submit"; break;
    case InputMode::ReplyJob:
    case InputMode::ReplyAgent: view.status_message = "edited reply input; Enter to submit"; break;
  }
}

// Entry for key events. Releases are ignored, or each key would act twice on terminals that report
// them. An open subagent browser can use up a key before the rows or the line see it.
Action handle_key(AgentView& view, const term::KeyEvent& key, Clock::time_point now) {
  if (!key.is_press_or_repeat()) return Action::none();
  if (subagent_browser_key(view, key)) return Action::none();
  const bool rows =
      view.input_mode == InputMode::Dispatch && text::trim(view.input).empty() && view.input_images.empty();
  // From the first visible character on, keys edit the line: "R" respawns a job on a blank line
  // but is an ordinary letter after "fix ".
  if (!rows) return input_key(view, key, now);
  // Null when the selected line has no agent behind it, such as a group header, so the branches
  // below test it before use.
  const AgentRow* row = selected_data_row(view);
  const bool shift = key.has(mods::kShift);
  switch (key.code) {
    case KeyCode::Up:
    case KeyCode::Down:
      if (shift) {
        if (row == nullptr) return Action::none();
        if (in_process(row)) return jobs_only(view, "reorder");
        return Action::of(key.code == KeyCode::Up ? K::MoveJobUp : K::MoveJobDown, row->id);
      }
      key.code == KeyCode::Up ? select_previous_row(view) : select_next_row(view);
      return Action::none();
    case KeyCode::Enter:
      return activate(view);
    case KeyCode::Right:
      return Action::of(K::ReturnToSession);
    case KeyCode::Backspace:
      // With a filter set, Backspace shortens it by one character and removes no job; it reaches
      // the removal only once the filter is empty. Delete goes to the removal directly.
      if (!view.filter.empty()) {
        view.filter.erase(previous_boundary(view.filter, view.filter.size()));
        sync_selection(view);
        return Action::of(K::ReloadRows);
      }
      return remove_selected_job(view, now);
    case KeyCode::Delete:
      return remove_selected_job(view, now);
    default:
      break;
  }
  // Esc, Tab and other keys without a meaning for the rows get their usual handling, which
  // includes closing the peek panel or the view.
  if (key.code != KeyCode::Char) return input_key(view, key, now);
  const char32_t c = key.ch;
  const bool ctrl = (key.modifiers & mods::kControl) != 0;
  const bool alt = (key.modifiers & mods::kAlt) != 0;
  // Space, "/" and "?" do their job with any modifiers held: Alt+Space or Ctrl+/ is the same key
  // to a user who keeps a modifier down while moving through the rows.
  if (c == U' ') {
    view.peek_open = !view.peek_open;
    view.status_message = view.peek_open ? "peek panel shown" : "peek panel hidden";
    // The selection is synced before the row is read again, so the warm-up goes to the row
    // selected now and not to `row` from the top of the function.
    sync_selection(view);
    // A job nothing runs has only its files to show; a worker opening its session fills the
    // peek with its progress and takes a reply at once. A stopped job stays stopped.
    const AgentRow* shown = selected_data_row(view);
    if (view.peek_open && shown != nullptr && shown->kind == RowKind::JobBacked &&
        shown->activity == RowActivity::Inactive && shown->group != RowGroup::Stopped) {
      return Action::of(K::WarmPeek, shown->id);
    }
    return Action::none();
  }
  if (c == U'/') {
    // A new filter starts empty, and the rows are reloaded at once so that the list is no longer
    // narrowed by the old one.
    view.filter.clear();
    begin_filter_input(view);
    return Action::of(K::ReloadRows);
  }
  if (c == U'?') {
    view.status_message = std::string(kHelpLine);
    return Action::none();
  }
  // "R" respawns with any modifier but Ctrl: Ctrl+R, whichever case it arrives in, renames.
  if (c == U'R' && !ctrl) {
    if (row == nullptr) return Action::none();
    if (in_process(row)) return jobs_only(view, "respawn");
    return Action::of(K::RespawnJob, row->id);
  }
  // Any in-process row takes reply mode: an idle teammate still reads its messages, and a send
  // to one that has ended is refused with its reason when the reply is submitted.
  if (c == U'r' && key.modifiers == mods::kNone && view.peek_open && in_process(row)) {
    view.input_mode = InputMode::ReplyAgent;
    view.input_target = row->id;
    view.status_message = "reply to selected in-process agent (`/interrupt <text>` to redirect)";
    return Action::none();
  }
  if (c == U'r' && key.modifiers == mods::kNone && view.peek_open) {
    if (row == nullptr) return Action::none();
    view.input_mode = InputMode::ReplyJob;
    view.input_target = row->id;
    view.status_message = "reply to selected background job (prefix `!` for Bash)";
    return Action::none();
  }
  // Must come after the plain "r" tests, which require that no modifier is held. The line starts
  // with the current name and the cursor at its end; the Rename mode sends the following keys to
  // input_key.
  if (ctrl_char(key, U'r')) {
    if (row == nullptr) return Action::none();
    if (in_process(row)) return jobs_only(view, "rename");
    view.input_mode = InputMode::Rename;
    view.input_target = row->id;
    view.input = row->name;
    view.input_cursor = view.input.size();
    view.status_message = "rename selected background job";
    return Action::none();
  }
  if (ctrl_char(key, U's')) {
    toggle_grouping(view);
    Action a = Action::of(K::SetGrouping);
    // Read after toggle_grouping, so the action carries the new setting and not the one before the
    // key.
    a.flag = view.group_by_directory;
    return a;
  }
  if (ctrl_char(key, U't')) {
    if (row == nullptr) return Action::none();
    if (in_process(row)) return jobs_only(view, "pin");
    return Action::of(K::TogglePin, row->id);
  }
  if (ctrl_char(key, U'x')) {
    const auto line = selected_row(view);
    if (!line) return Action::none();
    // On a header Ctrl+X concerns the whole group, so this test comes before the one for a missing
    // row, which would otherwise end the matter there.
    if (const auto* header = std::get_if<HeaderLine>(&*line)) return confirm_remove_group(view, header->key, now);
    if (row == nullptr) return Action::none();
    return stop_or_remove_job(view, *row, now);
  }
  if (ctrl_char(key, U'c')) return handle_ctrl_c(view, now);
  if (alt && !ctrl && c >= U'0' && c <= U'9') {
    // Alt+0 does nothing, as rows are counted from 1.
    if (c == U'0') return Action::none();
    return group_jump(view, static_cast<std::size_t>(c - U'0'));
  }
  // Digits answer only on a row that waits for input; on other rows they begin a prompt. A "0"
  // here is taken and ignored by answer_choice, so it isn't typed either.
  if (key.modifiers == mods::kNone && c >= U'0' && c <= U'9' && row != nullptr && row->group == RowGroup::NeedsInput)
    return answer_choice(view, c);
  // What is left is text: this first character makes the line non-blank, and the next key goes to
  // input_key straight away.
  return input_key(view, key, now);
}

}  // namespace tavik::tui::agent_view
