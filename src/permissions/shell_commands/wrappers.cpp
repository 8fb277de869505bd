// One simple command: its assignments, its program (a path also stands as its name), and the
// programs that run their arguments. The plain wrappers, which run the command after their
// options, are a table; the others have a function here or in their family's file.

#include "permissions/shell_commands/analyser.hpp"

#include <algorithm>
#include <optional>

#include "platform/text/text.hpp"

namespace tavik::permissions::shell_commands::detail {

namespace {

// Programs that run the command after their options: the short letters and the long names of
// those options that take a value, the operands that stand before the command (timeout's
// duration, chroot's new root, faketime's time, gosu's user), and whether without a command they
// start an interactive shell, which reads standard input.
struct PlainWrapper {
  std::vector<std::string_view> names;
  std::string_view valued;
  std::vector<std::string_view> long_valued;
  std::size_t operands_before = 0;
  bool shell_without_command = false;
};

const PlainWrapper* plain_wrapper(std::string_view name) {
  static const std::vector<PlainWrapper> kTable{
      {{"command", "builtin", "nohup", "setsid", "unbuffer", "valgrind", "dbus-run-session"}, "", {}},
      {{"exec"}, "a", {}},
      {{"nice"}, "n", {"--adjustment"}},
      {{"time"}, "fo", {"--format", "--output"}},
      {{"timeout"}, "sk", {"--signal", "--kill-after"}, 1},
      {{"stdbuf"}, "ioe", {"--input", "--output", "--error"}},
      {{"ionice"}, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"}},
      {{"chroot"}, "", {"--userspec", "--groups"}, 1},
      {{"numactl"},
       "CimNpP",
       {"--physcpubind", "--cpunodebind", "--interleave", "--membind", "--preferred", "--preferred-many"}},
      {{"faketime"}, "p", {"--date-prog"}, 1},
      {{"strace"},
       "abeEIoOpPsSuUX",
       {"--attach", "--output", "--user", "--env", "--string-limit", "--trace", "--signal", "--status", "--columns",
        "--config", "--library"}},
      {{"ltrace"},
       "aAeFlnopsuwx",
       {"--attach", "--output", "--user", "--env", "--string-limit", "--trace", "--signal", "--status", "--columns",
        "--config", "--library"}},
      {{"proxychains", "proxychains4"}, "f", {}},
      {{"torsocks"}, "upaP", {"--user", "--pass", "--address", "--port"}},
      {{"sshpass"}, "pfdP", {}},
      {{"xvfb-run"},
       "efnpsw",
       {"--error-file", "--auth-file", "--server-num", "--xauth-protocol", "--server-args", "--wait"}},
      {{"caffeinate"}, "tw", {}},
      // prlimit's resource options take their limits only attached (-n100, --nofile=100); with
      // --pid it changes a running process and runs nothing.
      {{"prlimit"}, "po", {"--pid", "--output"}},
      {{"eatmydata", "chronic", "ifne", "dbus-launch"}, "", {}},
      {{"nocache"}, "n", {}},
      {{"tini"}, "pe", {}},
      {{"dumb-init"}, "r", {"--rewrite"}},
      {{"gosu", "su-exec"}, "", {}, 1},
      {{"cgexec"}, "g", {}},
      {{"systemd-inhibit"}, "", {"--what", "--who", "--why", "--mode"}},
      {{"trickle"}, "duwtln", {}},
      {{"ssh-agent"}, "aEOPt", {}},
      {{"firejail"}, "", {}, 0, true},
      // ccache runs the compiler it is given, and with options only manages its cache.
      {{"ccache"}, "dFMoX", {"--dir", "--max-files", "--max-size", "--set-config", "--recompress"}},
  };
  for (const PlainWrapper& wrapper : kTable) {
    if (one_of(name, wrapper.names)) return &wrapper;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> Analyser::texts(const std::vector<Word>& words, std::size_t from) {
  std::vector<std::string> out;
  out.reserve(words.size() - std::min(from, words.size()));
  for (std::size_t i = from; i < words.size(); ++i) out.push_back(words[i].text);
  return out;
}

void Analyser::command(std::vector<Word> words, bool derived, int level) {
  const std::size_t self = out_.commands.size();
  out_.commands.push_back({texts(words), derived, false});
  if (level > kMaxDepth) {
    out_.confident = false;
    return;
  }
  std::size_t program = 0;
  while (program < words.size() && is_assignment(words[program])) assignment(words[program++], level);
  if (program == words.size()) return;
  if (program > 0) {
    command(std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(program), words.end()), true, level + 1);
    return;
  }
  const Word& first = words[0];
  if (first.dynamic) {
    out_.confident = false;  // the program is known only when the line runs
    return;
  }
  std::string name = first.text;
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos && slash + 1 < name.size()) {
    // A program named by a path outside the system's program folders is a file of the
    // project or the user's (./build.sh): what it runs is out of sight.
    if (!one_of(std::string_view(name).substr(0, slash),
                {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"})) {
      out_.script_file = true;
    }
    name = name.substr(slash + 1);
    std::vector<std::string> alias = texts(words);
    alias[0] = name;
    out_.commands.push_back({std::move(alias), derived, true});
  }
  run_inner(text::ascii_lower(name), words, level, self);
}

void Analyser::inner_from(const std::vector<Word>& w, std::size_t j, int level) {
  if (j < w.size()) command(std::vector<Word>(w.begin() + static_cast<std::ptrdiff_t>(j), w.end()), true, level + 1);
}

void Analyser::run_inner(const std::string& name, const std::vector<Word>& w, int level, std::size_t self) {
  if (name == "strace") strace(w, level);  // its output may go to a command; the traced one runs below
  if (runs_project_code(name, w)) out_.script_file = true;
  option_code(name, w, level);
  if (const PlainWrapper* wrapper = plain_wrapper(name)) {
    const std::size_t j = skip_options(w, 1, wrapper->valued, wrapper->long_valued) + wrapper->operands_before;
    if (j >= w.size() && wrapper->shell_without_command) out_.confident = false;
    inner_from(w, j, level);
    return;
  }
  if (name == "env") {
    std::string seen;
    std::size_t j = skip_options(w, 1, "uCP", {"--unset", "--chdir"}, &seen);
    if (seen.find('S') != std::string::npos || (j > 1 && w[j - 1].text.starts_with("--split-string"))) {
      out_.confident = false;
    }
    // env takes every NAME=value word before the program, whatever the name.
    while (j < w.size() && w[j].text.find('=') != std::string::npos) {
      assignment(std::string_view(w[j].text).substr(0, w[j].text.find('=')), w[j], level);
      ++j;
    }
    inner_from(w, j, level);
  } else if (name == "sudo" || name == "doas" || name == "pkexec") {
    std::string seen;
    const std::size_t j = skip_options(w, 1, name == "sudo" ? "uUgCDhprtTR" : "uC",
                                       {"--user", "--group", "--close-from", "--chdir", "--host", "--prompt",
                                        "--role", "--type", "--other-user", "--command-timeout", "--chroot"},
                                       &seen);
    if (j >= w.size() && (seen.find('s') != std::string::npos || seen.find('i') != std::string::npos)) {
      out_.confident = false;  // an interactive root shell
    }
    inner_from(w, j, level);
  } else if (name == "busybox" || name == "catchsegv") {
    inner_from(w, 1, level);
  } else if (name == "flock") {
    flock(w, level);
  } else if (name == "script") {
    script_command(w, level);
  } else if (name == "taskset" || name == "chrt") {
    // taskset [options] mask|list command...; chrt [options] priority command... With -p they
    // act on a running process and run nothing.
    std::string seen;
    const std::size_t j = skip_options(w, 1, name == "chrt" ? "TPD" : "", {"--sched-runtime", "--sched-period",
                                                                            "--sched-deadline"}, &seen);
    if (seen.find('p') == std::string::npos && !has_word(w, "--pid")) inner_from(w, j + 1, level);
  } else if (name == "unshare" || name == "nsenter") {
    const std::size_t j = name == "unshare"
                              ? skip_options(w, 1, "SGRw", {"--setuid", "--setgid", "--root", "--wd", "--map-user",
                                                            "--map-group", "--map-users", "--map-groups", "--propagation",
                                                            "--setgroups", "--monotonic", "--boottime"})
                              : skip_options(w, 1, "tSG", {"--target", "--setuid", "--setgid"});
    if (j >= w.size()) {
      // Without a program they run the user's shell, which reads standard input (unshare with
      // options of its own that take no command, such as --pid of nsenter, is rare).
      out_.confident = false;
      return;
    }
    inner_from(w, j, level);
  } else if (name == "fakeroot") {
    const std::size_t j = skip_options(w, 1, "lisb", {"--lib", "--faked"});
    if (j >= w.size()) {
      out_.confident = false;  // an interactive shell
      return;
    }
    inner_from(w, j, level);
  } else if (name == "su" || name == "runuser") {
    su(w, level, name == "runuser");
  } else if (name == "sg") {
    // sg group [-c] command: the command is one text run by /bin/sh -c.
    std::size_t j = 2;
    if (j < w.size() && w[j].text == "-c") ++j;
    if (w.size() < 2 || j >= w.size()) {
      out_.confident = false;  // a shell in the new group, on standard input
      return;
    }
    literal_script(w[j], level);
  } else if (one_of(name, {"sed", "gsed"})) {
    sed(w);
  } else if (one_of(name, {"vim", "vi", "nvim", "ex", "view", "vimdiff", "rvim", "gvim", "rview", "vim.basic", "vim.tiny",
                           "editor"})) {
    editor(name, w);
  } else if (name == "gdb") {
    gdb(w, level);
  } else if (name == "emacs") {
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string& t = w[j].text;
      if (t == "--eval" || t == "-eval" || t == "--execute" || t.starts_with("--eval=") || t.starts_with("--execute="))
        out_.inline_program = true;
      if ((t == "-l" || t == "--load" || t == "-batch" || t == "--script" || t == "-x") && j + 1 < w.size() &&
          is_fed_stream(w[j + 1]))
        out_.confident = false;
    }
  } else if (name == "xargs") {
    xargs(w, level);
  } else if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "yash"})) {
    shell(w, level);
  } else if (name == "source" || name == ".") {
    if (w.size() < 2) {
      out_.confident = false;
    } else {
      command_file(w[1]);
    }
  } else if (one_of(name, {"setarch", "linux32", "linux64", "i386", "x86_64", "uname26"})) {
    setarch(w, level, name == "setarch");
  } else if (one_of(name, {"declare", "typeset", "local"})) {
    declare(w, level);
  } else if (name == "let") {
    for (std::size_t j = 1; j < w.size(); ++j) arithmetic(w[j].text, true, level);
  } else if (name == "compgen" || name == "complete") {
    completion(w, level);
  } else if (name == "mapfile" || name == "readarray") {
    mapfile(w, level);
  } else if (one_of(name, {"test", "printf", "read", "wait"})) {
    variable_name_operands(name, w);
  } else if (name == "sqlite3" || name == "sqlite") {
    sqlite(w);
  } else if (name == "sort") {
    sort(w, level);
  } else if (name == "openssl") {
    openssl(w);
  } else if (is_c_compiler(name)) {
    compiler(w, level);
  } else if (name == "ld.so" || name.starts_with("ld-linux") || name.starts_with("ld64.so")) {
    dynamic_loader(w, level);
  } else if (name == "start-stop-daemon") {
    start_stop_daemon(w, level);
  } else if (name == "dpkg-architecture") {
    // -c command...: run with the architecture's variables set.
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (w[j].text == "-c" || w[j].text == "--command") {
        inner_from(w, j + 1, level);
        break;
      }
    }
  } else if (name == "bear") {
    // bear [options] -- command...; without the "--" its command is not told from its options.
    const auto dashes = std::find_if(w.begin(), w.end(), [](const Word& word) { return word.text == "--"; });
    if (dashes == w.end()) {
      if (!asks_only_version_or_help(w)) out_.confident = false;
    } else {
      inner_from(w, static_cast<std::size_t>(dashes - w.begin()) + 1, level);
    }
  } else if (name == "psql") {
    psql(w);
  } else if (name == "perf") {
    perf(w);
  } else if (one_of(name, {"groff", "nroff", "troff"})) {
    // Unsafe mode lets a document run commands (.sy, .pi, .open to a pipe).
    for (const Word& word : w) {
      if (word.text.starts_with('-') && !word.text.starts_with("--") && word.text.find('U') != std::string::npos)
        out_.script_file = true;
    }
  } else if (one_of(name, {"dpkg", "apt", "apt-get"})) {
    package_tool(name, w, level);
  } else if (one_of(name, {"export", "readonly"})) {
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (is_assignment(w[j])) assignment(w[j], level);
    }
  } else if (name == "trap") {
    trap(w, level);
  } else if (name == "alias") {
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::size_t eq = w[j].text.find('=');
      if (eq == std::string::npos) continue;
      if (w[j].dynamic) {
        out_.confident = false;
        continue;
      }
      script(std::string_view(w[j].text).substr(eq + 1), true, level + 1);  // runs wherever the name is used
    }
  } else if (name == "hash" || name == "enable") {
    // `hash -p FILE NAME` runs FILE for NAME; `enable -f LIB` loads code as a builtin.
    const std::string_view letter = name == "hash" ? "p" : "f";
    for (std::size_t j = 1; j < w.size() && w[j].text.size() > 1 && w[j].text[0] == '-'; ++j) {
      if (w[j].text.find(letter) != std::string::npos) out_.confident = false;
    }
  } else if (name == "watch") {
    watch(w, level);
  } else if (name == "parallel") {
    parallel(w, level);
  } else if (name == "setpriv") {
    setpriv(w, level);
  } else if (name == "rlwrap") {
    rlwrap(w, level);
  } else if (name == "systemd-run") {
    systemd_run(w, level);
  } else if (name == "ssh") {
    ssh(w, level);
  } else if (name == "scp" || name == "sftp") {
    ssh_copy(w, level, name == "sftp");
  } else if (name == "wget") {
    wget(w, level);
  } else if (one_of(name, {"tar", "gtar", "bsdtar"})) {
    tar(w, level);
  } else if (name == "rsync") {
    rsync(w, level);
  } else if (name == "zip") {
    zip(w, level);
  } else if (name == "ed") {
    ed(w);
  } else if (name == "cmake") {
    cmake(w, level);
  } else if (name == "tmux") {
    tmux(w, level);
  } else if (name == "screen") {
    screen(w, level);
  } else if (one_of(name, {"npm", "npx", "pnpm", "yarn", "bunx"}) || (name == "bun" && w.size() > 1 && w[1].text == "x")) {
    package_runner(name, w, level);
  } else if (name == "at" || name == "batch") {
    at(w);
  } else if (one_of(name, {"awk", "gawk", "mawk", "nawk"})) {
    awk(w);
  } else if (one_of(name, {"make", "gmake", "bmake"})) {
    make(w, level);
  } else if (is_interpreter(name)) {
    interpreter(name, w);
  } else if (name == "eval") {
    joined_script(w, 1, level);
  } else if (name == "find") {
    find(w, level);
  } else if (name == "git") {
    git(w, level, self);
  } else if (one_of(name, {"pwsh", "powershell", "cmd", "pwsh.exe", "powershell.exe", "cmd.exe"})) {
    if (w.size() > 1) out_.confident = false;  // another shell language
  }
}

