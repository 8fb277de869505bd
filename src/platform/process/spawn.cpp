/*
 * Starts a child process with piped standard streams and later turns its raw wait status into an
 * exit code. spawn_child checks the command, builds the environment, resolves the program against
 * the PATH in that environment, creates the pipes and calls posix_spawn. The lookup needs the
 * finished environment, so locate goes through the same two steps. Until the spawn has succeeded a
 * local FdSet owns the pipe ends; after that the parent's ends pass to the returned Spawned, whose
 * receiver must close them.
 */
#include "platform/process/spawn.hpp"

#include "platform/process/group_guard.hpp"
#include "platform/process/inherited_env.hpp"
#include "platform/base/environment.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::process::detail {

namespace {

// Every error of a child that cannot be started: "failed to spawn `prog`: <reason>".
Error spawn_error(const std::string& program, const std::string& reason) {
  return Error("failed to spawn `" + program + "`: " + reason, reason);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Layers the program's environment, the inherited variables and cmd.env in rising priority, with
// env_remove beating all three. A lower layer skips a name that a higher one sets: with A=1 in the
// snapshot, A=2 inherited and A=3 in cmd.env, only A=3 is written, and with A in env_remove
// nothing is.
std::vector<std::string> build_env(const Command& cmd) {
  std::vector<std::string> env;
  const auto inherited = cmd.inherit_env ? inherited_variables() : std::vector<std::pair<std::string, std::string>>{};
  const auto masked = cmd.inherit_env ? removed_inherited_variables() : std::vector<std::string>{};
  auto explicit_or_removed = [&cmd](std::string_view key) {
    for (auto& r : cmd.env_remove) {
      if (r == key) return true;
    }
    for (auto& [k, v] : cmd.env) {
      if (k == key) return true;  // replaced below
    }
    return false;
  };
  auto removed = [&](std::string_view key) {
    if (explicit_or_removed(key)) return true;
    for (auto& [k, v] : inherited) {
      if (k == key) return true;  // replaced below
    }
    for (auto& m : masked) {
      if (m == key) return true;  // removed while the program ran
    }
    return false;
  };
  if (cmd.inherit_env) {
    // The program's environment as the one reader gives it, so that a child sees what the
    // program itself reads (a test's overrides included).
    for (const auto& [key, value] : env::snapshot()) {
      if (!removed(key)) env.push_back(key + "=" + value);
    }
  }
  for (auto& [k, v] : inherited) {
    // The narrower test is needed here: removed() also matches the inherited names themselves and
    // would drop this whole layer.
    if (!explicit_or_removed(k)) env.push_back(k + "=" + v);
  }
  for (auto& [k, v] : cmd.env) {
    bool dropped = false;
    for (auto& r : cmd.env_remove) dropped = dropped || r == k;
    if (!dropped) env.push_back(k + "=" + v);
  }
  return env;
}

// Resolves a program name the way execvp would, but against the child's PATH.
Result<std::string> resolve_program(const Command& cmd, const std::vector<std::string>& env) {
  if (cmd.program.find('/') != std::string::npos) return cmd.program;
  // Applies only when the child's environment has no PATH; one that is set but empty replaces it
  // and leaves just the current directory.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  }
  bool denied = false;
  std::size_t start = 0;
  // The bound includes the end so that an empty last entry counts: for "/bin:" the second round
  // starts at 5, the string's size, and yields ".".
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + cmd.program;
    // A relative PATH entry is meant from the child's directory: with cwd /w and the entry bin,
    // prog is looked for at /w/bin/prog.
    if (cmd.cwd && candidate[0] != '/') candidate = (*cmd.cwd / candidate).string();
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // A file without execute permission does not end the search; it only turns the final error
      // from ENOENT into EACCES.
      denied = true;
    }
    start = end + 1;
  }
  return spawn_error(cmd.program, std::strerror(denied ? EACCES : ENOENT));
}

struct FdSet {
  std::vector<int> fds;
  ~FdSet() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int add(int fd) {
    fds.push_back(fd);
    return fd;
  }
  // Gives up ownership by overwriting the stored number with -1, which the destructor skips.
  int release(int fd) {
    for (auto& f : fds) {
      if (f == fd) f = -1;
    }
    return fd;
  }
};

}  // namespace

Result<std::string> locate(const Command& cmd) { return resolve_program(cmd, build_env(cmd)); }

// Own process group; default signal dispositions and an empty mask, whatever this process
// ignores or blocks (SIGPIPE above all).
void set_own_group(posix_spawnattr_t& attr) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The values set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

Result<Spawned> spawn_child(const Command& cmd, bool pipe_stdin) {
  if (cmd.program.empty()) return spawn_error(cmd.program, "no program name given");
  // The strings reach the system as C strings, so a NUL would silently cut them short.
  if (has_nul(cmd.program)) return spawn_error(cmd.program, "the program name contains a NUL byte");
  for (auto& a : cmd.args) {
    if (has_nul(a)) return spawn_error(cmd.program, "an argument contains a NUL byte");
  }
  for (auto& [k, v] : cmd.env) {
    // An '=' in a name would move the split: the name A=B with the value c would reach the child
    // as A with the value B=c.
    if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(v)) {
      return spawn_error(cmd.program, "invalid environment variable name `" + k + "`");
    }
  }
  if (cmd.cwd) {
    struct stat st {};
    if (::stat(cmd.cwd->c_str(), &st) != 0) {
      return spawn_error(cmd.program, "working directory `" + cmd.cwd->string() + "`: " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return spawn_error(cmd.program, "working directory `" + cmd.cwd->string() + "` is not a directory");
    }
  }

  auto env = build_env(cmd);
  auto path = resolve_program(cmd, env);
  if (!path) return std::move(path).error();

  // argv and envp only borrow pointers into cmd and env, so neither may change before posix_spawn
  // returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  FdSet fds;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto make_pipe = [&fds](int p[2]) {
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    fds.add(p[0]);
    fds.add(p[1]);
    return true;
  };
  if ((pipe_stdin && !make_pipe(in)) || !make_pipe(out) || (!cmd.merge_stderr && !make_pipe(err))) {
    return spawn_error(cmd.program, std::string("cannot create a pipe: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  if (pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // These copies must precede the closing of descriptors from 3 up, which takes the original pipe
  // ends away from the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, cmd.merge_stderr ? out[1] : err[1], 2);
  // Descriptors the rest of the program forgot to mark close-on-exec stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd->c_str());

  set_own_group(attr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc is what gets reported, not errno.
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) return spawn_error(cmd.program, std::strerror(rc));

  Spawned s;
  s.pid = pid;
  s.guarded_group = guard_group(pid);
  // Only the parent's ends are released. A write end of stdout left open here would keep its
  // reader from ever seeing end of file.
  if (pipe_stdin) s.stdin_fd = fds.release(in[1]);
  s.stdout_fd = fds.release(out[0]);
  if (!cmd.merge_stderr) s.stderr_fd = fds.release(err[0]);
  return s;  // the child's ends close with `fds`
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // Replaces only the default disposition, so a handler installed earlier stays in place.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

// A child ended by signal 9 gives 137 and sets *signal to 9. After a normal exit *signal is left
// untouched, and a status that is neither gives -1.
int decode_status(int raw, std::optional<int>* signal) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) {
    *signal = WTERMSIG(raw);
    return 128 + WTERMSIG(raw);
  }
  return -1;
}

// Closes the fds it holds unless released.
int open_pidfd(pid_t pid) {
  // glibc 2.36 declares pidfd_open without C linkage: call the system call directly.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace tavik::process::detail
