#include "tui/runner/rewind.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "session/transcript_entry.hpp"
#include "session/transcript_file.hpp"
#include "tui/input/message_selector.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/whole_transcript.hpp"
#include "tui/screen/system_lines.hpp"

namespace tavik::tui::runner {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kTarget = "tavik::tui::runner::rewind";

// The position of rewind point `index` among the entries; the end when there are fewer points.
std::size_t boundary_of(const std::vector<protocol::Message>& entries, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!rewind_point(entries[i])) continue;
    if (seen++ == index) return i;
  }
  return entries.size();
}

// The id of a prompt row (the store's row for it has the same).
std::optional<std::string> uuid_of(const protocol::Message& message) {
  if (const auto* user = message.get_if<protocol::UserMessage>()) return user->uuid;
  return std::nullopt;
}

// A call that changed a file, as its output record tells; `at` is the position of the row that
// made the call.
struct FileChange {
  stdfs::path file;
  std::size_t at = 0;
  // What the file holds after the call, and before it (none: the call created it); absent when
  // the record does not say. A file that is gone although the call left content in it was taken
  // away after the call.
  std::optional<std::string> after;
  std::optional<std::optional<std::string>> before;
};

const std::string* string_at(const json::Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// What a call changed is read from the record the tool returned, whichever tool made it: the
// file-writing tools report the file's path ("filePath") and its whole text before and after the
// change there, in these camelCase keys. The call's input names the file "file_path" and holds
// only the fragment an edit replaced, so a reading of the input for these keys would find no
// change at all, and a rewind would restore nothing. A call that returned no such record (it
// failed, or was refused) changed nothing to go by.
void add_change(std::vector<FileChange>& out, const protocol::AssistantToolUseBlock& use, std::size_t at,
                const stdfs::path& working_dir) {
  if (!use.raw_output || !use.raw_output->is_object()) return;
  const json::Value& record = *use.raw_output;
  const std::string* path = string_at(record, "filePath");
  if (!path || path->empty()) return;  // names no file: nothing there to restore
  FileChange change{.file = stdfs::path(*path), .at = at};
  if (change.file.is_relative()) change.file = working_dir / change.file;
  auto original = record.find("originalFile");
  const std::string* type = string_at(record, "type");
  if (original != record.end() && original->is_string()) {
    change.before = std::optional<std::string>(original->get<std::string>());
  } else if (original != record.end() && original->is_null()) {
    change.before = std::optional<std::string>();
  } else if (type && *type == "create") {
    change.before = std::optional<std::string>();
  } else if (const std::string* old = string_at(record, "oldString")) {
    change.before = std::optional<std::string>(*old);
  }
  // A record that says neither what the file held nor that the call created it leaves the
  // earlier content unknown: taking that for a file that did not exist would delete the user's
  // file on a restore, so the file is left alone instead.
  if (const std::string* content = string_at(record, "content")) {
    change.after = *content;
  } else if (const std::string* replacement = string_at(record, "newString")) {
    change.after = *replacement;
  }
  out.push_back(std::move(change));
}

// Every call of the conversation that changed a file, in the order they were made, read in one
// pass over the calls themselves: a call shown, replayed or still unanswered carries the record
// of what it did, and its status is not consulted.
std::vector<FileChange> all_changes(const std::vector<protocol::Message>& entries, const stdfs::path& working_dir) {
  std::vector<FileChange> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* a = entries[i].get_if<protocol::AssistantMessage>();
    if (!a) continue;
    for (const auto& block : a->message.content)
      if (const auto* use = block.get_if<protocol::AssistantToolUseBlock>()) add_change(out, *use, i, working_dir);
  }
  return out;
}

// The lines of a file's content; an absent or empty file has none.
std::size_t lines_of(const std::optional<std::string>& text) {
  return text ? session::file_history::line_count(*text) : 0;
}

