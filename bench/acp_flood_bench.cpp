// The owner's client reaching `tavik --acp --acp-port 0` while another user (uid 65534) holds 200
// connections to the port and opens each again the moment the server closes it. Time: from the
// owner's connect to the initialize reply. Arg held=1: the server is stopped (SIGSTOP) while the
// stranger's connections pile up and the owner connects, and resumed 1.5 s later; the time is
// then counted from the resume. Needs root (to run the stranger as another user); skipped
// otherwise. Run with --benchmark_repetitions for the spread.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_flood_stop = 0;
void stop_flood(int) { g_flood_stop = 1; }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The stranger: runs in a child as uid 65534 until SIGTERM.
[[noreturn]] void run_flood(std::uint16_t port, int connections) {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
  std::signal(SIGTERM, stop_flood);
  const sockaddr_in addr = loopback(port);
  const int ep = ::epoll_create1(0);
  auto open_one = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  };
  for (int i = 0; i < connections; ++i) open_one();
  epoll_event events[256];
  char buffer[256];
  while (!g_flood_stop) {
    const int n = ::epoll_wait(ep, events, 256, 100);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      const ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0 || (r < 0 && errno == EAGAIN)) continue;
      ::close(fd);
      open_one();
    }
  }
  ::_exit(0);
}

struct World {
  fs::path root;
  World() : root(fs::temp_directory_path() / ("tavik-acp-flood-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(root / "config");
    fs::create_directories(root / "work");
    fs::create_directories(root / "home");
    std::ofstream(root / "config" / "config.json")
        << R"({"projects":{")" << (root / "work").string() << R"(":{"hasTrustDialogAccepted":true}}})";
  }
  ~World() { fs::remove_all(root); }
};

pid_t start_tavik(const World& world, const fs::path& err_path) {
  const std::string env_config = "TAVIK_CONFIG_DIR=" + (world.root / "config").string();
  const std::string env_home = "HOME=" + (world.root / "home").string();
  const std::string env_logs = "TAVIK_LOG_DIR=" + world.root.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(null, 1);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::chdir((world.root / "work").c_str());
    char* argv[] = {const_cast<char*>(TAVIK_BINARY_PATH), const_cast<char*>("--acp"), const_cast<char*>("--acp-port"),
                    const_cast<char*>("0"), nullptr};
    char* envp[] = {const_cast<char*>(env_config.c_str()), const_cast<char*>(env_home.c_str()),
                    const_cast<char*>(env_logs.c_str()), nullptr};
    ::execve(TAVIK_BINARY_PATH, argv, envp);
    ::_exit(127);
  }
  return pid;
}

std::optional<std::uint16_t> listening_port(const fs::path& err_path) {
  const std::regex line("tavik: ACP listening on tcp://127\\.0\\.0\\.1:(\\d+)\n");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    std::ifstream in(err_path);
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    const std::string s = text.str();
    if (std::regex_search(s, m, line)) return static_cast<std::uint16_t>(std::stoi(m[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Connects without waiting; the initialize request is written once the connection is up.
struct Owner {
  int fd = -1;
  bool sent = false;
  std::string got;
};

bool owner_connect(Owner& owner, std::uint16_t port) {
  owner.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const sockaddr_in addr = loopback(port);
  return owner.fd >= 0 &&
         (::connect(owner.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS);
}

// Drives the owner's connection until the first reply line; false after `limit`.
bool owner_answered(Owner& owner, std::chrono::milliseconds limit) {
  static const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
      "\n";
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd p{owner.fd, static_cast<short>(owner.sent ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    if (!owner.sent) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(owner.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return false;
      if (::write(owner.fd, initialize.data(), initialize.size()) != static_cast<ssize_t>(initialize.size())) return false;
      owner.sent = true;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(owner.fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    owner.got.append(buffer, static_cast<std::size_t>(n));
    if (owner.got.find('\n') != std::string::npos) return true;
  }
  return false;
}

void BM_AcpOwnerInitializeUnderFlood(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root, to run the flooding client as another user (uid 65534)");
    return;
  }
  const bool held = state.range(0) != 0;
  World world;
  const fs::path err_path = world.root / "stderr.txt";
  double worst = 0;
  for (auto _ : state) {
    // The last run's listening line must not be read for this one's.
    fs::remove(err_path);
    const pid_t tavik = start_tavik(world, err_path);
    const auto port = listening_port(err_path);
    if (!port) {
      ::kill(tavik, SIGKILL);
      ::waitpid(tavik, nullptr, 0);
      state.SkipWithError("tavik never listened");
      break;
    }
    const pid_t flood = ::fork();
    if (flood == 0) run_flood(*port, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Owner owner;
    Clock::time_point from;
    bool answered = false;
    if (!held) {
      from = Clock::now();
      answered = owner_connect(owner, *port) && owner_answered(owner, std::chrono::seconds(20));
    } else {
      ::kill(tavik, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      const bool connecting = owner_connect(owner, *port);
      // The kernel completes the owner's handshake meanwhile, if its queue has room.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      from = Clock::now();
      ::kill(tavik, SIGCONT);
      answered = connecting && owner_answered(owner, std::chrono::seconds(20));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    ::kill(flood, SIGTERM);
    ::waitpid(flood, nullptr, 0);
    if (owner.fd >= 0) ::close(owner.fd);
    ::kill(tavik, SIGCONT);
    ::kill(tavik, SIGTERM);
    ::waitpid(tavik, nullptr, 0);
    if (!answered) {
      state.SkipWithError("the owner's initialize was not answered within 20 s");
      break;
    }
  }
  state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_AcpOwnerInitializeUnderFlood)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("held")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
