// The interactive interface as a person meets it: the real binary on a pseudo-terminal, timed
// from the process start to its first frame, and from a key written to the terminal to the
// character drawn back. The configuration points at a closed port: nothing here talks to a model.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavik-tui-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (auto d : {"home", "config", "work"}) std::filesystem::create_directories(root_ / d);
    std::ofstream(root_ / "config" / "config.json")
        << R"({"activeCustomProvider":"bench","customProviders":[{"name":"bench","format":"riradidud",)"
        << R"("baseUrl":"http://127.0.0.1:9","apiKey":"sk-bench","model":"bench-model"}],"projects":{")"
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
  explicit PtyTavik(const Sandbox& box) {
    struct winsize ws {};
    ws.ws_row = 30;
    ws.ws_col = 100;
    started_ = Clock::now();
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (::chdir((box.root() / "work").c_str()) != 0) ::_exit(126);
      ::setenv("HOME", (box.root() / "home").c_str(), 1);
      ::setenv("TAVIK_CONFIG_DIR", (box.root() / "config").c_str(), 1);
      ::setenv("TAVIK_LOG_DIR", box.root().c_str(), 1);
      ::setenv("TERM", "xterm-256color", 1);
      for (const char* name : {"RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "TAVIK_UI_MODE", "TAVIK_LOG"})
        ::unsetenv(name);
      ::execl(TAVIK_BINARY_PATH, "tavik", static_cast<char*>(nullptr));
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

  void write(std::string_view bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  void drain_for(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end && read_some(10)) {
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  Clock::time_point started_;
  std::string seen_;
};

constexpr std::string_view kFirstFrameMark = " Tavik";  // the header of the first frame

void BM_TuiFirstFrame(benchmark::State& state) {
  Sandbox box;
  for (auto _ : state) {
    PtyTavik tavik(box);
    if (!tavik.read_until(kFirstFrameMark, std::chrono::seconds(20))) {
      state.SkipWithError("no first frame within 20 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - tavik.started()).count());
  }
}
BENCHMARK(BM_TuiFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TuiKeystrokeToScreen(benchmark::State& state) {
  Sandbox box;
  PtyTavik tavik(box);
  if (!tavik.read_until(kFirstFrameMark, std::chrono::seconds(20))) {
    state.SkipWithError("no first frame within 20 s");
    return;
  }
  tavik.read_until("\x07never", std::chrono::milliseconds(500));  // let the start settle
  for (auto _ : state) {
    const auto sent = Clock::now();
    tavik.write("z");
    if (!tavik.read_until("z", std::chrono::seconds(5))) {
      state.SkipWithError("the key was not drawn within 5 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    if (state.iterations() % 60 == 59) tavik.write("\x15");  // Ctrl+U keeps the composer one row
  }
}
BENCHMARK(BM_TuiKeystrokeToScreen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