bool Analyser::has_word(const std::vector<Word>& w, std::string_view text) {
  return std::any_of(w.begin(), w.end(), [&](const Word& word) { return word.text == text; });
}

// A script a wrapper hands to the shell as one text: taken apart when it is a literal.
void Analyser::literal_script(const Word& word, int level) {
  if (word.dynamic) {
    out_.confident = false;
    return;
  }
  script(word.text, true, level + 1);
}

// The long forms of the option that hands a command text to the shell (flock and script share
// them): "-c text", "--command text", "--command=text". Whether word j is one; its text, when
// there is one, is judged as a script.
bool Analyser::command_text_option(const std::vector<Word>& w, std::size_t j, int level) {
  const std::string& t = w[j].text;
  if (t == "-c" || t == "--command") {
    if (j + 1 < w.size()) literal_script(w[j + 1], level);
    return true;
  }
  if (t.starts_with("--command=")) {
    literal_script(Word{t.substr(10), w[j].dynamic, w[j].quoted}, level);
    return true;
  }
  return false;
}

// A cluster of short options whose letter k is c: the text is the rest of the word, else the
// next word.
void Analyser::clustered_command_text(const std::vector<Word>& w, std::size_t j, std::size_t k, int level) {
  const std::string& t = w[j].text;
  if (k + 1 < t.size()) {
    literal_script(Word{t.substr(k + 1), w[j].dynamic, w[j].quoted}, level);
  } else if (j + 1 < w.size()) {
    literal_script(w[j + 1], level);
  }
}