// What a code restore without the file history would do to each file: the changes undone one by
// one, newest first, from what the files hold now. A file comes back only while it holds what the
// newest call left in it, and then goes back step by step to what the earliest call after the
// prompt found there (a file that call created goes). Held against the earliest call's result
// instead, every file changed twice would be found "changed since" and never come back. A file
// where any step does not apply (its record does not say, or the file was changed by hand or by a
// call without a record between) is left alone, since undoing only some of its changes would
// leave a mix no one wrote. The dialog's counts and the restore both come from here, so what the
// dialog says is what the restore does.
// A file that is gone although the newest call left content in it was taken away by hand or by a
// shell command since: it stays gone and counts as skipped, as a file changed by hand does. Only
// a file whose newest call expected nothing goes back to what the oldest call's record had before
// it (written with its missing directories, or left absent when it did not exist then).
class RestorePlan {
 public:
  struct File {
    std::optional<std::string> current;   // what it holds now (none: it does not exist)
    std::optional<std::string> restored;  // what the restore leaves (none: the file goes)
    bool usable = true;
    bool gone = false;  // it did not exist when the plan started
    bool gone_by_hand = false;  // gone, although the newest call left content in it
  };

  // A file that cannot be read is left alone, and the error returned: the dialog's estimate
  // goes on without it, a restore stops.
  Status undo(const FileChange& change) {
    auto [found, first] = files_.try_emplace(change.file);
    File& file = found->second;
    if (first) {
      auto read = fs::read_file_if_exists(change.file);
      if (!read) {
        file.usable = false;
        return std::move(read).error();
      }
      file.current = std::move(*read);
      file.restored = file.current;
      file.gone = !file.current;
      // Changes come newest first: this is the newest call on the file.
      file.gone_by_hand = file.gone && change.after.has_value();
    }
    if (file.gone_by_hand) {
      file.usable = false;
      return ok_status();
    }
    if (file.gone) {
      // The oldest call's record is the last word.
      file.usable = change.before.has_value();
      if (change.before) file.restored = *change.before;
      return ok_status();
    }
    if (!file.usable) return ok_status();
    if (change.after && change.before && file.restored == change.after) {
      file.restored = *change.before;
      return ok_status();
    }
    file.usable = false;
    return ok_status();
  }

  const std::map<stdfs::path, File>& files() const { return files_; }

 private:
  std::map<stdfs::path, File> files_;
};

// The changes made at `boundary` or after it, newest first.
std::vector<FileChange> changes_from(const std::vector<protocol::Message>& entries, std::size_t boundary,
                                     const stdfs::path& working_dir) {
  std::vector<FileChange> all = all_changes(entries, working_dir);
  std::erase_if(all, [&](const FileChange& c) { return c.at < boundary; });
  std::reverse(all.begin(), all.end());
  std::stable_sort(all.begin(), all.end(), [](const FileChange& l, const FileChange& r) { return l.at > r.at; });
  return all;
}

// Undoes the changes in the files, newest first, as the plan says.
Result<CodeRestore> restore_from_conversation(const std::vector<FileChange>& newest_first) {
  RestorePlan plan;
  for (const FileChange& change : newest_first)
    if (Status st = plan.undo(change); !st) return st.error();
  CodeRestore result;
  for (const auto& [path, file] : plan.files()) {
    if (!file.usable) {
      ++result.skipped;
      continue;
    }
    if (file.restored) {
      fs::WriteOptions options;
      options.create_parent_dirs = true;
      if (Status st = fs::write_file_atomic(path, *file.restored, options); !st) return st.error();
    } else {
      std::error_code ec;
      stdfs::remove(path, ec);  // one already gone is as the restore leaves it, and counts
      if (ec) return Error("failed to remove " + path.string() + ": " + ec.message());
    }
    ++result.restored;
  }
  return result;
}

