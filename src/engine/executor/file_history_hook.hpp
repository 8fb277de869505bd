#pragma once
// The file-change hook the terminal interface's and the background worker's engine wiring install:
// Write and Edit call it with the target path before they change a file, and it backs the file up
// in the session's file history for the prompt whose turn is running. (The ACP host installs
// none: its client keeps its own history.)
//
// A file the history cannot track (outside the working directory) is changed without a backup.
// A backup that fails for any other reason stops the change, so an edit is never made that the
// user was promised they could undo and cannot.

#include <memory>
#include <string>

#include "session/file_history_tracker.hpp"
#include "tool/services.hpp"

namespace tavik::engine::executor {

class FileHistoryWriteHook final : public tool::PreWriteHook {
 public:
  explicit FileHistoryWriteHook(std::shared_ptr<tavik::session::FileHistoryTracker> tracker)
      : tracker_(std::move(tracker)) {}
  Status before_write(const std::string& path, const std::optional<std::string>& session_id) override;

 private:
  std::shared_ptr<tavik::session::FileHistoryTracker> tracker_;
};

}  // namespace tavik::engine::executor
