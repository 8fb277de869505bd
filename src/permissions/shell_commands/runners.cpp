// Programs that run command lines they are given for later or elsewhere: GNU parallel, cmake -E,
// tmux, screen, at and batch, and the package managers' runners (npm exec, npx, ...).

#include "permissions/shell_commands/analyser.hpp"

namespace tavik::permissions::shell_commands::detail {

// GNU parallel [options] [command] (::: args | :::: files)...: the command line, with its
// replacement strings ({}, {.}, {1}, the -I string) standing for the arguments, is run by a
// shell for each argument. Without a command every argument is itself a command line, and
// without argument lists the lines come from standard input or the -a file.
void Analyser::parallel(const std::vector<Word>& w, int level) {
  static const OptionTable table{
      "0kquvtXmrxhV",
      "jPSnNLadCIEsJ",
      "iel",
      {"null", "keep-order", "quote", "ungroup", "verbose", "dry-run", "dryrun", "xargs", "group", "line-buffer", "lb",
       "tag", "bar", "progress", "eta", "pipe", "spreadstdin", "pipepart", "no-notice", "will-cite", "shuf",
       "no-run-if-empty", "files", "plain", "version", "help", "noswap", "resume", "resume-failed", "retry-failed",
       "transfer", "cleanup", "round-robin", "fg", "bg", "nonall", "onall", "silent", "keep", "exit", "replace", "eof",
       "max-lines", "ctag", "colour-failed", "cat", "fifo", "compress", "group-by-none"},
      {"jobs", "max-procs", "sshlogin", "sshloginfile", "slf", "max-args", "max-replace-args", "arg-file", "delimiter",
       "colsep", "results", "res", "joblog", "timeout", "delay", "tmpdir", "workdir", "wd", "env", "basefile", "bf",
       "return", "trc", "header", "block", "block-size", "recend", "recstart", "seqreplace", "id", "tagstring", "load",
       "memfree", "retries", "nice", "halt", "halt-on-error", "max-chars", "profile", "ssh", "limit", "termseq",
       "compress-program", "decompress-program", "arg-sep", "arg-file-sep", "ssh-delay", "sshdelay", "tee"}};
  const Options o = wrapper_options(w, 1, table);
  std::vector<std::string> replacements;
  for (const OptionValue& v : o.values) {
    if (v.name == "-I" || v.name == "-i" || v.name == "--replace") {
      if (v.value.dynamic || v.value.text.empty()) out_.confident = false;
      replacements.push_back(v.value.text);
    } else if (one_of(v.name, {"--ssh", "--limit", "--compress-program", "--decompress-program"})) {
      literal_script(v.value, level);
    } else if (v.name == "-J" || v.name == "--profile") {
      out_.script_file = true;  // options, and a command prefix, from a profile file
    } else if (v.name == "--arg-sep" || v.name == "--arg-file-sep") {
      out_.confident = false;  // the argument lists are marked otherwise
    }
  }
  const auto is_separator = [](const Word& word) { return one_of(word.text, {":::", ":::+", "::::", "::::+"}); };
  std::size_t end = o.operand;
  while (end < w.size() && !is_separator(w[end])) ++end;
  if (end > o.operand) {
    // {= perl expression =} is a program of another language inside the command.
    std::vector<Word> run(w.begin() + static_cast<std::ptrdiff_t>(o.operand), w.begin() + static_cast<std::ptrdiff_t>(end));
    for (Word& word : run) {
      if (word.text.find("{=") != std::string::npos) out_.inline_program = true;
      word.text = with_replacements_unknown(word.text, replacements);
    }
    shell_line(run, 0, level);
    return;
  }
  bool listed = false;
  for (std::size_t k = end; k < w.size();) {
    const bool files = w[k].text.starts_with("::::");
    listed = true;
    for (++k; k < w.size() && !is_separator(w[k]); ++k) {
      if (files) {
        command_file(w[k]);
      } else {
        literal_script(w[k], level);
      }
    }
  }
  if (listed) return;
  bool from_file = false;
  for (const OptionValue& v : o.values) {
    if (v.name == "-a" || v.name == "--arg-file") {
      command_file(v.value);
      from_file = true;
    }
  }
  if (!from_file) out_.confident = false;  // the command lines come from standard input
}

// A word of parallel's command with each replacement string ({}, {.}, {/}, {//}, {/.}, {#},
// {%}, {n}, {n.}, ... and the -I strings) read as a variable: known only when the line runs.
std::string Analyser::with_replacements_unknown(const std::string& text, const std::vector<std::string>& replacements) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const std::string& r : replacements) {
      if (!r.empty() && text.compare(i, r.size(), r) == 0) {
        out += "$PARALLEL_ARG";
        i += r.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i + 1);
      if (close != std::string::npos && text.find('{', i + 1) > close) {
        out += "$PARALLEL_ARG";
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// cmake -E env|time|chdir run a command; cmake -E rm|remove|remove_directory delete files, as rm
// does; cmake -P runs a script file.
void Analyser::cmake(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j + 1 < w.size(); ++j) {
    if (w[j].text == "-P") command_file(w[j + 1]);
  }
  if (w.size() < 3 || w[1].text != "-E") return;
  const std::string& tool = w[2].text;
  if (w[2].dynamic) {
    out_.confident = false;
  } else if (tool == "env") {
    std::size_t j = 3;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "--") {
        ++j;
        break;
      }
      if (t.starts_with("--unset=")) {
        ++j;
      } else if (t == "--modify") {
        if (j + 1 < w.size()) assignment_value(w[j + 1], level);
        j += 2;
      } else if (t.starts_with("-")) {
        out_.confident = false;
        ++j;
      } else if (t.find('=') != std::string::npos) {
        assignment_value(w[j], level);
        ++j;
      } else {
        break;
      }
    }
    inner_from(w, j, level);
  } else if (tool == "time") {
    inner_from(w, 3, level);
  } else if (tool == "chdir") {
    inner_from(w, 4, level);
  } else if (one_of(tool, {"rm", "remove", "remove_directory"})) {
    std::vector<std::string> removal{"rm"};
    for (std::size_t k = 3; k < w.size(); ++k) removal.push_back(w[k].text);
    out_.commands.push_back({std::move(removal), true, true});  // a deletion, whichever program does it
  }
}

