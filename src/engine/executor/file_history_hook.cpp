#include "engine/executor/file_history_hook.hpp"

#include "platform/log/log.hpp"

namespace tavik::engine::executor {

Status FileHistoryWriteHook::before_write(const std::string& path, const std::optional<std::string>& session_id) {
  if (!tracker_) return ok_status();
  const tavik::session::FileHistoryStore store = tracker_->store();
  if (auto tracking = tavik::session::file_history::tracking_path_for(store.working_dir, path); !tracking) {
    log::debug("tavik::session::file_history", "tavik: file outside the file history left untracked",
               {{"path", path}, {"reason", tracking.error().message()}});
    return ok_status();
  }
  // The backup's own error names a file in the history folder ("failed to write …/backups/…@v1:
  // No space left on device"), never the file the tool was asked to change: handed on bare, the
  // model and the user would read it as the change itself failing, not as a change refused because
  // it could not be backed up (and so could not be rewound). The text says which and the way out.
  if (Status st = tracker_->before_change(path, session_id); !st) {
    return Error("could not back up " + path + " before changing it (" + st.error().message() +
                 "); free disk space or fix the permissions of " +
                 tavik::session::file_history::history_dir(store).string() + " and try again");
  }
  return ok_status();
}

}  // namespace tavik::engine::executor
