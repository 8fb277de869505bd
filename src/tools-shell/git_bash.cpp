/*
 * Finds a bash to run by asking a set of probes, from the most specific source to the least: a
 * path named in the environment, the installations around each git that was found, two standard
 * folders, and last a plain `sh`. The search sees the system only through the probes; the real
 * ones check files and start short child processes that are waited for. The result is computed
 * once per holder and kept, an empty one included.
 */
#include "tools-shell/git_bash.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

extern char** environ;

namespace tavik::tools_shell {

namespace {

constexpr char kSeparator = '\\';

// The parent of a Windows path ("C:\Git\cmd\git.exe" -> "C:\Git\cmd"); nothing for a path with
// no directory part.
std::optional<std::string> parent_directory(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  // Either slash counts as a separator, and the cut drops it except where it is the root itself,
  // as in "C:\x" or "\x".
  std::string_view parent = path.substr(0, cut);
  // The parent of "C:\x" is the drive root "C:\", which keeps its separator.
  if (parent.size() == 2 && parent[1] == ':') return std::string(path.substr(0, cut + 1));
  if (parent.empty()) return std::string(path.substr(0, 1));
  return std::string(parent);
}

std::string joined(std::string base, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    // A base that already ends in a separator, such as the drive root "C:\", gets no second one.
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += kSeparator;
    base += part;
  }
  return base;
}

// The lines are views into `text`, which must outlive them. Both "\n" and "\r\n" end a line.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::string find_git_bash(const GitBashProbes& probes) {
  // A named path that does not exist is passed over, and the search goes on.
  if (auto named = probes.env(kGitBashPathVariable); named && probes.exists(*named)) return *named;
  if (auto found = probes.where_git()) {
    std::string decoded = text::to_valid_utf8(*found);
    // There may be several gits, one per line; the first with a bash near it wins. A blank line
    // has no directory part and is skipped.
    for (std::string_view line : output_lines(decoded)) {
      auto dir = parent_directory(text::trim(line));
      if (!dir) continue;
      // git.exe sits in cmd\ of the installation, or in mingw64\bin\ one level further down.
      std::string beside = joined(*dir, {"..", "bin", "bash.exe"});
      if (probes.exists(beside)) return beside;
      std::string below = joined(*dir, {"..", "..", "bin", "bash.exe"});
      if (probes.exists(below)) return below;
    }
  }
  for (const char* standard :
       {"C:\\Program Files\\Git\\bin\\bash.exe", "C:\\Program Files (x86)\\Git\\bin\\bash.exe"}) {
    if (probes.exists(standard)) return standard;
  }
  // The bare name is returned, not a path, so whoever runs it has to look it up.
  if (probes.sh_starts()) return "sh";
  return {};
}

namespace {

struct ChildRun {
  bool started = false;
  std::string out;
};

// `name` in an absolute directory of PATH. Empty and relative entries mean the current
// directory, which the repository being worked on controls: they are skipped.
std::optional<std::string> on_search_path(std::string_view name) {
  const std::string path = env::get("PATH").value_or("");
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // Without a further colon `colon` is npos, and `substr` then takes all that is left.
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs `program arg` found on PATH, stdin and stderr on the null device; stdout captured when
// `capture`, else on the null device too. Waits for it on this thread.
ChildRun run_child(const char* name, const char* arg, bool capture) {
  ChildRun run;
  const std::optional<std::string> found = on_search_path(name);
  if (!found) return run;
  const char* program = found->c_str();
  int out[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the program; the copy made onto descriptor 1 does
  // not carry the flag and stays open.
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading, or the read below would never see the
  // end of the output.
  if (capture) ::close(out[1]);
  if (rc != 0) {
    if (capture) ::close(out[0]);
    return run;
  }
  run.started = true;
  if (capture) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(out[0]);
  }
  int status = 0;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit. The exit status is not looked at: `started` says only that the program was launched.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace

GitBashProbes system_git_bash_probes() {
  return GitBashProbes{
      [](std::string_view name) { return env::utf8(name); },
      [](const std::string& path) {
        std::error_code ec;
        // With the error code passed in, a path that cannot be examined counts as absent instead
        // of throwing.
        return std::filesystem::exists(path, ec);
      },
      []() -> std::optional<std::string> {
        ChildRun run = run_child("where.exe", "git", true);
        if (!run.started) return std::nullopt;
        return std::move(run.out);
      },
      [] { return run_child("sh", "--version", false).started; },
  };
}

const std::string& git_bash_path() {
  static GitBashPath path(system_git_bash_probes());
  return path.get();
}

const std::string& GitBashPath::get() {
  // Concurrent first callers wait for one search. If it throws, the flag stays unset and the next
  // call searches again.
  std::call_once(once_, [this] { path_ = find_git_bash(probes_); });
  return path_;
}

}  // namespace tavik::tools_shell
