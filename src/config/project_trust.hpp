#pragma once
// Per-project trust, remembered in the `projects` object of config.json: each member is keyed by
// a project key and holds `hasTrustDialogAccepted`. The nearest accepted entry on the way from a
// directory up to the root decides; an entry for the home directory or anything above it never
// makes a directory trusted.
//
// Project keys on this platform are the path's text unchanged (paths are case-sensitive and "/"
// is the only separator); the Windows form (backslashes as slashes, lower-cased) is kept as a
// pure text function for files that came from there.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::config {

// The key under which `path` is stored: its text (invalid UTF-8 replaced by U+FFFD).
std::string normalize_project_key(const std::filesystem::path& path);

// The Windows key form: every backslash a forward slash, then full Unicode lower-casing (a
// capital sigma ending a word becomes the final small sigma).
std::string normalize_windows_project_key(std::string_view path_text);

// Whether `path` is the user's home directory or one of its ancestors, compared component by
// component with "." and ".." resolved lexically (repeated and trailing separators do not count),
// both as written and with links followed: a home or a folder reached through a link counts as
// what it leads to. False when no home directory is known.
bool is_home_or_above(const std::filesystem::path& path);

// Whether `dir` or its nearest ancestor with an entry is trusted. `dir` is judged by the folder it
// leads to: links, "." and ".." are resolved first, as the system resolves them ("trusted/../other"
// is not inside "trusted"; "trusted/link" where the link leads elsewhere is that elsewhere, and a
// link to a trusted folder is trusted). Never fails: an unreadable config.json, or a path whose
// folder cannot be found out, means not trusted. config.json is parsed again only after it
// changed on disk.
bool is_project_trusted(const std::filesystem::path& dir);
// The same with the configuration directory the caller resolved already.
bool is_project_trusted(const std::filesystem::path& dir, const std::filesystem::path& config_dir);

// Stores the acceptance for the repository's top directory ("git rev-parse --show-toplevel" run
// in `dir`; `dir` itself outside a repository or without git). Never stores it for the home
// directory or above; never overwrites a config.json it cannot read. Failures are logged.
void persist_trust_acceptance(const std::filesystem::path& dir);

}  // namespace tavik::config