// flock [options] file|dir command... or flock [options] file|dir -c command (the text run by
// the shell); flock [options] number locks a descriptor and runs nothing.
void Analyser::flock(const std::vector<Word>& w, int level) {
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (command_text_option(w, j, level)) return;
    if (t.starts_with("--")) {
      const bool attached = t.find('=') != std::string::npos;
      j += (!attached && one_of(t, {"--timeout", "--wait", "--conflict-exit-code"})) ? 2 : 1;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') break;
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k] == 'c') {
        clustered_command_text(w, j, k, level);
        return;
      }
      if (t[k] == 'w' || t[k] == 'E') {
        if (k + 1 == t.size()) step = 2;
        break;
      }
    }
    j += step;
  }
  // j: the lock file; then the command or -c and its text.
  if (j + 1 >= w.size()) return;
  const std::string& next = w[j + 1].text;
  if (next == "-c" || next == "--command") {
    if (j + 2 < w.size()) literal_script(w[j + 2], level);
    return;
  }
  inner_from(w, j + 1, level);
}

// script [options] [file]: -c runs its text through the shell; without it an interactive shell
// reads standard input.
void Analyser::script_command(const std::vector<Word>& w, int level) {
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (command_text_option(w, j, level)) return;
    if (t.starts_with("--")) {
      const bool attached = t.find('=') != std::string::npos;
      j += (!attached && one_of(t, {"--echo", "--log-in", "--log-out", "--log-io", "--log-timing",
                                    "--logging-format", "--output-limit"}))
               ? 2
               : 1;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') {
      ++j;  // the typescript file; options may follow it
      continue;
    }
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k] == 'c') {
        clustered_command_text(w, j, k, level);
        return;
      }
      if (std::string_view("EIOBTmo").find(t[k]) != std::string_view::npos) {
        if (k + 1 == t.size()) step = 2;
        break;
      }
      if (t[k] == 't') break;  // -t[file]: the file only attached
    }
    j += step;
  }
  out_.confident = false;  // no command: the shell reads standard input
}

