#pragma once
// Where durable memory lives: three directories under the configuration directory, always
// listed in this order.
//
//   user              <config>/memory/user                      writable
//   repo              <config>/projects/<key of repo root>/memory  writable
//   legacy cwd        <config>/projects/<key of cwd text>/memory   read-only compatibility
//
// The repo key comes from `git rev-parse --show-toplevel` (canonicalised), or the canonical
// working directory outside a repository. Nothing is cached: every call resolves the
// configuration directory, and runs git again unless the caller hands in the root it looked up
// itself for the same piece of work (a prompt asks git once, beside its other git queries, so
// the root costs it no wait of its own). Nothing here creates a directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::memory {

// What `git rev-parse --show-toplevel` answered in a working directory: its output trimmed, or
// none when git could not start there, failed, or printed nothing or text that is not UTF-8.
struct RepositoryRoot {
  std::optional<std::string> root;
};

// Runs git in `cwd` (directly, never through a shell) and waits for it.
RepositoryRoot lookup_repository_root(std::string_view cwd);

// The answer from git's captured standard output (none when the query failed).
RepositoryRoot repository_root_from_output(const std::optional<std::string>& output);

// The configuration directory this subsystem uses (the one resolver of the program).
std::optional<std::filesystem::path> config_dir();

std::optional<std::filesystem::path> user_memory_dir();
std::optional<std::filesystem::path> repo_memory_dir(std::string_view cwd);
// The same with the root the caller already looked up for `cwd`; starts no process.
std::optional<std::filesystem::path> repo_memory_dir(std::string_view cwd, const RepositoryRoot& root);
std::optional<std::filesystem::path> legacy_memory_dir(std::string_view cwd);

// user, repo, legacy; absent ones skipped; one whose comparison form equals an earlier one's
// dropped.
std::vector<std::filesystem::path> memory_dirs(std::string_view cwd);

// `path` (absolute) equals or lies below one of memory_dirs(cwd), both taken with their links
// resolved and compared in comparison form: the answer lets Edit and Write change the file
// without asking, so it must hold for the file the write really lands in. A relative path is not
// placed and answers false.
bool path_in_memory_dirs(std::string_view path, std::string_view cwd);

// How a file system compares names: Linux byte for byte; Windows (and macOS by default) without
// regard to case, and on Windows with the backslash as a separator too.
enum class PathCase { Sensitive, Folded };
#if defined(_WIN32) || defined(__APPLE__)
inline constexpr PathCase kHostPathCase = PathCase::Folded;
#else
inline constexpr PathCase kHostPathCase = PathCase::Sensitive;
#endif

// Lexically normalised, as text; lower-cased (and with '/' for '\\') when folded: for
// comparisons only.
std::string normalize_for_compare(const std::filesystem::path& path, PathCase path_case = kHostPathCase);

// '/' separators and a trailing '/': the form the model sees.
std::string display_dir(const std::filesystem::path& path);

}  // namespace tavik::memory