// tmux [options] [command [flags] [arguments]] [; command ...]: the shell commands of
// new-session, new-window, split-window, respawn-*, run-shell, if-shell, pipe-pane and
// display-popup run through the shell; commands that only read or end things run nothing; any
// other command (send-keys types into a shell, set-option, bind-key and source-file change what
// later runs) is not taken apart. A format's #(...) runs a shell command.
void Analyser::tmux(const std::vector<Word>& w, int level) {
  static const OptionTable global{"2CDhlNuvV", "cfLST"};
  const Options o = wrapper_options(w, 1, global);
  for (const OptionValue& v : o.values) {
    if (v.name == "-c") literal_script(v.value, level);
    if (v.name == "-f") command_file(v.value);
  }
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (w[k].text.find("#(") != std::string::npos) out_.confident = false;
  }
  std::vector<Word> current;
  const auto run_current = [&] {
    if (!current.empty()) tmux_command(current, level);
    current.clear();
  };
  for (std::size_t k = o.operand; k < w.size(); ++k) {
    std::string text = w[k].text;
    if (text == ";") {
      run_current();
      continue;
    }
    const bool ends = text.size() > 1 && text.back() == ';' && text[text.size() - 2] != '\\';
    if (ends) text.pop_back();
    current.push_back(Word{text, w[k].dynamic, w[k].quoted, w[k].expanded});
    if (ends) run_current();
  }
  run_current();
}