// What a code restore to each rewind point would change, when the file history has nothing for
// it: the restore's own plan, grown from the newest prompt back (each prompt's restore undoes the
// next one's changes and those between them). A file counts what the restore writes back as
// added lines and what it holds now as removed ones, as the file history counts them.
std::vector<input::RewindItem> rewind_items(const std::vector<protocol::Message>& entries,
                                            const stdfs::path& working_dir) {
  struct Point {
    RewindPoint point;
    std::size_t at;
  };
  std::vector<Point> points;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (auto point = rewind_point(entries[i])) points.push_back({std::move(*point), i});
  if (points.empty()) return {};

  const std::vector<FileChange> changes = changes_from(entries, 0, working_dir);
  RestorePlan plan;
  std::vector<input::RewindItem> items(points.size());
  std::size_t next = 0;
  for (std::size_t k = points.size(); k-- > 0;) {
    const Point& p = points[k];
    for (; next < changes.size() && changes[next].at > p.at; ++next) (void)plan.undo(changes[next]);
    input::RewindItem& item = items[k];
    // Judged by its last text block, listed by the whole text: a prompt's row holds what was
    // typed as its first text block, and what came with it after (a file an editor attached, a
    // resource link) as further blocks. Listed by its last block, such a prompt would read as the
    // attached file's line instead of what the user wrote.
    item.label = input::rewind_label(p.point.text);
    item.text = p.point.text;
    std::vector<std::string> files;
    std::size_t added = 0, removed = 0;
    for (const auto& [path, file] : plan.files()) {
      if (!file.usable || (!file.current && !file.restored)) continue;
      files.push_back(path.string());
      added += lines_of(file.restored);
      removed += lines_of(file.current);
    }
    if (files.empty()) continue;
    std::sort(files.begin(), files.end());
    item.changed_files = std::move(files);
    item.lines_added = added;
    item.lines_removed = removed;
  }
  return items;
}

// The session's stored conversation in place of what the interface shows: the prompt's row is
// not in the store (none was written for it), so the rows are written anew from the transcript.
void replace_engine_transcript(local_session::LocalEngineSession& session, const std::vector<protocol::Message>& kept) {
  std::vector<session::TranscriptEntry> rows;
  std::optional<std::string> parent;
  for (const auto& message : kept) {
    auto row = protocol::transcript_row_entry(message, parent);
    if (!row) continue;
    session::TranscriptEntry entry;
    entry.entry_type = row->type;
    entry.uuid = row->uuid;
    entry.timestamp = row->timestamp;
    entry.parent_uuid = row->parent_uuid;
    entry.value = std::move(row->object);
    parent = row->uuid;
    rows.push_back(std::move(entry));
  }
  if (!session.registry || !session.registry->replace_transcript_entries(session.session_id, std::move(rows)))
    log::warn(kTarget, "tavik: rewind \u2014 failed to replace engine transcript", {{"session_id", session.session_id}});
}

// A row of the interface's own (the note that stands where the rewind cut, the fork's anchor), as
// a row of the store.
std::optional<session::TranscriptEntry> stored_row(const protocol::Message& message) {
  auto row = protocol::transcript_row_entry(message, std::nullopt);
  if (!row) return std::nullopt;
  session::TranscriptEntry entry;
  entry.entry_type = row->type;
  entry.uuid = row->uuid;
  entry.timestamp = row->timestamp;
  entry.value = std::move(row->object);
  return entry;
}

std::optional<session::TranscriptEntry> note_entry(const protocol::SystemMessage& note) {
  return stored_row(protocol::Message(note));
}

// Forks the stored conversation where the transcript was cut: the session's copy is the cut one,
// and the file, which keeps every row it held (what the rewind dropped included), gains the lines
// that make the cut the conversation a continued session loads. A failure to save them is shown:
// the interface has cut its transcript already, and a continued session would bring back the
// old conversation until the next turn.
void cut_session_conversation(App& app, local_session::LocalEngineSession& session, const std::string& prompt_uuid,
                              ConversationCut cut, const std::optional<protocol::SystemMessage>& note) {
  session::TranscriptHandle stored = session.registry ? session.registry->transcript(session.session_id) : nullptr;
  auto fork = stored ? fork_stored_conversation(*stored, prompt_uuid, cut, note ? note_entry(*note) : std::nullopt,
                                                app::now_timestamp())
                     : std::nullopt;
  if (!fork) {
    log::warn(kTarget, "tavik: rewind \u2014 the prompt has no stored row", {{"uuid", prompt_uuid}});
    replace_engine_transcript(session, app.transcript.entries);
    return;
  }
  for (auto& line : fork->appended) {
    auto written =
        session::append_transcript_entry(session.projects_dir, session.cwd, session.session_id, std::move(line));
    if (!written) {
      // /rewind can be run while an agent's conversation is shown: the failure is shown there.
      app::push_shown_error(app, "Failed to save the rewound conversation: " + written.error().message());
      break;
    }
  }
  if (!session.registry->replace_transcript_entries(session.session_id, std::move(fork->conversation))) {
    log::warn(kTarget, "tavik: rewind \u2014 failed to replace engine transcript",
              {{"session_id", session.session_id}});
  }
}

