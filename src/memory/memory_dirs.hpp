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
// configuration directory and runs git again. Nothing here creates a directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::memory {

// The configuration directory this subsystem uses (the one resolver of the program).
std::optional<std::filesystem::path> config_dir();

std::optional<std::filesystem::path> user_memory_dir();
std::optional<std::filesystem::path> repo_memory_dir(std::string_view cwd);
std::optional<std::filesystem::path> legacy_memory_dir(std::string_view cwd);

// user, repo, legacy; absent ones skipped; one whose comparison form equals an earlier one's
// dropped.
std::vector<std::filesystem::path> memory_dirs(std::string_view cwd);

// `path` equals or lies below one of memory_dirs(cwd), in comparison form.
bool path_in_memory_dirs(std::string_view path, std::string_view cwd);

// Lexically normalised, as text, lower-cased: for comparisons only.
std::string normalize_for_compare(const std::filesystem::path& path);

// '/' separators and a trailing '/': the form the model sees.
std::string display_dir(const std::filesystem::path& path);

}  // namespace tavik::memory
