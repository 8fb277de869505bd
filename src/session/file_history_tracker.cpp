/*
 * Remembers which prompt is running in which session and passes file changes on to the file
 * history under the right one. begin_prompt opens a snapshot, before_change backs a file up ahead
 * of its change, and rebind switches sessions while keeping a running prompt for later. The mutex
 * guards the members only; disk work runs on copies after it is released.
 */
#include "session/file_history_tracker.hpp"

#include "platform/log/log.hpp"

namespace tavik::session {
namespace {
constexpr std::string_view kTarget = "tavik::session::file_history";
}  // namespace

FileHistoryStore FileHistoryTracker::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

Status FileHistoryTracker::begin_prompt(std::string message_id) {
  FileHistoryStore store;
  {
    std::lock_guard lock(mutex_);
    // Set before the snapshot is taken, so before_change still tracks files when the snapshot
    // fails.
    current_ = message_id;
    store = store_;
  }
  Status st = file_history::take_snapshot(store, message_id);
  if (!st) {
    log::warn(kTarget, "tavik: failed to create file-history snapshot for prompt",
              {{"error", st.error().message()}, {"message_id", message_id}});
  }
  return st;
}

void FileHistoryTracker::end_prompt() {
  std::lock_guard lock(mutex_);
  current_.reset();
}

void FileHistoryTracker::rebind(FileHistoryStore store) {
  std::lock_guard lock(mutex_);
  // Rebinding to the same session id parks nothing, and the running prompt is dropped below.
  if (current_ && store_.session_id != store.session_id) {
    elsewhere_.insert_or_assign(store_.session_id, RunningPrompt{store_, *current_});
  }
  current_.reset();
  // Returning to a session whose prompt was parked makes that prompt current again.
  if (auto back = elsewhere_.find(store.session_id); back != elsewhere_.end()) {
    current_ = std::move(back->second.message_id);
    elsewhere_.erase(back);
  }
  store_ = std::move(store);
}

void FileHistoryTracker::end_session_prompt(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  elsewhere_.erase(session_id);
}

std::optional<std::string> FileHistoryTracker::current_prompt() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Status FileHistoryTracker::before_change(const std::filesystem::path& file,
                                         const std::optional<std::string>& session_id) {
  FileHistoryStore store;
  std::optional<std::string> message_id;
  {
    std::lock_guard lock(mutex_);
    // An id that is not parked falls back to the bound session.
    auto running = session_id ? elsewhere_.find(*session_id) : elsewhere_.end();
    if (running != elsewhere_.end()) {
      store = running->second.store;
      message_id = running->second.message_id;
    } else {
      store = store_;
      message_id = current_;
    }
  }
  if (!message_id) return ok_status();
  return file_history::track_file(store, file, *message_id);
}

}  // namespace tavik::session