// su / runuser [options] [-] [user [arguments]]: -c (--command, --session-command) hands its
// text to the user's shell; arguments after the user go to that shell as well; without either
// the shell is interactive. `runuser -u USER [--] command...` runs the command itself.
void Analyser::su(const std::vector<Word>& w, int level, bool runuser) {
  bool operands = false;
  bool user_given = false;  // runuser -u USER command...: the command runs as it is
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (runuser && user_given && !t.starts_with("-")) {
      inner_from(w, j, level);
      return;
    }
    if (runuser && (t == "-u" || t == "--user")) user_given = true;
    if (t == "-c" || t == "--command" || t == "--session-command") {
      if (j + 1 < w.size()) {
        literal_script(w[j + 1], level);
      } else {
        out_.confident = false;
      }
      return;
    }
    if (t.starts_with("--command=") || t.starts_with("--session-command=")) {
      literal_script(Word{t.substr(t.find('=') + 1), w[j].dynamic, w[j].quoted}, level);
      return;
    }
    if (t.size() > 2 && t[0] == '-' && t[1] != '-' && t.back() == 'c') {
      if (j + 1 < w.size()) literal_script(w[j + 1], level);
      return;
    }
    if (one_of(t, {"-s", "--shell", "-g", "--group", "-G", "--supp-group", "-w", "--whitelist-environment", "-u",
                   "--user"})) {
      ++j;
      continue;
    }
    if (t == "-" || t.starts_with("-")) continue;
    if (operands) {
      out_.confident = false;  // arguments for the shell: not taken apart
      return;
    }
    operands = true;  // the user
  }
  out_.confident = false;  // an interactive shell
}

