#pragma once
// The interactive interface on a pseudo-terminal for the benchmarks: a sandbox (home, configuration
// pointing at a model server on loopback, a trusted work folder, onboarding done so that no wizard
// takes the keys) and the real binary on a 100x30 terminal whose output is read as it comes
// (TAVIK_BENCH_BINARY names another one to drive).

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::bench {

using Clock = std::chrono::steady_clock;

class Sandbox {
 public:
  // `port` 9 is closed: the idle cases never reach a model.
  explicit Sandbox(std::uint16_t port = 9) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavik-tui-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (auto d : {"home", "config", "work"}) std::filesystem::create_directories(root_ / d);
    std::ofstream(root_ / "config" / "config.json")
        << R"({"hasCompletedOnboarding":true,"activeCustomProvider":"bench","customProviders":[{"name":"bench","format":"riradidud",)"
        << R"("baseUrl":"http://127.0.0.1:)" << port << R"(","apiKey":"sk-bench","model":"bench-model"}],"projects":{")"
        << (root_ / "work").string() << R"(":{"hasTrustDialogAccepted":true}}})";
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// tavik on a 100x30 pseudo-terminal; what it writes is read as it comes.
class PtyTavik {
 public:
  // `args`: what follows the program name on its command line (none: the plain interface).
  explicit PtyTavik(const Sandbox& box, std::vector<std::string> args = {}) {
    struct winsize ws {};
    ws.ws_row = 30;
    ws.ws_col = 100;
    const char* other = std::getenv("TAVIK_BENCH_BINARY");
    const std::string binary = other && *other ? other : TAVIK_BINARY_PATH;
    started_ = Clock::now();
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (::chdir((box.root() / "work").c_str()) != 0) ::_exit(126);
      ::setenv("HOME", (box.root() / "home").c_str(), 1);
      ::setenv("TAVIK_CONFIG_DIR", (box.root() / "config").c_str(), 1);
      ::setenv("TAVIK_LOG_DIR", box.root().c_str(), 1);
      ::setenv("TERM", "xterm-256color", 1);
      // The start-up update check must not reach a real registry: a closed loopback port.
      ::setenv("TAVIK_UPDATE_REGISTRY_URL", "http://127.0.0.1:9/", 1);
      for (const char* name : {"RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "TAVIK_UI_MODE", "TAVIK_LOG"})
        ::unsetenv(name);
      std::vector<char*> argv = {const_cast<char*>("tavik")};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~PtyTavik() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      drain_for(std::chrono::milliseconds(200));
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  Clock::time_point started() const { return started_; }
  pid_t pid() const { return pid_; }

  // Its resident memory now, from /proc (VmRSS).
  double rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

  // The processor time tavik has used so far (user and system), from /proc.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields after it do not. utime and stime are
    // fields 14 and 15 of proc(5), the 12th and 13th after the name.
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
      if (i >= 11) ticks += std::stod(field);
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
  }

  // Reads until `needle` shows up in what was written since the last call; false on time-out.
  bool read_until(std::string_view needle, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (seen_.find(needle) != std::string::npos) {
        seen_.clear();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      if (!read_some(static_cast<int>(left))) return false;
    }
  }

  // Reads until `done` holds (asked after every read); false on time-out.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !read_some(static_cast<int>(left))) return false;
    }
    return true;
  }

  void write(std::string_view bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }

  // Every byte read from now on is also given to `sink` (a screen model, say).
  void on_output(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  // Reads whatever arrives within `d`, as a terminal would meanwhile.
  void drain_for(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end && read_some(10)) {
    }
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    if (sink_) sink_(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  Clock::time_point started_;
  std::string seen_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace tavik::bench
