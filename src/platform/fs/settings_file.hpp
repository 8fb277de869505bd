#pragma once
// Reading the files that configure tavik (settings files, config.json). Kept apart from the plain
// whole-file reads of files.hpp: these decide what runs unasked, so what stands at their path is
// judged before anything is opened.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"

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
// <target>, which does not exist".
Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path,
                                                      std::uint64_t limit = kSettingsFileLimit);

}  // namespace tavik::fs