// xargs runs its command with words read from standard input; with -I/-i/--replace they also
// replace a string inside the command's words, which then are not known from the line.
void Analyser::xargs(const std::vector<Word>& w, int level) {
  std::optional<std::string> replace;
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (t.starts_with("--")) {
      if (t == "--replace") replace = "{}";
      if (t.starts_with("--replace=")) replace = t.substr(10);
      const bool attached = t.find('=') != std::string::npos;
      j += (!attached && one_of(t, {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
                                    "--process-slot-var", "--max-lines", "--eof"}))
               ? 2
               : 1;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') break;
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char letter = t[k];
      const bool attached = k + 1 < t.size();
      if (letter == 'i') {
        replace = attached ? t.substr(k + 1) : std::string("{}");
        break;
      }
      if (std::string_view("ILnPsEda").find(letter) != std::string_view::npos) {
        if (letter == 'I') replace = attached ? t.substr(k + 1) : (j + 1 < w.size() ? w[j + 1].text : "");
        if (!attached) step = 2;
        break;
      }
    }
    j += step;
  }
  if (j >= w.size()) return;
  std::vector<Word> run(w.begin() + static_cast<std::ptrdiff_t>(j), w.end());
  if (replace) {
    if (replace->empty()) {
      out_.confident = false;
      return;
    }
    for (Word& word : run) word.dynamic = word.dynamic || word.text.find(*replace) != std::string::npos;
  }
  command(std::move(run), true, level + 1);
}

