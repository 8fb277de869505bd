#pragma once
// Helpers shared by the process and child tests.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <fstream>
#include <string>

#include "platform/process/process.hpp"
#include "support/co_assert.hpp"

namespace tavik::process::testing {

inline Command sh(std::string script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// A process is gone when it no longer exists or is a zombie waiting for its reaper.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace tavik::process::testing
