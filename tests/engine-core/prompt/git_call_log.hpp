#pragma once
// A `git` put first on PATH that notes every call before it runs the real one, so a test sees
// each query a prompt makes.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include "platform/base/environment.hpp"

namespace tavik::engine::git_context {

// The real git program, as the runner would find it on PATH.
inline std::filesystem::path real_git() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/git";
}

// Puts a `git` first on PATH that notes each call (its arguments after the safety options, one
// call a line) and then runs the real one, so a test sees every query a prompt makes.
class GitCallLog {
 public:
  explicit GitCallLog(const std::filesystem::path& dir) : dir_(dir / "bin"), log_(dir / "git-calls.log") {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "git") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_.string() << "'\nexec '"
                                << real_git().string() << "' \"$@\"\n";
    std::filesystem::permissions(dir_ / "git", std::filesystem::perms::owner_all);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    tavik::env::set_override("PATH", (dir_.string() + ":" + saved_path_).c_str());
  }
  ~GitCallLog() { tavik::env::set_override("PATH", saved_path_.c_str()); }

  // The calls since the last take, sorted: the queries run side by side, in no fixed order.
  std::vector<std::string> take() {
    std::vector<std::string> calls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      constexpr std::string_view kSafety = "-c core.fsmonitor=false -c log.showSignature=false ";
      if (line.starts_with(kSafety)) line.erase(0, kSafety.size());
      calls.push_back(line);
    }
    std::error_code ec;
    std::filesystem::remove(log_, ec);
    std::sort(calls.begin(), calls.end());
    return calls;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::string saved_path_;
};

}  // namespace tavik::engine::git_context