// The code's notes, as the interface's own lines under "rewind-code" ("rewind-error" for a
// failure of the code-only rewind, drawn as an error).
void note(App& app, std::string_view text, bool error = false) {
  screen::inline_commit_cursor::push_system_message(app.transcript, error ? "rewind-error" : "rewind-code", text);
}

void keep_entries(App& app, std::vector<protocol::Message> kept) {
  TranscriptState fresh = transcript::from_entries(std::move(kept));
  fresh.segments = std::move(app.transcript.segments);
  fresh.partial_seq = app.transcript.partial_seq;
  app.transcript = std::move(fresh);
  app.render_cache = TranscriptRenderCache{};
  app.transcript_clear_count += 1;
}

std::optional<session::FileHistoryStore> history_of(const local_session::LocalEngineSession& session) {
  if (!session.file_history) return std::nullopt;
  return session.file_history->store();
}

// The blocks of a stored row's message, when it has a list of them.
const json::Value* stored_blocks(const session::TranscriptEntry& row) {
  if (!row.value.is_object()) return nullptr;
  auto message = row.value.find("message");
  if (message == row.value.end() || !message->is_object()) return nullptr;
  auto content = message->find("content");
  return content != message->end() && content->is_array() ? &*content : nullptr;
}

std::string block_string(const json::Value& block, const char* key) {
  auto it = block.find(key);
  return it != block.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_block(const json::Value& block, std::string_view type) {
  return block.is_object() && block_string(block, "type") == type;
}

// The rows after a cut that hold the results of calls the kept rows made: the model needs a
// call's result right after it, and a stored turn may keep a row between them (the user's
// answers to a question are written ahead of the results). They stay, after the kept rows.
void keep_results_of_kept_calls(std::vector<session::TranscriptEntry>& kept,
                                std::vector<session::StoredEntry>::const_iterator from,
                                std::vector<session::StoredEntry>::const_iterator end) {
  std::set<std::string> open;
  for (const auto& row : kept)
    if (const json::Value* blocks = stored_blocks(row))
      for (const auto& block : *blocks) {
        if (row.entry_type == "assistant" && is_block(block, "tool_use")) open.insert(block_string(block, "id"));
        if (row.entry_type == "user" && is_block(block, "tool_result")) open.erase(block_string(block, "tool_use_id"));
      }
  for (auto it = from; it != end && !open.empty(); ++it) {
    session::TranscriptEntry row = it->to_entry();
    const json::Value* blocks = row.entry_type == "user" ? stored_blocks(row) : nullptr;
    if (!blocks || blocks->empty()) continue;
    const bool answers = std::all_of(blocks->begin(), blocks->end(), [&](const json::Value& block) {
      return is_block(block, "tool_result") && open.contains(block_string(block, "tool_use_id"));
    });
    if (!answers) continue;
    for (const auto& block : *blocks) open.erase(block_string(block, "tool_use_id"));
    row.parent_uuid = kept.empty() ? std::nullopt : kept.back().uuid;
    if (row.value.is_object()) row.value.erase("parentUuid");
    kept.push_back(std::move(row));
  }
}

}  // namespace

