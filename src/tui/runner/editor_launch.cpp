/*
 * Resolves the configured editor command to a launch, spawns it detached and returns without
 * waiting for it to end. Each early exit returns false, so a caller can tell only that nothing was
 * started, while the log separates an unrecognised editor from a failed spawn. The exit status is
 * collected on a detached thread and dropped.
 */
#include "tui/runner/editor_launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "tui/input/external_editor.hpp"

extern char** environ;

namespace tavik::tui::runner {
namespace {
constexpr std::string_view kTarget = "tavik::tui::external_editor";
}  // namespace

bool open_in_external_editor(const std::string& path, std::optional<unsigned> line) {
  namespace ed = input::external_editor;
  const auto command = ed::editor_command();
  if (!command) return false;
  const auto launch = ed::editor_launch(ed::split_command(*command), path, line);
  if (!launch) {
    log::debug(kTarget, "tavik-cli: external editor is not a known GUI editor; skipping detached open",
               {{"editor", *command}});
    return false;
  }
  // These pointers borrow the strings inside `launch`, which must stay alive and unchanged until
  // the spawn returns; the closing null marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch->program.c_str()));
  for (const auto& arg : launch->args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // The error number comes back as the result, not through errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid, launch->program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    log::warn(kTarget, "tavik-cli: failed to launch external editor",
              {{"error", std::strerror(rc)}, {"editor", launch->program}});
    return false;
  }
  // Reaped when it ends, so no zombie is left behind; the editor may outlive the interface.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace tavik::tui::runner
