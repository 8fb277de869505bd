#pragma once
// Reading the files that configure tavik (settings files, config.json). Kept apart from the plain
// whole-file reads of files.hpp: these decide what runs unasked, so what stands at their path is
// judged before anything is opened.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

// The most a file that configures tavik (a settings file, config.json) may hold: far beyond any
// real one, small enough that reading it costs nothing worth waiting for.
inline constexpr std::uint64_t kSettingsFileLimit = 10 * 1024 * 1024;

// A file that configures tavik, read whole. What the file says decides what runs unasked, and a
// repository can carry links, so only a regular file of at most `limit` bytes is read: a FIFO, a
// device (also reached through a link), a directory or a socket is never opened, so nothing
// blocks and nothing unbounded is read. Nothing there at all gives nullopt; a link whose target
// is missing (the file itself or a folder on its way) is not "nothing there", it is an error,
// so that rules the user put behind a link never vanish without a word.
// Errors: "failed to read <path>: <os error>" or "failed to read <path>: it is <what it is>, not
// a regular file" or "... it holds N bytes, over the limit of M" or "... <link> is a link to
// <target>, which does not exist". The error's reason() is what follows "failed to read <path>: ".
Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path,
                                                      std::uint64_t limit = kSettingsFileLimit);

// Every other file tavik keeps or is handed that a repository, a peer or a crash can shape (a
// project's `.mcp.json`, session transcripts and their `.meta.json`, scheduled tasks, job records,
// team inboxes, task files, agent and skill files) is read the same way, under a limit fitting it;
// `what` names the kind of file in the over-the-limit error ("... over the limit of M bytes for
// <what>").
inline constexpr std::uint64_t kStoredFileLimit = kSettingsFileLimit;    // records, agents, skills, `.mcp.json`
inline constexpr std::uint64_t kMailboxFileLimit = 64 * 1024 * 1024;     // a team member's inbox
inline constexpr std::uint64_t kTranscriptFileLimit = 1024 * 1024 * 1024;  // a session's transcript
Result<std::optional<std::string>> read_stored_file(const std::filesystem::path& path, std::uint64_t limit,
                                                    std::string_view what);
// The same where the file must be there: a missing one is "failed to read <path>: No such file
// or directory (os error 2)".
Result<std::string> read_stored_file_required(const std::filesystem::path& path, std::uint64_t limit,
                                              std::string_view what);

// A stored file judged as above and opened for reading (not read), for readers that take it in
// pieces (transcripts): a regular file of at most `limit` bytes when it was opened; nullopt when
// nothing is there.
Result<std::optional<UniqueFd>> open_stored_file(const std::filesystem::path& path, std::uint64_t limit,
                                                 std::string_view what);

}  // namespace tavik::fs