std::optional<std::vector<session::TranscriptEntry>> cut_stored_conversation(
    const std::vector<session::StoredEntry>& stored, std::string_view prompt_uuid, ConversationCut cut,
    std::optional<session::TranscriptEntry> note) {
  const auto prompt = std::find_if(stored.begin(), stored.end(),
                                   [&](const session::StoredEntry& e) { return e.uuid() == prompt_uuid; });
  if (prompt == stored.end()) return std::nullopt;
  std::vector<session::TranscriptEntry> rows;
  switch (cut) {
    case ConversationCut::BeforePrompt:
      for (auto it = stored.begin(); it != prompt; ++it) rows.push_back(it->to_entry());
      keep_results_of_kept_calls(rows, prompt, stored.end());
      break;
    case ConversationCut::AfterPrompt:
      for (auto it = stored.begin(); it != std::next(prompt); ++it) rows.push_back(it->to_entry());
      keep_results_of_kept_calls(rows, std::next(prompt), stored.end());
      if (note) {
        note->parent_uuid = rows.back().uuid;
        rows.push_back(std::move(*note));
      }
      break;
  }
  // Each value the whole stored object again, with the links set here.
  for (auto& row : rows) row = session::stamp_transcript_entry(row);
  return rows;
}

std::optional<ConversationFork> fork_stored_conversation(const std::vector<session::StoredEntry>& stored,
                                                         std::string_view prompt_uuid, ConversationCut cut,
                                                         std::optional<session::TranscriptEntry> note,
                                                         const std::string& now) {
  auto rows = cut_stored_conversation(stored, prompt_uuid, cut, std::move(note));
  if (!rows) return std::nullopt;
  std::map<std::string, std::optional<std::string>, std::less<>> parent_in_file;
  for (const auto& entry : stored)
    if (auto uuid = entry.uuid()) parent_in_file.insert_or_assign(std::string(*uuid), entry.to_entry().parent_uuid);
  auto in_file = [&](const session::TranscriptEntry& row) { return row.uuid && parent_in_file.contains(*row.uuid); };

  ConversationFork fork;
  for (const session::TranscriptEntry& row : *rows) {
    const bool relinked = in_file(row) && parent_in_file.find(*row.uuid)->second != row.parent_uuid;
    if (!in_file(row) || relinked) fork.appended.push_back(row);
  }
  // The anchor: a user row of the program's own, with no content for the model and hidden from
  // the transcript, under the cut's last row (a root when nothing was kept). A loaded branch ends
  // at its latest user or assistant row, so a rewind to the first prompt, which keeps no such row,
  // would leave the file loading as the old conversation; and a note after the cut's last message
  // would fall off the end of the branch. Stamped `now`, the anchor is later than every dropped
  // row, and its uuid is new: no row the file holds is written again only to carry a later stamp.
  protocol::UserMessage anchor;
  anchor.uuid = "u-rewind-fork-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
  anchor.timestamp = now;
  anchor.is_meta = true;
  anchor.is_visible_in_transcript_only = true;
  if (auto entry = stored_row(protocol::Message(std::move(anchor)))) {
    if (!rows->empty()) entry->parent_uuid = rows->back().uuid;
    session::TranscriptEntry stamped = session::stamp_transcript_entry(*entry);
    fork.appended.push_back(stamped);
    rows->push_back(std::move(stamped));
  }
  fork.conversation = std::move(*rows);
  return fork;
}

std::optional<RewindPoint> rewind_point(const protocol::Message& message) {
  const auto* user = message.get_if<protocol::UserMessage>();
  if (!user) return std::nullopt;
  RewindPoint point;
  point.uuid = user->uuid;
  bool first_text = true;
  for (const auto& block : user->message.content) {
    if (const auto* t = block.get_if<protocol::UserTextBlock>()) {
      if (!first_text) point.text += "\n";
      point.text += t->text;
      point.last_text = std::string(text::trim(t->text));
      first_text = false;
    }
  }
  input::SelectableMessage m;
  m.text = point.last_text;
  m.starts_with_tool_result =
      !user->message.content.empty() && user->message.content.front().get_if<protocol::UserToolResultBlock>();
  m.is_interruption = user->uuid.starts_with("u-interrupt-") || point.last_text.starts_with("[Request interrupted") ||
                      point.last_text.starts_with("[Request cancelled");
  m.is_meta = user->is_meta.value_or(false);
  m.is_compact_summary = user->is_compact_summary.value_or(false);
  m.is_transcript_only = user->is_visible_in_transcript_only.value_or(false);
  if (!input::message_selector::is_selectable_message(m)) return std::nullopt;
  return point;
}

