#include "tui/runner/external_editor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "term/terminal_restore.hpp"
#include "tui/input/external_editor.hpp"

extern char** environ;

namespace tavik::tui::external_editor {
namespace {

namespace ed = input::external_editor;
constexpr std::string_view kTarget = "tavik::tui::external_editor";

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The modes the interface had on, switched off for the editor and back on after it.
struct HandedOver {
  bool keyboard = false;
  bool mouse = false;
  bool paste = false;
  bool alternate = false;
  bool raw = false;
};

Result<HandedOver> suspend(term::Console& out) {
  namespace modes = term::terminal_modes;
  HandedOver h;
  if (auto st = out.flush(); !st) return std::move(st).error();
  if (modes::keyboard_enhancement()) {
    if (auto st = modes::pop_keyboard_enhancement(out); !st) return std::move(st).error();
    h.keyboard = true;
  }
  if (modes::mouse()) {
    if (auto st = modes::disable_mouse(out); !st) return std::move(st).error();
    h.mouse = true;
  }
  if (modes::bracketed_paste()) {
    if (auto st = modes::disable_bracketed_paste(out); !st) return std::move(st).error();
    h.paste = true;
  }
  if (modes::alternate_screen_holders() > 0) {
    if (auto st = modes::release_alternate_screen(out); !st) return std::move(st).error();
    h.alternate = true;
  }
  // Cursor shown and on a fresh line, so the editor starts on a sane screen.
  (void)out.write(term::seq::kShowCursor);
  (void)out.flush();
  if (modes::raw_mode()) {
    if (auto st = modes::disable_raw_mode(); !st) return std::move(st).error();
    h.raw = true;
  }
  return h;
}

Status resume(term::TerminalSession& session, const HandedOver& h) {
  namespace modes = term::terminal_modes;
  term::Console& out = session.console();
  if (h.raw) {
    if (auto st = modes::enable_raw_mode(out.input_fd()); !st) return st;
  }
  if (h.alternate) {
    if (auto st = modes::acquire_alternate_screen(out); !st) return st;
  }
  if (h.paste) {
    if (auto st = modes::enable_bracketed_paste(out); !st) return st;
  }
  if (h.mouse) {
    if (auto st = modes::enable_mouse(out); !st) return st;
  }
  if (h.keyboard) {
    if (auto st = modes::push_keyboard_enhancement(out); !st)
      log::warn(kTarget, "kitty keyboard protocol push failed", {{"error", st.error().message()}});
  }
  // The cursor was shown for the editor; the terminal object still counts it hidden.
  if (session.terminal().cursor_hidden()) (void)out.write(term::seq::kHideCursor);
  // The editor may have written on the screen, on the main screen of an inline viewport too (an
  // editor that prints "Waiting for Emacs..."), and the frames are drawn as differences from what
  // was drawn before: without a clear, what it wrote would stay between the view's rows.
  return session.terminal().clear();
}

// Ctrl+C and Ctrl+\ typed in the editor reach the whole foreground process group: the interface
// ignores them (as system(3) does) while it waits, and the editor gets the default actions.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &int_);
    ::sigaction(SIGQUIT, &ignore, &quit_);
    ::sigaction(SIGTSTP, &ignore, &tstp_);
  }
  ~IgnoreTerminalSignals() {
    ::sigaction(SIGINT, &int_, nullptr);
    ::sigaction(SIGQUIT, &quit_, nullptr);
    ::sigaction(SIGTSTP, &tstp_, nullptr);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

 private:
  struct sigaction int_ {
  }, quit_{}, tstp_{};
};

// Runs the editor on `path` with the terminal's own streams and waits for it.
Status run_editor(const ed::SplitCommand& command, const std::string& path, const term::Console& console) {
  std::vector<std::string> args = command.args;
  args.push_back(path);
  std::vector<char*> argv = argv_of(command.program, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, console.input_fd(), 0);
  posix_spawn_file_actions_adddup2(&actions, console.output_fd(), 1);
  posix_spawn_file_actions_adddup2(&actions, console.output_fd(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  IgnoreTerminalSignals ignore;
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warn(kTarget, "tavik-cli: failed to launch external editor",
              {{"error", std::string(std::strerror(rc))}, {"editor", command.program}});
    return Error(std::strerror(rc)).context("failed to launch external editor " + command.program);
  }
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WUNTRACED);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error(std::strerror(errno)).context("failed to launch external editor " + command.program);
    // Suspended with Ctrl+Z there is no shell to bring it back: it goes on at once.
    if (WIFSTOPPED(status)) {
      ::kill(pid, SIGCONT);
      continue;
    }
    break;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return Error("external editor " + command.program + " exited with " + std::to_string(code));
}

}  // namespace

