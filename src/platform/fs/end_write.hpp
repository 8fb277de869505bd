#pragma once
// Changes at the end of a file that grows by rewriting only its last few bytes (a JSON array
// whose closing bracket moves out with every element added), so a change costs the bytes it
// writes, not the size of the file.
//
// Neither call locks: the caller holds whatever lock keeps other writers out between looking at
// the ends and writing. A reader without that lock may meet the file mid-write, and a writer
// killed mid-write leaves the new bytes cut short: the file's format must let a reader recognise
// and drop a torn end.
//
//   auto ends = fs::read_file_ends(path, 8, limit, "a list");      // nullopt: no such file
//   if (ends && *ends && (*ends)->tail.ends_with("]"))
//     fs::write_over_end(path, (*ends)->size - 1, ",4]");          // [1,2,3] -> [1,2,3,4]

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::fs {

struct FileEnds {
  std::uint64_t size = 0;
  std::string head;  // the first min(size, n) bytes
  std::string tail;  // the last min(size, n) bytes
};

// Both readers judge the file as settings files are judged (settings_file.hpp): only a regular
// file of at most `limit` bytes is opened, anything else is refused with its reason, and `what`
// names the kind of file in the over-the-limit error.

// The size and the first and last `n` bytes of the file; nullopt when it does not exist.
// Errors: "failed to read <path>: <os error>" or the refusals of open_stored_file.
Result<std::optional<FileEnds>> read_file_ends(const std::filesystem::path& path, std::size_t n, std::uint64_t limit,
                                               std::string_view what);

// The file's bytes up to the size it had when it was opened; nullopt when it does not exist. A
// reader of a file that grows at its end must not read on past that size: the bytes it would
// meet there follow the new end, not the old one it already read.
// Errors: "failed to read <path>: <os error>" or the refusals of open_stored_file.
Result<std::optional<std::string>> read_file_as_opened(const std::filesystem::path& path, std::uint64_t limit,
                                                       std::string_view what);

// Writes `bytes` at `offset` of the existing file (offset at most its size), which then ends
// right after them, and syncs the data and the new size to the disk before returning.
// Errors: "failed to write <path>: <os error>" ("Invalid argument" for an offset past the end or
// a file that is not a regular one).
Status write_over_end(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes);

}  // namespace tavik::fs
