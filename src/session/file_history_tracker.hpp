#pragma once
// A front end's hold on one session's file history: the store handle and the message id of the
// prompt whose turn is running. Prompt submission snapshots the tracked files and makes the
// prompt current; the engine's file-change hook backs a file up before its first change in that
// turn. The lock guards only the two values; the file work runs after it is released.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "session/file_history.hpp"

namespace tavik::session {

class FileHistoryTracker {
 public:
  explicit FileHistoryTracker(FileHistoryStore store) : store_(std::move(store)) {}

  // A copy of the store handle, for one operation.
  FileHistoryStore store() const;

  // Prompt submission: snapshot the tracked files for `message_id` and make it the current
  // prompt. A failed snapshot is logged and returned; the prompt is current either way.
  Status begin_prompt(std::string message_id);
  // The turn is over: later file changes belong to no prompt.
  void end_prompt();
  // The front end moved to another session (a new one, a resume): its history from now on, with
  // no prompt current. A prompt still current in the session left is a turn that runs on without
  // the front end (detached into a background job): its changes keep going to its own session's
  // history under its own prompt until `end_session_prompt`. Coming back to that session makes
  // its prompt current again.
  void rebind(FileHistoryStore store);
  // The turn of a session the front end left has ended.
  void end_session_prompt(const std::string& session_id);
  std::optional<std::string> current_prompt() const;

  // Before Write or Edit changes `file` in a turn of `session_id` (none: the front session's):
  // back it up for that session's running prompt (nothing when no prompt is current).
  Status before_change(const std::filesystem::path& file, const std::optional<std::string>& session_id = std::nullopt);

 private:
  struct RunningPrompt {
    FileHistoryStore store;
    std::string message_id;
  };
  mutable std::mutex mutex_;
  FileHistoryStore store_;
  std::optional<std::string> current_;
  std::map<std::string, RunningPrompt, std::less<>> elsewhere_;  // by session id
};

}  // namespace tavik::session
