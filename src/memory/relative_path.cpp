/*
 * Shortens a path for display by building a home form and a working-directory form as plain text,
 * without touching the disk, and picking between them.
 */
#include "memory/relative_path.hpp"

#include <cstdlib>
#include <optional>

#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::memory::relative_path {

// The views point into the caller's text, which must outlive them. Empty components are skipped,
// so "/a//b/" gives "a" and "b"; the loop runs one step past the end to flush the last one.
std::vector<std::string_view> split_components(std::string_view s) {
  if (!s.empty() && (s[0] == '/' || s[0] == '\\')) s.remove_prefix(1);
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string format_relative_display(std::string_view path, std::string_view home, std::string_view cwd) {
  std::optional<std::string> home_form;
  if (!home.empty() && path.starts_with(home)) home_form = "~" + std::string(path.substr(home.size()));
  std::optional<std::string> cwd_form;
  if (path.starts_with(cwd)) {
    if (path.size() == cwd.size()) {
      cwd_form = "./";
    } else if (path[cwd.size()] == '/' || path[cwd.size()] == '\\') {
      cwd_form = "./" + std::string(path.substr(cwd.size() + 1));
    } else {
      // The text matches but ends inside a component, so the path lies beside `cwd`. For "/w/ab/x"
      // and "/w/a" one component is shared, one "/.." climbs out of "a", and the result is
      // "./../ab/x".
      const auto p = split_components(path);
      const auto c = split_components(cwd);
      std::size_t common = 0;
      while (common < p.size() && common < c.size() && p[common] == c[common]) ++common;
      std::string out = ".";
      for (std::size_t i = common; i < c.size(); ++i) out += "/..";
      for (std::size_t i = common; i < p.size(); ++i) out += "/" + std::string(p[i]);
      cwd_form = out;
    }
  }
  if (cwd_form && (!home_form || cwd_form->size() < home_form->size())) return *cwd_form;
  if (home_form) return *home_form;
  return std::string(path);
}

std::string memory_updated_notice(std::string_view path, std::string_view home, std::string_view cwd) {
  return "Memory updated in " + format_relative_display(path, home, cwd) + " \u00b7 /memory to edit";
}

std::string home_text() {
  if (auto v = env::utf8("HOME")) return *v;
  return "";
}

}  // namespace tavik::memory::relative_path