void Analyser::tmux_command(const std::vector<Word>& c, int level) {
  struct Runner {
    std::vector<std::string_view> names;
    OptionTable options;
  };
  static const std::vector<Runner> kRunners{
      {{"new-session", "new"}, {"AdDEPX", "cefFnstxy"}},
      {{"new-window", "neww"}, {"abdkPS", "cefFnt"}},
      {{"split-window", "splitw"}, {"bdfhIvPZ", "celFpt"}},
      {{"respawn-pane", "respawnp", "respawn-window", "respawnw"}, {"k", "cet"}},
      {{"run-shell", "run"}, {"bCE", "cdt"}},
      {{"if-shell", "if"}, {"bF", "t"}},
      {{"pipe-pane", "pipep"}, {"IOo", "t"}},
      {{"display-popup", "popup"}, {"BCEkN", "bcdehsStTwxy"}},
  };
  static const std::vector<std::string_view> kQuiet{
      "list-sessions", "ls", "list-windows", "lsw", "list-panes", "lsp", "list-clients", "lsc", "list-buffers",
      "lsb", "list-commands", "lscm", "list-keys", "lsk", "has-session", "has", "kill-server", "kill-session",
      "kill-window", "killw", "kill-pane", "killp", "attach-session", "attach", "detach-client", "detach",
      "capture-pane", "capturep", "show-options", "show", "show-window-options", "showw", "show-buffer", "showb",
      "select-window", "selectw", "select-pane", "selectp", "rename-session", "rename", "rename-window", "renamew",
      "resize-pane", "resizep", "wait-for", "wait", "start-server", "start", "show-environment", "showenv",
      "server-info", "info", "display-message", "display", "delete-buffer", "deleteb", "switch-client", "switchc",
      "last-window", "last", "next-window", "next", "previous-window", "prev", "clear-history", "clearhist",
      "refresh-client", "refresh"};
  if (c[0].dynamic) {
    out_.confident = false;
    return;
  }
  const std::string& name = c[0].text;
  if (std::find(kQuiet.begin(), kQuiet.end(), name) != kQuiet.end()) return;
  for (const Runner& runner : kRunners) {
    if (std::find(runner.names.begin(), runner.names.end(), name) == runner.names.end()) continue;
    const Options o = wrapper_options(c, 1, runner.options);
    for (const OptionValue& v : o.values) {
      if (v.name == "-e") assignment_value(v.value, level);
    }
    if (o.operand >= c.size()) return;  // the default shell, which nobody types into
    if (name == "run-shell" || name == "run") {
      if (o.has("-C")) out_.confident = false;  // a tmux command, not a shell command
    }
    if (name == "if-shell" || name == "if") {
      if (o.has("-F")) {
        out_.confident = false;
      } else {
        literal_script(c[o.operand], level);
      }
      if (o.operand + 1 < c.size()) out_.confident = false;  // tmux commands of their own
      return;
    }
    shell_line(c, o.operand, level);
    return;
  }
  out_.confident = false;
}

// screen [options] [command...]: the command runs in a new window as it is; -X hands screen
// commands (stuff types into a shell) to a running session; -c reads a configuration of screen
// commands; the reattaching and listing options start nothing new.
void Analyser::screen(const std::vector<Word>& w, int level) {
  static constexpr std::string_view kValued = "ceEhpsStT";
  static constexpr std::string_view kFlags = "aAdDmOqUilLfnv";
  std::optional<Word> shell_program;
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    if (w[j].expanded) {
      out_.confident = false;
      ++j;
      continue;
    }
    if (one_of(t, {"-ls", "-list", "-wipe", "-r", "-R", "-RR", "-x", "-Q"}) || t.starts_with("-r") || t.starts_with("-x")) {
      return;  // an existing session, or a list of them
    }
    if (t == "-X") {
      out_.confident = false;  // commands for a running session
      return;
    }
    if (t == "-Logfile" || t == "-logfile") {
      j += 2;
      continue;
    }
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char letter = t[k];
      if (kValued.find(letter) != std::string_view::npos) {
        const bool rest = k + 1 < t.size();
        const Word value = rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                : (j + 1 < w.size() ? w[j + 1] : Word{"", true, false, true});
        if (!rest) step = 2;
        if (letter == 'c') command_file(value);
        if (letter == 's') shell_program = value;
        break;
      }
      if (letter == 'X') {
        out_.confident = false;
        return;
      }
      if (kFlags.find(letter) == std::string_view::npos) {
        out_.confident = false;
        break;
      }
    }
    j += step;
  }
  if (j < w.size()) {
    inner_from(w, j, level);
  } else if (shell_program) {
    command({*shell_program}, true, level + 1);  // the shell it starts
  }
}

