#pragma once
// The self-checking file content written by the killed-writer test: a header naming the
// version, a body of one repeated letter, and a trailer repeating the version. Any mix of two
// versions or any cut shows.

#include <cstdio>
#include <string>
#include <string_view>

inline std::string version_content(unsigned long version, size_t body_size) {
  std::string out = "v" + std::to_string(version) + "\n";
  out.append(body_size, static_cast<char>('a' + version % 26));
  out += "\nend " + std::to_string(version) + "\n";
  return out;
}

// True when `text` is exactly version_content(v, body_size) for some v.
inline bool is_whole_version(std::string_view text, size_t body_size) {
  if (text.size() < 2 || text[0] != 'v') return false;
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return false;
  unsigned long version = 0;
  if (std::sscanf(std::string(text.substr(1, eol - 1)).c_str(), "%lu", &version) != 1) return false;
  return text == version_content(version, body_size);
}
