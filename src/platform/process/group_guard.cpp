#include "platform/process/group_guard.hpp"

#include "platform/process/spawn.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavik::process::detail {

namespace {

// Reads "+ <group>" and "- <group>" lines and keeps the list of announced groups (with a blank on
// either side of each, so a removal matches whole numbers only; no command is started for it).
// The loop runs in the background so that the shell we start exits at once and is reaped here;
// the loop is then adopted by init. The pipe is its descriptor 3.
constexpr const char* kScript =
    "(l=' '\n"
    "while read -r o g <&3; do\n"
    "  case $o in\n"
    "    +) l=\"$l$g \" ;;\n"
    "    -) case $l in *\" $g \"*) l=\"${l%% $g *} ${l#* $g }\" ;; esac ;;\n"
    "  esac\n"
    "done\n"
    "for g in $l; do kill -KILL \"-$g\"; done) &";

struct Guard {
  std::mutex mutex;
  pid_t owner = -1;  // the process whose guard `line` reaches
  int line = -1;     // our end of the guard's pipe, close-on-exec
  std::vector<pid_t> groups;
};

// Never destroyed: children may still be released while static objects are torn down at exit.
Guard& the_guard() {
  static Guard* guard = new Guard;
  return *guard;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Starts a guard for `owner`; returns our end of its pipe, or -1.
int start_guard(pid_t owner) {
  int line[2] = {-1, -1};
  if (::pipe2(line, O_CLOEXEC) != 0) return -1;
  // The owner's id is only there to tell one guard from another in a process list.
  const std::string owner_text = std::to_string(owner);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(kScript),
                  const_cast<char*>("tavik-group-guard"), const_cast<char*>(owner_text.c_str()), nullptr};
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, line[0], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  // A group of its own, so a Ctrl+C at the terminal does not end the guard before its work.
  set_own_group(attr);
  pid_t shell = -1;
  const int rc = ::posix_spawn(&shell, "/bin/sh", &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(line[0]);  // only the guard holds the read end now
  if (rc != 0) {
    ::close(line[1]);
    return -1;
  }
  int raw = 0;
  while (::waitpid(shell, &raw, 0) < 0 && errno == EINTR) {
  }
  return line[1];
}

std::string announcement(char op, pid_t group) { return std::string{op, ' '} + std::to_string(group) + "\n"; }

// Sends `message` to the guard; when there is none or it is gone, starts a new one and announces
// every group still guarded to it (`message` is then part of that list or no longer needed).
bool tell(Guard& guard, std::string_view message) {
  if (guard.line >= 0 && write_all(guard.line, message)) return true;
  if (guard.line >= 0) ::close(guard.line);
  guard.line = start_guard(guard.owner);
  if (guard.line < 0) return false;
  std::string all;
  for (pid_t group : guard.groups) all += announcement('+', group);
  return write_all(guard.line, all);
}

}  // namespace

pid_t guard_group(pid_t pgid) {
  ignore_sigpipe_once();  // a guard that is gone must fail the write, not end this process
  Guard& guard = the_guard();
  std::lock_guard lock(guard.mutex);
  const pid_t self = ::getpid();
  if (guard.owner != self) {
    // A forked copy: the guard and the groups it inherited are its parent's.
    if (guard.line >= 0) ::close(guard.line);
    guard.line = -1;
    guard.groups.clear();
    guard.owner = self;
  }
  guard.groups.push_back(pgid);
  if (tell(guard, announcement('+', pgid))) return pgid;
  guard.groups.pop_back();
  return -1;
}

void release_group(pid_t guarded) {
  if (guarded < 0) return;
  Guard& guard = the_guard();
  std::lock_guard lock(guard.mutex);
  if (guard.owner != ::getpid()) return;
  auto found = std::find(guard.groups.begin(), guard.groups.end(), guarded);
  if (found == guard.groups.end()) return;
  guard.groups.erase(found);
  tell(guard, announcement('-', guarded));
}

}  // namespace tavik::process::detail
