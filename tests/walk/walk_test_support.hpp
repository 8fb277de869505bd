#pragma once
// Helpers of the walker tests: a walk collected into a sorted list, and git run in a directory
// with a home of the test's own (so the machine's git configuration never leaks in).

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "walk/walker.hpp"
#include "support/shell_run.hpp"

namespace tavik::walk::testing {

struct Found {
  std::set<std::string> files;  // relative paths of regular files
  std::set<std::string> dirs;
  std::set<std::string> links;
};

inline Found collect(const std::string& root, WalkOptions options, std::size_t threads = 4) {
  Found found;
  std::mutex m;
  Walk walk(root, std::move(options), [&](const WalkEntry& e) {
    std::lock_guard lock(m);
    switch (e.kind) {
      case EntryKind::File:
        found.files.emplace(e.relative);
        break;
      case EntryKind::Directory:
        found.dirs.emplace(e.relative);
        break;
      case EntryKind::Symlink:
        found.links.emplace(e.relative);
        break;
      case EntryKind::Other:
        break;
    }
  });
  walk_with_threads(walk, threads);
  return found;
}

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Runs `command` under sh in `dir` with HOME set to `home`; returns its standard output.
inline std::string run_in(const std::string& dir, const std::string& home, const std::string& command) {
  const std::string line =
      "cd " + quoted(dir) + " && env -u XDG_CONFIG_HOME HOME=" + quoted(home) + " GIT_CONFIG_NOSYSTEM=1 " + command;
  return tavik::testing::shell_output(line);
}

}  // namespace tavik::walk::testing
