#pragma once
// Installs the program's logging with `directives` while standard error goes to a temporary
// file, so a test can read back exactly what the log wrote. Logging can be installed once per
// process: use one capture per test binary.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/log/log.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

class LogCapture {
 public:
  // Check `installed()` before relying on the capture.
  explicit LogCapture(const char* directives) : dir_("tavik-log"), path_(dir_.path() / "log.txt") {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
    ::setenv("TAVIK_LOG", directives, 1);
    ::setenv("NO_COLOR", "1", 1);
    installed_ = log::init_logging(false).ok();
  }
  ~LogCapture() { restore(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool installed() const { return installed_; }

  // Gives standard error back and returns everything logged so far.
  std::string finish() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
  bool installed_ = false;
};

}  // namespace tavik::testing
