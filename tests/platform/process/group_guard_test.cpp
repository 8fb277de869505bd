#include "platform/process/group_guard.hpp"
#include "platform/process/spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/process_test_support.hpp"

using namespace std::chrono_literals;
namespace process = tavik::process;
using tavik::process::testing::process_gone;
using tavik::process::testing::sh;

namespace {

bool eventually_gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The first line a child prints (a pid), read straight from its pipe.
pid_t first_line_pid(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line.empty() ? -1 : static_cast<pid_t>(std::stol(line));
}

// The guards started for `owner` (their command line names it after the script's label).
std::vector<pid_t> guards_of(pid_t owner) {
  std::vector<pid_t> found;
  const std::string needle = std::string("tavik-group-guard") + '\0' + std::to_string(owner) + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(needle) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

struct Started {
  pid_t running_member = -1;   // in the group of a command still running
  pid_t running_member2 = -1;  // the same, started after the guard was killed (when it was)
  pid_t left_running = -1;     // left in the background by a command that ended on its own
};

// The owner, in a forked copy of this process: starts the commands the way the process layer
// does, reports their pids and waits to be killed.
[[noreturn]] void run_owner(int report, bool kill_guard_between) {
  Started started;
  auto a = process::detail::spawn_child(sh("sleep 100 & echo $!; exec sleep 100"), false);
  if (!a) ::_exit(2);
  started.running_member = first_line_pid(a->stdout_fd);
  if (kill_guard_between) {
    for (pid_t guard : guards_of(::getpid())) ::kill(guard, SIGKILL);
    for (int i = 0; i < 300 && !guards_of(::getpid()).empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  auto b = process::detail::spawn_child(sh("sleep 100 & echo $!; exec sleep 100"), false);
  if (!b) ::_exit(2);
  started.running_member2 = first_line_pid(b->stdout_fd);
  auto c = process::detail::spawn_child(sh("sleep 100 & echo $!"), false);
  if (!c) ::_exit(2);
  started.left_running = first_line_pid(c->stdout_fd);
  // It ended on its own: withdrawn before it is reaped, as the process layer does.
  int raw = 0;
  while (::waitpid(c->pid, &raw, WNOHANG) == 0) std::this_thread::sleep_for(5ms);
  process::detail::release_group(c->guarded_group);
  const std::string line = std::to_string(started.running_member) + " " + std::to_string(started.running_member2) +
                           " " + std::to_string(started.left_running) + "\n";
  if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
  for (;;) ::pause();
}

TEST(GroupGuard, KillNineOfTheOwnerKillsRunningGroupsOnly) {
  for (bool kill_guard_between : {false, true}) {
    SCOPED_TRACE(kill_guard_between ? "the guard was killed between two commands" : "one guard throughout");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      ::close(report[0]);
      run_owner(report[1], kill_guard_between);
    }
    ::close(report[1]);
    Started started;
    std::string line;
    char c;
    while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(report[0]);
    std::istringstream(line) >> started.running_member >> started.running_member2 >> started.left_running;
    ASSERT_GT(started.running_member, 0) << "owner reported: " << line;
    ASSERT_GT(started.running_member2, 0);
    ASSERT_GT(started.left_running, 0);
    EXPECT_FALSE(process_gone(started.running_member));

    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_TRUE(eventually_gone(started.running_member));
    EXPECT_TRUE(eventually_gone(started.running_member2));
    // The guard has done its work by now; what was withdrawn is still there.
    EXPECT_FALSE(process_gone(started.left_running));
    ::kill(started.left_running, SIGKILL);
    EXPECT_TRUE(guards_of(owner).empty() || eventually_gone(guards_of(owner).front()));
  }
}

}  // namespace
