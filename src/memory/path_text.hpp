#pragma once
// Path and text helpers shared by the memory component: the lossy text form of a path, a
// lexical normalisation that never touches the disk, Unicode lower-casing for comparisons, and
// the component-wise "lies inside" test.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::memory {

// The path as UTF-8 text; invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "." components dropped; ".." removes the preceding normal component (stays when there is none;
// at the root it has no effect).
std::filesystem::path lexically_normalized(const std::filesystem::path& path);

// Lower-cased code point by code point (Unicode simple case mapping).
std::string lower_unicode(std::string_view text);

// True when `path` equals `dir` or lies below it, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// The canonical path (links resolved) or, when that fails, the lexically normalised absolute one.
std::filesystem::path canonical_or_normal(const std::filesystem::path& path);

}  // namespace tavik::memory
