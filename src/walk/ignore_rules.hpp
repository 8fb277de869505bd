#pragma once
// The patterns of one ignore file (.gitignore, .ignore, a repository's info/exclude, the user's
// global excludes file), with git's meaning:
//
//   build/        a directory named build, at any depth below the file's directory
//   /notes.txt    only directly in the file's directory (a slash anchors the pattern)
//   docs/*.md     anchored too; `*` stops at `/`
//   **/tmp, a/**/b, logs/**   `**` spans directory levels as a whole component
//   !keep.log     re-includes what an earlier pattern ignored
//   \#name, \!name, "name\ "  escapes for a leading `#` or `!` and a trailing space
//
// The last pattern that matches decides. Patterns that git itself would reject (a dangling
// backslash, a reversed range) are skipped, as git skips them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tavik::walk {

enum class IgnoreVerdict { None, Ignore, Include };

class IgnoreRules {
 public:
  IgnoreRules();
  ~IgnoreRules();
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;

  // Parses the text of an ignore file.
  static IgnoreRules parse(std::string_view text);

  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }

  // `relative`: the path below the file's directory, components joined by `/`.
  IgnoreVerdict match(std::string_view relative, bool is_dir) const;

 private:
  struct Pattern {
    bool negated = false;
    bool dir_only = false;
    bool whole_path = false;  // anchored: matched against the whole relative path, else the name
    std::string literal;      // set when the pattern has no wildcard: compared as bytes
    std::string suffix;       // set for `*<literal>` name patterns: compared as a tail
    std::shared_ptr<const re2::RE2> re;
  };
  bool pattern_matches(const Pattern& p, std::string_view relative, std::string_view name) const;

  std::vector<Pattern> patterns_;
};

}  // namespace tavik::walk
