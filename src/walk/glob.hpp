#pragma once
// Shell-style globs compiled to RE2, in the two dialects this program needs.
//
//   auto g = Glob::compile("src/**/*.{h,cpp}", GlobDialect::Search);
//   if (g && g->matches("src/a/b.cpp")) ...
//
// `Search` is the dialect of the model's Glob and Grep filters: `*`, `?` and classes also match
// `/`, so `*.md` finds files at any depth; `**` as a whole component spans any number of levels;
// `{a,b}` picks one of its comma-separated choices; a backslash is an ordinary character.
// Matching is case-sensitive unless the options say otherwise.
//
// `Ignore` is the dialect of ignore files (.gitignore and friends): `*`, `?` and classes never
// match `/`; `**/` at the start, `/**` at the end and `/**/` in the middle span levels, any other
// `**` is a plain `*`; a backslash escapes the next character; braces are ordinary characters.
//
// A glob always matches the whole path text; paths are written with `/` between components.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace re2 {
class RE2;
}

namespace tavik::walk {

enum class GlobDialect { Search, Ignore };

struct GlobOptions {
  GlobDialect dialect = GlobDialect::Search;
  bool case_insensitive = false;
};

// The RE2 pattern text (without anchors) for `glob`, or the fault in words: "unclosed
// character class; missing ']'", "unclosed alternate group; missing '}'", ...
Result<std::string> glob_to_regex(std::string_view glob, GlobDialect dialect);

class Glob {
 public:
  static Result<Glob> compile(std::string_view glob, GlobOptions options = {});

  bool matches(std::string_view path) const;
  const std::string& glob() const { return glob_; }
  const std::string& regex() const { return regex_; }

 private:
  Glob() = default;
  std::string glob_;
  std::string regex_;
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace tavik::walk
