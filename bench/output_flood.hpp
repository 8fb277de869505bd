#pragma once
// What the output-flood benchmarks share: the command that floods (and records when it ended)
// and the memory figures of the process under test, from /proc.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tavik::bench {

// Prints `bytes` bytes of "ABC...Z" lines, then writes the time it ended (ns since the epoch)
// to `end_file`.
inline std::string flood_command(std::int64_t bytes, const std::string& end_file) {
  return "yes ABCDEFGHIJKLMNOPQRSTUVWXYZ | head -c " + std::to_string(bytes) + "; date +%s%N > '" + end_file + "'";
}

// A line of /proc/<pid>/status in MiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double status_mib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == key + ":") {
      double kib = 0;
      in >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

}  // namespace tavik::bench