bool open_detached(const std::filesystem::path& path, std::optional<std::uint64_t> line) {
  const std::optional<std::string> command = ed::editor_command();
  const std::optional<ed::EditorLaunch> launch =
      command ? ed::editor_launch(ed::split_command(*command), path.string(),
                                  line ? std::optional<unsigned>(static_cast<unsigned>(*line)) : std::nullopt)
              : std::nullopt;
  if (!launch) {
    log::debug(kTarget, "tavik-cli: external editor is not a known GUI editor; skipping detached open",
               {{"editor", command.value_or("")}});
    return false;
  }
  std::vector<char*> argv = argv_of(launch->program, launch->args);

  // Its own session and no terminal streams: the editor neither reads our keys nor writes over
  // the screen, and lives on after the interface ends.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, launch->program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warn(kTarget, "tavik-cli: failed to launch external editor",
              {{"error", std::string(std::strerror(rc))}, {"editor", launch->program}});
    return false;
  }
  // Nobody waits for the editor; this reaps it when it ends so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// With neither VISUAL nor EDITOR set, "vi": it is on every system this runs on, where a
// Windows editor such as notepad would never be found and every Ctrl+G would fail.
std::string terminal_editor_command() { return ed::editor_command().value_or("vi"); }

namespace {

// The editor on `path` (removed afterwards) with the terminal handed over to it.
Result<std::string> edit_file_in_terminal(const std::string& path, term::TerminalSession& terminal) {
  const ed::SplitCommand command = ed::split_command(terminal_editor_command());
  auto handed = suspend(terminal.console());
  if (!handed) {
    ::unlink(path.c_str());
    return Error("external editor failed: " + handed.error().message());
  }
  Status ran = run_editor(command, path, terminal.console());
  Result<std::string> edited = ran ? fs::read_file(path) : Result<std::string>(std::move(ran).error());
  if (ran && !edited) edited = std::move(edited).error().context("failed to read external editor temp file " + path);
  ::unlink(path.c_str());
  if (Status back = resume(terminal, *handed); !back) {
    if (!edited) {
      log::warn(kTarget, "tavik-cli: failed to restore terminal after child process",
                {{"error", back.error().message()}});
      return std::move(edited).error();
    }
    return Error("external editor failed: " + back.error().message());
  }
  return edited;
}

}  // namespace

Status open_file(const std::filesystem::path& path, term::TerminalSession* terminal,
                 std::optional<std::uint64_t> line) {
  if (ed::gui_editor_configured()) {
    if (open_detached(path, line)) return {};
    return Error("failed to start the external editor");
  }
  if (!terminal) return Error("no terminal to run the external editor on");
  const ed::SplitCommand command = ed::split_command(terminal_editor_command());
  auto handed = suspend(terminal->console());
  if (!handed) return Error("external editor failed: " + handed.error().message());
  Status ran = run_editor(command, path.string(), terminal->console());
  Status back = resume(*terminal, *handed);
  if (!ran) return ran;
  if (!back) return Error("external editor failed: " + back.error().message());
  return {};
}

namespace {

// Made with O_EXCL and no links followed: a file somebody planted under the name is never
// written through, nor removed.
Result<std::string> write_named_temp_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fs::os_error_text(errno)).context("failed to write external editor temp file " + path.string());
  const int err = fs::detail::write_all(fd, text);
  ::close(fd);
  if (err != 0) {
    ::unlink(path.c_str());
    return Error(fs::os_error_text(err)).context("failed to write external editor temp file " + path.string());
  }
  return path.string();
}

}  // namespace

Result<std::string> edit_agent_view_input(std::string_view text, term::TerminalSession& terminal,
                                          std::uint64_t now_ms) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  auto path = write_named_temp_file(dir / ("tavik-agent-view-" + std::to_string(now_ms) + ".md"), text);
  auto edited = path ? edit_file_in_terminal(*path, terminal) : Result<std::string>(std::move(path).error());
  if (!edited && !edited.error().message().starts_with("external editor failed: "))
    return Error("external editor failed: " + edited.error().message());
  return edited;
}

}  // namespace tavik::tui::external_editor
