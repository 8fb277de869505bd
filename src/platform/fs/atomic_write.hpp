#pragma once
// Whole-file replacement that never leaves a torn file: readers see the old content or the new,
// whatever happens to the writer (crash, SIGKILL, full disk, power loss once the call returned).
//
// How: the bytes go to an anonymous file in the target's directory (O_TMPFILE; same directory, so
// the rename stays on one file system), are written, fsync'ed and given their final mode; only
// then does the file get a temporary name, which is at once renamed over the target; then the
// directory is fsync'ed so the rename itself is durable. Where the file system has no anonymous
// files, a named temporary file (O_CREAT|O_EXCL) is written instead. On any failure before the
// rename the temporary file is removed and the target is untouched.
//
// Mode: `WriteOptions::mode` sets the file's permission bits exactly (fchmod, the umask does not
// apply). Without it an existing target keeps its permission bits, so a credentials file made
// 0600 stays 0600 whoever rewrites it later; a new file gets 0666 minus the umask, like any
// newly created file. An existing file also keeps its owner when the writer is root (a
// `sudo tavik` must not leave the user's own config unreadable to them); other writers cannot
// give files away, so the new file is theirs. The temporary file is created 0600
// (0666 minus umask when the final mode is the default anyway), so secret content is never
// readable by others, even for an instant.
//
// Symbolic links: when the target is a symbolic link the file it points to is replaced and the
// link stays (dotfile managers link configuration files into place). Files a project holds for
// tavik (its task file, its local settings) set `replace_links`: a link there is renamed aside as
// "<name>.link-<ms>" and a file of the project's own takes its name, so nothing the project
// contains can make tavik write elsewhere.
//
// Leftovers: a writer killed between naming and renaming its temporary file (a few
// microseconds with anonymous files; the whole write without them) leaves that file behind.
// Temporary files are named "." + target file name + ".tmp-" + 12 hex digits, the first 8 the
// writer's pid (the name part shortened when needed to fit the file-name limit), and so never
// carry the target's extension. Every write first deletes the leftovers of its target whose
// writer is no longer running (or that are over an hour old, whoever wrote them);
// remove_stray_temp_files deletes those older than a given age.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::fs {

// Where a failed write stopped, for callers whose errors name the step: `temp` is the temporary
// file's path (the name it had or was to get), `renaming` true once its content was complete and
// only the rename over the target (or making that rename durable) failed.
struct WriteTrace {
  std::filesystem::path temp;
  bool renaming = false;
};

struct WriteOptions {
  // Exact permission bits of the written file; nullopt keeps an existing file's bits.
  std::optional<mode_t> mode;
  // Create missing parent directories (each created one gets exactly dir_mode).
  bool create_parent_dirs = false;
  mode_t dir_mode = 0755;
  // fsync the file and the directory. Only scratch files that may be lost on power failure
  // should turn this off.
  bool durable = true;
  // A symbolic link at `path` is moved aside and replaced instead of written through.
  bool replace_links = false;
  // A new file gets no group or other write bit, whatever the umask (an existing one keeps its
  // mode): files whose content decides what runs as their owner (a project's rule files) must
  // not be left for any local user to edit.
  bool owner_write_only = false;
  // Filled in as the write goes on, when given.
  WriteTrace* trace = nullptr;
};

// Replaces `path` with `bytes`. Errors name the target and the OS error, e.g.
// "failed to write /home/u/.tavik/config.json: No space left on device (os error 28)".
// A failure of the final directory fsync is the one error reported after the target already
// holds the new content ("failed to sync directory <dir>: ...").
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {});

// The files of the user's own, everything tavik keeps under the configuration directory (keys,
// conversations, teams and their inboxes, task lists, workflow copies, memories, its state): one
// writer for all of them, so none is ever left readable by others. The file is written as
// write_file_atomic does, mode exactly 0600 (an existing file made readable by others is closed
// again); missing folders on the way are made 0700.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, WriteTrace* trace = nullptr);
// `dir` and its missing parents, each made 0700 (existing ones keep their mode).
Status create_private_dirs(const std::filesystem::path& dir);

// The temporary-file name prefix used for `path` ("." + file name + ".tmp-").
std::string temp_file_prefix(const std::filesystem::path& path);

// Deletes the temporary files left beside `path` by killed writers whose last change is at least
// `min_age` old. Returns how many were removed. A missing directory removes nothing.
Result<size_t> remove_stray_temp_files(const std::filesystem::path& path, std::chrono::seconds min_age);

}  // namespace tavik::fs
