#pragma once
// Helpers of the scan tests: the updates a run sent, collected off the channel, and small
// executable scripts standing in for git and rg.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "tui/scan/scan_update.hpp"

namespace tavik::tui::scan::testing {

// Every update waiting on the channel, in order.
inline std::vector<FileScanUpdate> drain(ScanReceiver& rx) {
  std::vector<FileScanUpdate> out;
  while (auto u = rx.try_recv()) out.push_back(std::move(*u));
  return out;
}

// The sizes of the path batches among `updates` (tracked and untracked alike).
inline std::vector<std::size_t> batch_sizes(const std::vector<FileScanUpdate>& updates) {
  std::vector<std::size_t> out;
  for (const auto& u : updates) {
    if (const auto* t = std::get_if<TrackedFiles>(&u)) out.push_back(t->paths.size());
    if (const auto* t = std::get_if<UntrackedFiles>(&u)) out.push_back(t->paths.size());
  }
  return out;
}

inline std::vector<std::string> all_paths(const std::vector<FileScanUpdate>& updates) {
  std::vector<std::string> out;
  for (const auto& u : updates) {
    if (const auto* t = std::get_if<TrackedFiles>(&u)) out.insert(out.end(), t->paths.begin(), t->paths.end());
    if (const auto* t = std::get_if<UntrackedFiles>(&u)) out.insert(out.end(), t->paths.begin(), t->paths.end());
  }
  return out;
}

// Writes an executable shell script.
inline std::string script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

}  // namespace tavik::tui::scan::testing
