#pragma once
// Small file helpers every layer above uses: whole-file reads with errors that name the path and
// the operating-system error, existence, directory creation with an explicit mode, modification
// time, and the lossy text form of a path.
//
// Error texts have the form "failed to <action> <path>: <os error>", where <os error> is the
// system's description followed by the number, e.g. "No such file or directory (os error 2)", and
// is the error's reason() for a caller whose own message already names the path and the action.
// Callers add their own context ("failed to read settings at ...") on top with Error::context.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::fs {

// "<strerror text> (os error <n>)".
std::string os_error_text(int errnum);

// "failed to <action> <path>: <os error>", the one shape of every error of this layer; its
// reason() is the <os error>.
Error io_error(std::string_view action, const std::filesystem::path& path, int errnum);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD. For messages and logs
// only: the result may not name the same file.
std::string path_display(const std::filesystem::path& path);

// `path` with "." and ".." folded away and no trailing separator ("a/b/../c/" is "a/c"), so two
// spellings of one directory compare equal as text. Only the text is changed: links are not
// followed and nothing is read.
std::filesystem::path normal_directory(const std::filesystem::path& path);

// Where `path` leads, as the system would reach it: each symbolic link on the way replaced by its
// target and each ".." taken from the real folder it follows, as far as the path exists; the part
// that does not exist is appended as written. Unlike std::filesystem::weakly_canonical, a dangling
// link is followed too (creating the file would create it where the link points), and a ".." after
// a link climbs out of the link's target, not out of the folder holding the link. Relative paths
// are taken from the process's working directory. None when a link cannot be read or links loop.
std::optional<std::filesystem::path> where_path_leads(const std::filesystem::path& path);

// The whole file as bytes (no decoding). Errors: "failed to read <path>: <os error>".
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a missing file (ENOENT, also a missing parent directory) gives nullopt.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// True when the path names something that stat can reach (symbolic links followed); a dangling
// link, a missing entry and an unreadable parent directory all give false.
bool file_exists(const std::filesystem::path& path);

// Creates `path` and every missing parent. Directories created here get exactly `mode` (set with
// chmod, so the umask does not matter); directories that already exist keep their mode. An
// existing non-directory on the way fails with "failed to create directory <path>: ...".
Status create_dir_all(const std::filesystem::path& path, mode_t mode = 0755);

// The last modification time of the file (symbolic links followed).
Result<std::chrono::system_clock::time_point> last_write_time(const std::filesystem::path& path);

namespace detail {
// Writes all of `bytes` to `fd`, retrying after EINTR and short writes. Returns 0 or an errno
// (EIO when the system reports zero bytes written).
int write_all(int fd, std::string_view bytes);
}  // namespace detail

}  // namespace tavik::fs
