// The protocol server: decoding inbound frames, writing session updates, and the real binary's
// start-up to its `initialize` reply with the peak memory of an idle session.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acp/server/framing.hpp"
#include "acp/server/transport.hpp"

namespace {

using tavik::acp::framing::Decoded;
using tavik::acp::framing::DecodeKind;
using tavik::acp::framing::FrameDecoder;

void BM_AcpFrameDecodeNewline(benchmark::State& state) {
  std::string message =
      R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":[{"type":"text","text":")";
  message += std::string(160, 'x') + "\"}]}}\n";
  std::string input;
  for (int i = 0; i < 1000; ++i) input += message;
  for (auto _ : state) {
    FrameDecoder decoder;
    std::size_t frames = 0;
    for (std::size_t at = 0; at < input.size(); at += 4096) {
      decoder.append(std::string_view(input).substr(at, 4096));
      for (Decoded d = decoder.next(); d.kind == DecodeKind::Frame; d = decoder.next()) ++frames;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_AcpFrameDecodeNewline);

// A client sends one frame far over the size limit (and, in the second form, nothing but white
// space): refusing it must cost time in proportion to its size, with the decoder's buffer staying
// small. Arg: megabytes sent. bytes_per_second should hold steady as the size grows.
void BM_AcpOversizeFrameRefused(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  const bool blank = state.range(1) != 0;
  const std::string chunk = blank ? std::string(4096, ' ') : [] {
    std::string c(4096, 'x');
    return c;
  }();
  std::size_t peak_buffered = 0;
  for (auto _ : state) {
    FrameDecoder decoder;
    if (!blank) decoder.append(R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"text":")");
    std::size_t oversize = 0;
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
      decoder.append(chunk);
      for (Decoded d = decoder.next(); d.kind != DecodeKind::None; d = decoder.next()) {
        if (d.kind == DecodeKind::Oversize) ++oversize;
      }
      peak_buffered = std::max(peak_buffered, decoder.buffered());
    }
    decoder.append("\"}}\n");
    for (Decoded d = decoder.next(); d.kind != DecodeKind::None; d = decoder.next()) {
      if (d.kind == DecodeKind::Oversize) ++oversize;
    }
    benchmark::DoNotOptimize(oversize);
  }
  state.counters["peak_buffered_bytes"] = static_cast<double>(peak_buffered);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_AcpOversizeFrameRefused)
    ->ArgsProduct({{10, 50, 100}, {0, 1}})
    ->ArgNames({"MiB", "blank"})
    ->Unit(benchmark::kMillisecond);

void BM_AcpSessionUpdateNotification(benchmark::State& state) {
  tavik::protocol::SessionUpdateParams params{
      "sess-18f1d9fd3bf59f35-0",
      tavik::protocol::AgentMessageChunk{tavik::protocol::acp::ContentBlock::text(std::string(80, 'w'))}};
  for (auto _ : state) {
    auto text = tavik::acp::transport::session_update_notification(params);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AcpSessionUpdateNotification);

// Reads one line from `fd`, or gives up after 10 s.
bool read_line(int fd, std::string& line) {
  line.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::string rest;
    std::getline(status, rest);
  }
  return 0;
}

// Spawn of `tavik --acp` to its initialize reply; counter: peak RSS after a session is open.
void BM_AcpSpawnToInitializeReply(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tavik-acp-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "config");
  fs::create_directories(root / "work");
  fs::create_directories(root / "home");
  std::ofstream(root / "config" / "config.json")
      << R"({"projects":{")" << (root / "work").string() << R"(":{"hasTrustDialogAccepted":true}}})";
  const std::string env_config = "TAVIK_CONFIG_DIR=" + (root / "config").string();
  const std::string env_home = "HOME=" + (root / "home").string();
  const std::string env_logs = "TAVIK_LOG_DIR=" + root.string();
  // LD_PRELOAD=libcurl.so.4 passed on measures the start with the HTTP stack loaded eagerly.
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string env_preload = preload && *preload ? std::string("LD_PRELOAD=") + preload : std::string();
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
      "\n";
  const std::string session_new = R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":")" +
                                  (root / "work").string() +
                                  R"("}})"
                                  "\n";
  long rss = 0;
  for (auto _ : state) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::chdir((root / "work").c_str());
      char* argv[] = {const_cast<char*>(TAVIK_BINARY_PATH), const_cast<char*>("--acp"), nullptr};
      char* envp[] = {const_cast<char*>(env_config.c_str()), const_cast<char*>(env_home.c_str()),
                      const_cast<char*>(env_logs.c_str()), const_cast<char*>(env_preload.c_str()), nullptr};
      if (env_preload.empty()) envp[3] = nullptr;
      ::execve(TAVIK_BINARY_PATH, argv, envp);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::string line;
    (void)!::write(in[1], initialize.data(), initialize.size());
    const bool got = read_line(out[0], line);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (got) {
      (void)!::write(in[1], session_new.data(), session_new.size());
      if (read_line(out[0], line)) rss = peak_rss_kib(pid);
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    if (!got) {
      state.SkipWithError("no initialize reply");
      break;
    }
  }
  state.counters["idle_session_peak_rss_kib"] = static_cast<double>(rss);
  fs::remove_all(root);
}
BENCHMARK(BM_AcpSpawnToInitializeReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
