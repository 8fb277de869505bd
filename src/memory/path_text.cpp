/*
 * Turns paths and text into forms that can be shown or compared, working on path components alone
 * except in canonical_or_normal, which asks the disk first.
 */
#include "memory/path_text.hpp"

#include <utf8proc.h>

#include <vector>

#include "platform/text/text.hpp"

namespace tavik::memory {

std::string path_text(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

std::filesystem::path lexically_normalized(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  std::filesystem::path root;
  for (const auto& part : path) {
    const auto& s = part.native();
    if (part.has_root_directory() && s == "/") {
      root = part;
      continue;
    }
    if (s == "." || s.empty()) continue;
    if (s == "..") {
      // A kept ".." can't be cancelled by the next one. "a/../../b" becomes "../b", while
      // "/a/../../b" becomes "/b" because a ".." at the root is dropped.
      if (!parts.empty() && parts.back().native() != "..") {
        parts.pop_back();
      } else if (root.empty()) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::filesystem::path out = root;
  for (const auto& p : parts) out /= p;
  return out;
}

std::string lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto d = text::decode_at(s, pos);
    const auto lowered = utf8proc_tolower(static_cast<utf8proc_int32_t>(d.scalar));
    text::append_utf8(out, static_cast<char32_t>(lowered));
    pos += d.length;
  }
  return out;
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d) {
    if (d->empty()) continue;  // a trailing separator
    // Whole components must match, so "/a/bc" is not inside "/a/b" although the text starts the
    // same.
    if (p == path.end() || *p != *d) return false;
    ++p;
  }
  return true;
}

std::filesystem::path canonical_or_normal(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // Resolving links needs every component to exist, so a path not yet created takes the lexical
  // route below.
  if (!ec) return canonical;
  return lexically_normalized(std::filesystem::absolute(path, ec));
}

}  // namespace tavik::memory