bool is_rewind_command(std::string_view text) { return text == "/rewind" || text == "/checkpoint"; }

std::vector<std::string> rewind_point_ids(const std::vector<protocol::Message>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries)
    if (auto point = rewind_point(entry)) ids.push_back(std::move(point->uuid));
  return ids;
}

RewindPreviews file_history_previews(const session::FileHistoryStore& history, const std::vector<std::string>& ids) {
  RewindPreviews previews;
  previews.reserve(ids.size());
  for (const std::string& id : ids) {
    auto preview = session::file_history::rewind_preview(history, id);
    if (auto* found = std::get_if<session::FileHistoryRewindPreview>(&preview)) {
      previews.emplace_back(std::move(*found));
    } else {
      previews.emplace_back(std::nullopt);
    }
  }
  return previews;
}

namespace {

// Puts the file history's account (read for these items, in their order) in place of the
// conversation's estimate wherever it has one.
void apply_file_history_previews(std::vector<input::RewindItem>& items, const RewindPreviews& previews) {
  if (previews.size() != items.size()) return;  // not the list they were read for
  for (std::size_t i = 0; i < previews.size(); ++i) {
    if (!previews[i]) continue;
    input::RewindItem& item = items[i];
    item.changed_files = previews[i]->changed_files;
    item.lines_added = previews[i]->snapshot_lines;
    item.lines_removed = previews[i]->current_lines;
  }
}

}  // namespace

input::RewindDialogState open_rewind_dialog(const std::vector<protocol::Message>& entries,
                                            const std::optional<session::FileHistoryStore>& history) {
  const stdfs::path working_dir = history ? history->working_dir : stdfs::path();
  std::vector<input::RewindItem> items = rewind_items(entries, working_dir);
  if (history) apply_file_history_previews(items, file_history_previews(*history, rewind_point_ids(entries)));
  return input::new_rewind_dialog(std::move(items));
}

void show_rewind_dialog(App& app, const std::optional<session::FileHistoryStore>& history) {
  // The list offers every prompt of the conversation, and a pick is a place among all its entries.
  ensure_whole_transcript(app);
  app.rewind_dialog = open_rewind_dialog(app.transcript.entries, history);
}

Result<CodeRestore> rewind_code(const std::vector<protocol::Message>& entries, std::size_t boundary,
                                const std::optional<session::FileHistoryStore>& history,
                                const stdfs::path& working_dir) {
  if (history && boundary < entries.size()) {
    if (auto point = rewind_point(entries[boundary]); point && session::file_history::has_snapshot(*history, point->uuid)) {
      auto outcome = session::file_history::rewind_to_snapshot(*history, point->uuid);
      if (const auto* report = std::get_if<session::FileHistoryRewindReport>(&outcome)) {
        if (!report->error_messages.empty()) {
          std::string errors;
          for (const auto& e : report->error_messages) errors += (errors.empty() ? "" : "; ") + e;
          log::warn(kTarget, "tavik: file-history rewind completed with errors",
                    {{"message_id", point->uuid}, {"errors", errors}});
        }
        return CodeRestore{report->restored_count, report->failed_count};
      }
      if (const auto* error = std::get_if<session::file_history::ManifestError>(&outcome)) return Error(error->message);
      // No manifest: the conversation is all there is to go by.
    }
  }
  return restore_from_conversation(changes_from(entries, std::min(boundary + 1, entries.size()), working_dir));
}