// watch [options] command...: the words are joined and run by `sh -c`, or run as they are
// with -x.
void Analyser::watch(const std::vector<Word>& w, int level) {
  bool exec = false;
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (t.starts_with("--")) {
      if (t == "--exec") exec = true;
      j += (t == "--interval" || t == "--equexit") ? 2 : 1;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') break;
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k] == 'x') exec = true;
      if (t[k] == 'n' || t[k] == 'q') {
        if (k + 1 == t.size()) step = 2;
        break;
      }
    }
    j += step;
  }
  if (j >= w.size()) return;
  if (exec) {
    inner_from(w, j, level);
    return;
  }
  joined_script(w, j, level);
}

void Analyser::find(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string t = text::ascii_lower(w[j].text);
    if (one_of(t, {"-exec", "-execdir", "-ok", "-okdir"})) {
      std::size_t k = j + 1;
      while (k < w.size() && w[k].text != ";" && w[k].text != "+") ++k;
      if (k > j + 1) {
        std::vector<Word> run(w.begin() + static_cast<std::ptrdiff_t>(j + 1),
                              w.begin() + static_cast<std::ptrdiff_t>(k));
        // "{}" becomes each file's name: as a program or inside a script it is not known.
        for (Word& word : run) word.dynamic = word.dynamic || word.text.find("{}") != std::string::npos;
        command(std::move(run), true, level + 1);
      }
      j = k;
    } else if (t == "-delete") {
      out_.commands.push_back({{"rm"}, true, true});  // a deletion, whichever program does it
    } else if (one_of(t, {"-fprint", "-fprint0", "-fprintf", "-fls"})) {
      out_.confident = false;  // writes a file
    }
  }
}

// setpriv [options] program...
void Analyser::setpriv(const std::vector<Word>& w, int level) {
  static const OptionTable table{
      "dhV",
      "",
      "",
      {"dump", "nnp", "no-new-privs", "keep-groups", "clear-groups", "init-groups", "reset-env", "help", "version"},
      {"inh-caps", "ambient-caps", "bounding-set", "groups", "ruid", "euid", "reuid", "rgid", "egid", "regid",
       "securebits", "pdeathsig", "selinux-label", "apparmor-profile", "landlock-access", "landlock-rule",
       "seccomp-filter"}};
  inner_from(w, wrapper_options(w, 1, table).operand, level);
}

// rlwrap [options] command...: the -z filter is a program of its own.
void Analyser::rlwrap(const std::vector<Word>& w, int level) {
  static const OptionTable table{
      "AchiInNoRrUvW",
      "bCDefgHlMOPqsStwz",
      "amp",
      {"ansi-colour-aware", "complete-filenames", "help", "case-insensitive", "pass-sigint-as-sigterm", "no-children",
       "no-warnings", "one-shot", "remember", "renice", "mirror-arguments", "version", "polling", "always-readline",
       "multi-line", "prompt-colour"},
      {"break-chars", "command-name", "debug", "extra-char-after-completion", "file", "forget-matching",
       "history-filename", "logfile", "multi-line-ext", "only-cook", "pre-given", "quote-characters", "histsize",
       "substitute-prompt", "set-term-name", "wait-before-prompt", "filter", "history-no-dupes"}};
  const Options o = wrapper_options(w, 1, table);
  for (const OptionValue& v : o.values) {
    if (v.name == "-z" || v.name == "--filter") literal_script(v.value, level);
  }
  inner_from(w, o.operand, level);
}