// at and batch read the commands they schedule from standard input, or from the -f file;
// listing, showing and removing jobs runs nothing.
void Analyser::at(const std::vector<Word>& w) {
  static const OptionTable table{"mMlrdcbvV", "qft"};
  const Options o = read_options(w, 1, table);
  if (o.has("-l") || o.has("-r") || o.has("-d") || o.has("-c") || o.has("-V")) return;
  for (const OptionValue& v : o.values) {
    if (v.name == "-f") {
      command_file(v.value);
      return;
    }
  }
  out_.confident = false;
}

namespace {

// Commands of the package managers that only show or look up, and run no script.
bool only_reads_packages(std::string_view manager, std::string_view command) {
  if (one_of(command, {"help", "view", "info", "show", "v", "ls", "list", "la", "ll", "outdated", "search", "s", "se",
                       "find", "whoami", "ping", "root", "prefix", "bin", "why", "explain", "audit", "licenses",
                       "fund", "query"})) {
    return true;
  }
  return manager == "npm" && command == "config";
}

}  // namespace

// Package managers that run a command: npm exec (npm x) and npx, pnpm exec and dlx, yarn exec and
// dlx, bun x and bunx. npm's -c/--call text runs through the shell, as do pnpm's words with
// -c/--shell-mode; otherwise the command after their options runs (a package's program, or one on
// PATH), and without one npm starts an interactive shell. npm explore runs its words through the
// shell in a package's folder, or an interactive shell without them.
void Analyser::package_runner(std::string_view name, const std::vector<Word>& w, int level) {
  const bool npm = name == "npm" || name == "npx";
  std::size_t j = 1;
  if (name != "npx" && name != "bunx") {
    while (j < w.size() && w[j].text.starts_with('-')) ++j;
    if (j >= w.size()) return;
    const auto runs = [&](std::size_t at) {
      const std::string& sub = w[at].text;
      return name == "npm" ? one_of(sub, {"exec", "x", "explore"})
             : name == "bun" ? sub == "x"
                             : one_of(sub, {"exec", "dlx"});
    };
    if (!runs(j)) {
      // The first word may be the value of an option before it (npm --prefix dir exec ...).
      std::size_t sub = j;
      if (one_of(w[j - 1].text, {"--prefix", "--registry", "--cache", "--userconfig", "--globalconfig", "-w",
                                 "--workspace", "--loglevel", "--filter", "-F", "-C", "--dir", "--cwd"})) {
        ++sub;
        while (sub < w.size() && w[sub].text.starts_with('-')) ++sub;
      }
      if (sub >= w.size() || !runs(sub)) {
        // Any other command may run the scripts of package.json (run, test, start, install and
        // their lifecycle scripts; yarn, pnpm and bun run a script named as their command), and
        // through whatever shell the settings name: code in a file.
        if (sub < w.size() && !only_reads_packages(name, w[sub].text)) out_.script_file = true;
        return;
      }
      j = sub;
    }
    if (w[j].text == "explore") {
      std::size_t k = j + 1;
      while (k < w.size() && w[k].text.starts_with('-')) ++k;
      k += 1;  // the package
      if (k < w.size() && w[k].text == "--") ++k;
      if (k >= w.size()) {
        out_.confident = false;  // an interactive shell
        return;
      }
      joined_script(w, k, level);
      return;
    }
    ++j;
  }
  bool shell_mode = false;
  bool informational = false;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (!t.starts_with('-')) break;
    if (npm && (t == "-c" || t == "--call")) {
      if (j + 1 < w.size()) {
        literal_script(w[j + 1], level);
      } else {
        out_.confident = false;
      }
      return;
    }
    if (npm && t.starts_with("--call=")) {
      literal_script(Word{t.substr(7), w[j].dynamic, w[j].quoted, w[j].expanded}, level);
      return;
    }
    if (!npm && (t == "-c" || t == "--shell-mode")) shell_mode = true;
    if (one_of(t, {"-v", "--version", "-h", "--help"})) informational = true;
    const bool valued = one_of(t, {"-p", "--package", "-w", "--workspace", "--filter", "-F", "-C", "--dir", "--prefix"});
    j += valued ? 2 : 1;
  }
  if (j >= w.size()) {
    if (npm && !informational) out_.confident = false;  // npm exec without a command: an interactive shell
    return;
  }
  if (shell_mode) {
    joined_script(w, j, level);
  } else {
    inner_from(w, j, level);
  }
}

}  // namespace tavik::permissions::shell_commands::detail