void rewind_to(App& app, local_session::LocalEngineSession& session, std::size_t index, input::RewindChoice choice,
               const std::optional<std::string>& feedback) {
  using input::RewindChoice;
  // The dialog offers neither: never mind goes back to its list, and nothing is summarised up to
  // a prompt.
  if (choice == RewindChoice::NeverMind || choice == RewindChoice::SummarizeUpToHere) return;
  // The rewind works on the session's own conversation and files. Opened while an agent's
  // conversation is shown, it brings the session's back first: its cut and its notes ("Failed to
  // restore code" among them) would otherwise happen out of sight, and the prompt it puts back in
  // the composer would be sent to the agent on Enter. The agent's view is kept for its return.
  if (app.attached_agent) detach_agent_transcript(app, session.task_registry.get());
  const std::optional<session::FileHistoryStore> history = history_of(session);
  const std::vector<protocol::Message>& entries = app.transcript.entries;
  const std::size_t boundary = boundary_of(entries, index);
  const std::string restored_note = "Rewound code in ";
  auto code_notes = [&](const Result<CodeRestore>& restored, bool always_say) {
    std::vector<std::string> notes;
    if (!restored) {
      notes.push_back("Failed to restore code: " + restored.error().message());
      return notes;
    }
    if (restored->restored > 0) {
      notes.push_back(restored_note + std::to_string(restored->restored) + " file(s).");
    } else if (always_say) {
      notes.push_back("The code has not changed (nothing was restored).");
    }
    if (restored->skipped > 0)
      notes.push_back("Skipped " + std::to_string(restored->skipped) +
                      " file(s) with manual/bash changes while rewinding code.");
    return notes;
  };

  if (choice == RewindChoice::Code) {
    const Result<CodeRestore> restored = rewind_code(entries, boundary, history, session.working_dir);
    for (auto& line : code_notes(restored, true)) note(app, std::move(line), !restored);
    return;
  }
  if (choice == RewindChoice::SummarizeFromHere) {
    const std::size_t keep = boundary < entries.size() ? boundary + 1 : entries.size();
    const std::size_t dropped = entries.size() - keep;
    const std::optional<std::string> prompt_uuid =
        boundary < entries.size() ? uuid_of(entries[boundary]) : std::nullopt;
    keep_entries(app, std::vector<protocol::Message>(entries.begin(), entries.begin() + std::ptrdiff_t(keep)));
    std::string suffix;
    if (feedback && !text::is_blank(*feedback)) suffix = " Feedback: " + std::string(text::trim(*feedback));
    protocol::SystemMessage row;
    row.uuid = "s-rewind-summarize-" + std::to_string(app::now_ms());
    row.timestamp = app::now_timestamp();
    // Stored as the interface's own note: an "info" system row at the info level is hidden from
    // the transcript, and the user would never learn what the rewind removed.
    row.subtype = "local_command";
    row.level = protocol::SystemMessageLevel::Info;
    // Nothing summarises the dropped part here: the note says they were removed, which is true.
    row.content = "Rewound: " + std::to_string(dropped) + " messages after this point were removed." + suffix;
    const protocol::SystemMessage note = row;
    state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
    if (prompt_uuid) {
      cut_session_conversation(app, session, *prompt_uuid, ConversationCut::AfterPrompt, note);
    } else {
      replace_engine_transcript(session, app.transcript.entries);
    }
    app.transcript_follow = true;
    log::info(kTarget, "tavik: rewind \u2014 summarized from here",
              {{"boundary", std::to_string(boundary)}, {"dropped", std::to_string(dropped)}});
    return;
  }
  std::vector<std::string> notes;
  if (choice == RewindChoice::CodeAndConversation)
    notes = code_notes(rewind_code(entries, boundary, history, session.working_dir), false);
  std::optional<std::string> prompt;
  std::optional<std::string> prompt_uuid;
  if (auto point = boundary < entries.size() ? rewind_point(entries[boundary]) : std::nullopt) {
    prompt = point->text;
    prompt_uuid = point->uuid;
  }
  keep_entries(app, std::vector<protocol::Message>(entries.begin(), entries.begin() + std::ptrdiff_t(boundary)));
  if (prompt) {
    app.composer.text = *prompt;
    app.composer.cursor = prompt->size();
  }
  if (prompt_uuid) {
    cut_session_conversation(app, session, *prompt_uuid, ConversationCut::BeforePrompt, std::nullopt);
  } else {
    replace_engine_transcript(session, app.transcript.entries);
  }
  for (auto& line : notes) note(app, std::move(line));
  app.transcript_follow = true;
  log::info(kTarget, "tavik: rewind \u2014 forked conversation", {{"boundary", std::to_string(boundary)}});
}

}  // namespace tavik::tui::runner
