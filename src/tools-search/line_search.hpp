#pragma once
// Grep's matching of one file: the text is read whole, split into lines at line feeds (a
// carriage return before the feed is not part of the line), and every line is tested on its own
// for a match anywhere in it. A file that is not valid UTF-8 counts as no match.
//
// Two roads give the same answer. When the file holds no carriage return and the pattern has no
// construct that tells a line from the whole text (\A, \z, turning multi-line mode off), the
// whole text is scanned at once in multi-line mode with line feeds made unmatchable, jumping to
// the next line after each hit; otherwise each line is matched alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace re2 {
class RE2;
}

namespace tavik::tools_search {

inline constexpr std::size_t kLongestShownLine = 500;

struct LineHit {
  std::uint64_t number = 0;  // from 1
  std::string text;          // the line, or the omission note for a long one
};

enum class LineDetail {
  FirstMatch,  // only whether some line matches
  Count,       // how many lines match
  Lines,       // the matching lines themselves
};

struct FileMatches {
  std::uint64_t count = 0;
  std::vector<LineHit> lines;
};

class LineMatcher {
 public:
  // The engine's own text when it rejects the pattern.
  static Result<LineMatcher> compile(std::string_view pattern, bool ignore_case);

  // Nothing when no line matches or the text is not valid UTF-8.
  std::optional<FileMatches> search(std::string_view text, LineDetail detail) const;

  // The line-at-a-time road alone (tests compare the roads).
  std::optional<FileMatches> search_by_line(std::string_view text, LineDetail detail) const;

 private:
  std::shared_ptr<const re2::RE2> line_re_;
  std::shared_ptr<const re2::RE2> whole_re_;  // absent when the pattern needs the line road
};

// Whether `text` is valid UTF-8.
bool valid_utf8(std::string_view text);

// The file's whole content, or nothing when it cannot be read. Reuses `buffer`.
bool read_whole_file(const char* path, std::string& buffer);

}  // namespace tavik::tools_search
