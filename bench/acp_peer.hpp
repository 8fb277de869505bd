#pragma once
// The real `tavik --acp` binary as an editor drives it, for the benchmarks that time whole
// protocol exchanges: a private home and configuration folder pointing at the scripted model
// server, a working folder (a plain one or a small git project), and the process with its
// standard input and output as pipes. Messages are read with the moment each line arrived.
//
// TAVIK_BENCH_BINARY names another tavik binary to drive (say, one built from an older commit),
// so one benchmark build measures two binaries side by side; TAVIK_BENCH_PRELOAD is handed to
// the child as LD_PRELOAD.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::bench {

using Clock = std::chrono::steady_clock;

inline bool run_quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string tavik_binary() {
  const char* other = std::getenv("TAVIK_BENCH_BINARY");
  return other && *other ? other : TAVIK_BINARY_PATH;
}

class AcpWorld {
 public:
  AcpWorld(bool git, std::uint16_t port) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavik-acp-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (auto d : {"home", "config", "work"}) std::filesystem::create_directories(root_ / d);
    std::ofstream(root_ / "config" / "config.json")
        << R"({"activeCustomProvider":"bench","customProviders":[{"name":"bench","format":"riradidud",)"
        << R"("baseUrl":"http://127.0.0.1:)" << port << R"(","apiKey":"sk-bench","model":"bench-model"}],)"
        << R"("projects":{")" << work().string() << R"(":{"hasTrustDialogAccepted":true}}})";
    if (git) make_repository();
  }
  ~AcpWorld() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  AcpWorld(const AcpWorld&) = delete;
  AcpWorld& operator=(const AcpWorld&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path work() const { return root_ / "work"; }
  bool ok() const { return ok_; }

 private:
  // A few commits, a changed and an untracked file: every query of the snapshot has an answer.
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

  std::filesystem::path root_;
  bool ok_ = true;
};

struct Received {
  nlohmann::json message;
  Clock::time_point at;
};

class AcpPeer {
 public:
  // `binary`: the tavik to run; empty for tavik_binary().
  explicit AcpPeer(const AcpWorld& world, std::string binary = {}) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    if (binary.empty()) binary = tavik_binary();
    const char* path = std::getenv("PATH");
    const char* preload = std::getenv("TAVIK_BENCH_PRELOAD");
    std::vector<std::string> env = {"TAVIK_CONFIG_DIR=" + world.config().string(),
                                    "HOME=" + (world.root() / "home").string(),
                                    "TAVIK_LOG_DIR=" + world.root().string(),
                                    std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
    if (preload && *preload) env.push_back(std::string("LD_PRELOAD=") + preload);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(world.work().c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--acp"), nullptr};
      ::execve(binary.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~AcpPeer() {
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
        ::usleep(2000);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  AcpPeer(const AcpPeer&) = delete;
  AcpPeer& operator=(const AcpPeer&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  bool send(const nlohmann::json& message) {
    const std::string line = message.dump() + "\n";
    return ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // Lines already framed, in one write (several requests arriving together).
  bool send_raw(const std::string& lines) {
    std::size_t done = 0;
    while (done < lines.size()) {
      const ssize_t n = ::write(in_, lines.data() + done, lines.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool request(int id, std::string method, nlohmann::json params) {
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}});
  }

  // The next message, stamped with the moment its line was read; none after `within`.
  std::optional<Received> next(std::chrono::milliseconds within = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + within;
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        auto message = nlohmann::json::parse(buffer_.substr(0, newline), nullptr, false);
        buffer_.erase(0, newline + 1);
        if (message.is_object()) return Received{std::move(message), stamp_};
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      struct pollfd p {
        out_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      stamp_ = Clock::now();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads until the reply to `id`, handing every other message to `seen`.
  std::optional<Received> reply(int id, const std::function<void(const Received&)>& seen = {}) {
    while (auto got = next()) {
      const auto& m = got->message;
      if (m.contains("id") && m["id"] == id && !m.contains("method")) return got;
      if (seen) seen(*got);
    }
    return std::nullopt;
  }

  // The resident memory of the process now, in MiB (0 when it cannot be read).
  // The processor time the server has used so far (every thread, user and system), in
  // milliseconds: steadier than the wall time on a loaded machine.
  double cpu_ms() const {
    clockid_t clock{};
    timespec ts{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }

  double rss_mib() const { return status_mib("VmRSS:"); }
  // The part of it that is the process's own memory: the rest, pages of the binary and libraries,
  // varies from one copy of the same binary to another with how the page cache holds them.
  double anon_rss_mib() const { return status_mib("RssAnon:"); }
  // The most resident memory the process has held since it started.
  double peak_rss_mib() const { return status_mib("VmHWM:"); }

 private:
  double status_mib(std::string_view field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    }
    return 0;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  Clock::time_point stamp_;
  Clock::time_point started_;
};

inline bool is_message_chunk(const nlohmann::json& m) {
  return m.value("method", "") == "session/update" && m.contains("params") &&
         m["params"].contains("update") && m["params"]["update"].value("sessionUpdate", "") == "agent_message_chunk";
}

// Answers a permission request of the server with its allow-once option; false when `m` is
// no permission request.
inline bool allow_once(AcpPeer& peer, const nlohmann::json& m) {
  if (m.value("method", "") != "session/request_permission") return false;
  std::string option;
  for (const auto& o : m["params"]["options"]) {
    if (o.value("kind", "") == "allow_once") option = o.value("optionId", "");
  }
  peer.send({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {{"outcome", {{"outcome", "selected"}, {"optionId", option}}}}}});
  return true;
}

inline nlohmann::json text_prompt(const std::string& session_id, const std::string& text) {
  return {{"sessionId", session_id}, {"prompt", {{{"type", "text"}, {"text", text}}}}};
}

inline nlohmann::json initialize_params() {
  return {{"protocolVersion", 1}, {"clientCapabilities", nlohmann::json::object()}};
}

// initialize, then session/new in the world's working folder (request ids 1 and 2): the session
// id, or none when either fails.
inline std::optional<std::string> open_session(AcpPeer& peer, const AcpWorld& world) {
  peer.request(1, "initialize", initialize_params());
  peer.request(2, "session/new", {{"cwd", world.work().string()}, {"mcpServers", nlohmann::json::array()}});
  auto created = peer.reply(2);
  if (!created || !created->message.contains("result")) return std::nullopt;
  return created->message["result"]["sessionId"].get<std::string>();
}

// One prompt's figures: from the request line written to the first message chunk, and from that
// chunk to the prompt's reply (what the end of the turn costs once the answer streams).
struct PromptTimes {
  double first_chunk_ms = 0;
  double chunk_to_reply_ms = 0;
  bool ok = false;
};

inline PromptTimes timed_prompt(AcpPeer& peer, int id, const std::string& session_id, const std::string& text) {
  PromptTimes t;
  const auto sent = Clock::now();
  if (!peer.request(id, "session/prompt", text_prompt(session_id, text))) return t;
  std::optional<Clock::time_point> chunk;
  auto done = peer.reply(id, [&](const Received& r) {
    if (!chunk && is_message_chunk(r.message)) chunk = r.at;
  });
  if (!done || !done->message.contains("result") || !chunk) return t;
  t.first_chunk_ms = std::chrono::duration<double, std::milli>(*chunk - sent).count();
  t.chunk_to_reply_ms = std::chrono::duration<double, std::milli>(done->at - *chunk).count();
  t.ok = true;
  return t;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace tavik::bench
