// What tavik adds before a prompt's model request: the real `tavik --acp` binary against the
// scripted model server, timed from the `session/prompt` line written to its standard input to
// the moment the server had read the whole request (before the server parses it or answers, so
// none of the server's own work is counted). The turn's work before the request (the transcript,
// the system prompt with its git snapshot, instruction files and memory, the tool set) is all in
// it. One untimed prompt goes first: a session's first prompt also detects the platform and
// starts the title job, which later prompts never repeat.
// Arg: 0 for a plain folder, 1 for a git project (a few commits, a changed and an untracked
// file). The difference between the two is what the git snapshot costs a prompt.
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/model_server/model_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class PromptWorld {
 public:
  PromptWorld(bool git, std::uint16_t port) {
    std::string tmpl = (fs::temp_directory_path() / "tavik-prompt-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (auto d : {"home", "config", "work"}) fs::create_directories(root_ / d);
    std::ofstream(root_ / "config" / "config.json")
        << R"({"activeCustomProvider":"bench","customProviders":[{"name":"bench","format":"riradidud",)"
        << R"("baseUrl":"http://127.0.0.1:)" << port << R"(","apiKey":"sk-bench","model":"bench-model"}],)"
        << R"("projects":{")" << work().string() << R"(":{"hasTrustDialogAccepted":true}}})";
    if (git) make_repository();
  }
  ~PromptWorld() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root() const { return root_; }
  fs::path work() const { return root_ / "work"; }
  bool ok() const { return ok_; }

 private:
  void make_repository() {
    const std::string git = "git -C '" + work().string() + "' ";
    ok_ = run_quiet(git + "init -q -b main") && run_quiet(git + "config user.name Bench") &&
          run_quiet(git + "config user.email bench@example.invalid");
    for (int i = 0; i < 8 && ok_; ++i) {
      std::ofstream(work() / ("file" + std::to_string(i) + ".txt")) << std::string(200, static_cast<char>('a' + i));
      ok_ = run_quiet(git + "add -A") && run_quiet(git + "commit -q -m 'change " + std::to_string(i) + "'");
    }
    std::ofstream(work() / "file0.txt", std::ios::app) << "edited\n";
    std::ofstream(work() / "untracked.txt") << "new\n";
  }

  fs::path root_;
  bool ok_ = true;
};

class AcpProcess {
 public:
  explicit AcpProcess(const PromptWorld& world) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string env_config = "TAVIK_CONFIG_DIR=" + (world.root() / "config").string();
    const std::string env_home = "HOME=" + (world.root() / "home").string();
    const std::string env_logs = "TAVIK_LOG_DIR=" + world.root().string();
    const char* path = std::getenv("PATH");
    const std::string env_path = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(world.work().c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>(TAVIK_BINARY_PATH), const_cast<char*>("--acp"), nullptr};
      char* envp[] = {const_cast<char*>(env_config.c_str()), const_cast<char*>(env_home.c_str()),
                      const_cast<char*>(env_logs.c_str()), const_cast<char*>(env_path.c_str()), nullptr};
      ::execve(TAVIK_BINARY_PATH, argv, envp);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~AcpProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::usleep(10000);
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  bool send(const nlohmann::json& message) {
    const std::string line = message.dump() + "\n";
    return ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // Reads messages until the reply to `id`; none after 30 s.
  std::optional<nlohmann::json> reply(int id) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        auto message = nlohmann::json::parse(buffer_.substr(0, newline), nullptr, false);
        buffer_.erase(0, newline + 1);
        if (message.is_object() && message.contains("id") && message["id"] == id && !message.contains("method")) {
          return message;
        }
        continue;
      }
      struct pollfd p {
        out_, POLLIN, 0
      };
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

void BM_AcpPromptToModelRequest(benchmark::State& state) {
  const bool git = state.range(0) != 0;
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  std::mutex mutex;
  std::condition_variable arrived_cv;
  std::optional<Clock::time_point> arrived;
  server.on_request([&](const tavik::testing::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (!arrived) arrived = request.received;
    arrived_cv.notify_all();
  });

  PromptWorld world(git, server.port());
  if (!world.ok()) {
    state.SkipWithError("git could not make the project");
    return;
  }
  AcpProcess tavik(world);
  tavik.send({{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "initialize"},
              {"params", {{"protocolVersion", 1}, {"clientCapabilities", nlohmann::json::object()}}}});
  tavik.send({{"jsonrpc", "2.0"},
              {"id", 2},
              {"method", "session/new"},
              {"params", {{"cwd", world.work().string()}, {"mcpServers", nlohmann::json::array()}}}});
  auto created = tavik.reply(2);
  if (!created || !created->contains("result")) {
    state.SkipWithError("no session");
    return;
  }
  const std::string session_id = (*created)["result"]["sessionId"];

  auto send_prompt = [&](int id) {
    return tavik.send({{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "session/prompt"},
                       {"params", {{"sessionId", session_id}, {"prompt", {{{"type", "text"}, {"text", "say ok"}}}}}}});
  };
  send_prompt(3);
  if (auto first = tavik.reply(3); !first || !first->contains("result")) {
    state.SkipWithError("the first prompt did not finish");
    return;
  }

  int id = 4;
  std::vector<double> samples;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      arrived.reset();
    }
    const auto sent = Clock::now();
    send_prompt(id);
    std::optional<Clock::time_point> at;
    {
      std::unique_lock lock(mutex);
      arrived_cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived.has_value(); });
      at = arrived;
    }
    auto done = tavik.reply(id++);
    if (!at || !done || !done->contains("result")) {
      state.SkipWithError("the prompt did not reach the model server");
      break;
    }
    const double seconds = std::chrono::duration<double>(*at - sent).count();
    samples.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2] * 1000.0;
    state.counters["min_ms"] = samples.front() * 1000.0;
  }
}
BENCHMARK(BM_AcpPromptToModelRequest)
    ->ArgName("git")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