// systemd-run [options] command...: its properties may name commands of their own (ExecStartPre=
// and the like), --setenv sets the command's variables, and --shell without a command starts
// an interactive shell.
void Analyser::systemd_run(const std::vector<Word>& w, int level) {
  static const OptionTable table{
      "tPqrGSdh",
      "upEHMC",
      "",
      {"user", "system", "scope", "wait", "pipe", "pty", "quiet", "remain-after-exit", "collect", "shell", "same-dir",
       "no-block", "no-ask-password", "send-sighup", "help", "version", "slice-inherit", "on-timezone-change",
       "on-clock-change", "verbose", "ignore-failure", "pty-late"},
      {"unit", "property", "description", "slice", "setenv", "uid", "gid", "nice", "working-directory", "host",
       "machine", "service-type", "on-active", "on-boot", "on-startup", "on-unit-active", "on-unit-inactive",
       "on-calendar", "timer-property", "path-property", "socket-property", "expand-environment", "capsule",
       "background", "json"}};
  const Options o = wrapper_options(w, 1, table);
  for (const OptionValue& v : o.values) {
    if (v.name == "-p" || v.name == "--property") {
      if (v.value.dynamic || text::ascii_lower(v.value.text).starts_with("exec")) out_.confident = false;
    } else if (v.name == "-E" || v.name == "--setenv") {
      assignment_value(v.value, level);
    }
  }
  if (o.operand >= w.size()) {
    if (o.has("-S") || o.has("--shell")) out_.confident = false;  // an interactive shell
    return;
  }
  inner_from(w, o.operand, level);
}

// setarch [architecture] [options] [program [arguments]], and its links named after an
// architecture (linux64, x86_64, ...), which take none: the program runs as it is, and without
// one /bin/sh starts on standard input. --list and --show run nothing.
void Analyser::setarch(const std::vector<Word>& w, int level, bool takes_architecture) {
  for (const Word& word : w) {
    if (word.text == "--list" || word.text.starts_with("--show")) return;
  }
  std::size_t j = skip_options(w, 1, "", {});
  if (takes_architecture && j < w.size()) j = skip_options(w, j + 1, "", {});
  if (j >= w.size()) {
    out_.confident = false;
    return;
  }
  inner_from(w, j, level);
}

// strace writes its trace through a command when -o names one ("|command" or "!command", run by
// the shell), and -E sets the traced command's variables.
void Analyser::strace(const std::vector<Word>& w, int level) {
  static const OptionTable table{
      "AcCdDfFhiknNqrtTvVwxyYzZ",
      "abeEIoOpPsSuUX",
      "",
      {"summary-only", "summary", "follow-forks", "output-separately", "daemonize", "help", "version", "no-abbrev",
       "verbose", "quiet", "seccomp-bpf", "kill-on-exit", "relative-timestamps", "absolute-timestamps", "timestamps",
       "syscall-times", "instruction-pointer", "stack-trace", "decode-fds", "decode-pids", "successful-only",
       "failed-only", "summary-wall-clock", "always-show-pid", "output-append-mode", "raw"},
      {"output", "env", "attach", "user", "string-limit", "trace", "signal", "status", "columns", "summary-columns",
       "summary-sort-by", "expr", "abbrev", "absolute-timestamps", "trace-path", "argv0", "const-print-style"}};
  const Options o = read_options(w, 1, table);
  for (const OptionValue& v : o.values) {
    if (v.name == "-o" || v.name == "--output") {
      if (v.value.dynamic) {
        out_.confident = false;
      } else if (v.value.text.starts_with('|') || v.value.text.starts_with('!')) {
        script(std::string_view(v.value.text).substr(1), true, level + 1);
      }
    } else if (v.name == "-E" || v.name == "--env") {
      assignment_value(v.value, level);
    }
  }
}

}  // namespace tavik::permissions::shell_commands::detail
