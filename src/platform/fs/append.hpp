#pragma once
// One-line appends to log-like files (JSON Lines) shared by several processes.
//
// Each line goes out as one write(2) of line + '\n' on a descriptor opened with O_APPEND. On
// local Linux file systems the kernel serialises writes to one file and places each O_APPEND
// write at the end as a whole, so concurrent appenders never interleave or tear each other's
// lines, lock or no lock. (NFS gives no such promise; a short write after ENOSPC or a signal
// completes with further writes that may land after another appender's line.)
//
// A file whose last byte is not '\n' (a writer died mid-line, or the file was edited by hand)
// gets a '\n' in front of the new line, in the same write, so the new line stands alone and
// only the broken line is lost. The last byte is read with fstat + pread just before the write,
// under an exclusive flock on the file itself (`AppendOptions::lock`, on by default), so the
// check and the write form one step among appenders that lock.
//
// Without the lock the check races other appenders: the file size grows one page at a time during a
// write (a short line may straddle two pages), so a check may catch another appender mid-write, see a last byte that is
// not
// '\n' and put an empty line before its own (seen on ext4 with two busy appenders). Lines still
// never tear or interleave and JSON Lines readers skip empty lines; a foreign writer leaving a
// partial line in that window would get the new line joined to it. Turn the lock off only where
// every writer of the file already holds another lock guarding it (e.g. a job's state lock) or
// where an occasional empty line does not matter. The lock is held for the check and the write
// only, never across anything else, so it cannot deadlock with other locks.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::fs {

// Which step of an append failed, and the system's reason: for a caller that words the failure as
// its own (a failed open and a failed write mean different things to it).
enum class AppendStep { Open, Lock, Write };
struct AppendFailure {
  AppendStep step = AppendStep::Write;
  int error = 0;  // errno
};

struct AppendOptions {
  // Permission bits of a file created by the append (set exactly); nullopt: 0666 minus umask.
  std::optional<mode_t> mode;
  // Take an exclusive flock on the file itself for the check and the write (waits for it).
  bool lock = true;
  // Create missing parent directories (each created one gets exactly dir_mode).
  bool create_parent_dirs = false;
  mode_t dir_mode = 0755;
  // Filled in when the append fails at a system call (not for a refused line).
  AppendFailure* failure = nullptr;
};

// Appends `line` and a line feed to `path`, creating the file when missing. `line` must not
// contain a line feed ("refusing to append to <path>: the line contains a line feed").
// Errors: "failed to append to <path>: <os error>" (also "failed to open", "failed to lock").
Status append_line(const std::filesystem::path& path, std::string_view line, const AppendOptions& options = {});

// Appends every line of `lines`, each with its line feed, in one write(2) (same rules and errors
// as `append_line`), so a batch lands in order and whole with one open, lock and write. A line
// holding a line feed refuses the whole batch and writes nothing. No lines: nothing happens.
Status append_lines(const std::filesystem::path& path, std::span<const std::string> lines,
                    const AppendOptions& options = {});

}  // namespace tavik::fs
