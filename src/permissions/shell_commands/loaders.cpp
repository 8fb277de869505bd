// Programs that run code the line does not show: their own command language given on the line
// (sqlite3's dot commands and SQL functions), a program named by an option (sort's compressor,
// a compiler's wrapper), a library, engine or plugin they load (openssl, compilers, the dynamic
// loader), and code they find in a file of the project or the one they are pointed at (a
// makefile, package.json's scripts, a build script, every program of a run-parts folder).

#include "permissions/shell_commands/analyser.hpp"

#include <optional>

#include "platform/text/text.hpp"

namespace tavik::permissions::shell_commands::detail {

namespace {

bool in_system_folder(std::string_view path) {
  for (std::string_view folder : {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/lib64/", "/lib/",
                                  "/lib64/", "/usr/local/bin/", "/usr/local/sbin/"}) {
    if (path.starts_with(folder) && path.find("/../") == std::string_view::npos) return true;
  }
  return false;
}

// The options of a program that name code it runs: a program it starts as it is (with arguments of
// its own), a command it hands the shell, a library, plugin or engine it loads (or a folder it
// takes them from), or a file of commands it reads.
enum class Runs { Program, Script, Library, CommandFile };

struct CodeOption {
  std::vector<std::string_view> programs;
  std::vector<std::string_view> options;  // "-x" takes its value attached or next, "--x" and "-x..." with "=" or next
  Runs runs;
};

const std::vector<CodeOption>& code_options() {
  static const std::vector<CodeOption> kTable{
      {{"diff3", "sdiff"}, {"--diff-program"}, Runs::Program},
      {{"rg"}, {"--pre"}, Runs::Program},
      {{"install", "ginstall"}, {"--strip-program"}, Runs::Program},
      {{"gpg", "gpg2", "gpgsm", "gpg-agent", "gpg-connect-agent", "gpgconf"},
       {"--agent-program", "--dirmngr-program", "--pinentry-program", "--scdaemon-program", "--keyboxd-program",
        "--tpm2daemon-program"},
       Runs::Program},
      {{"gpg", "gpg2"}, {"--photo-viewer"}, Runs::Script},
      {{"gpg", "gpg2", "gpgsm", "gpg-agent"},
       {"--exec-path", "--load-extension", "--options", "--homedir"},
       Runs::Library},
      {{"man"}, {"-P", "--pager", "--html"}, Runs::Script},
      {{"curl"}, {"--engine"}, Runs::Library},
      {{"curl"}, {"-K", "--config"}, Runs::CommandFile},
      {{"ssh"}, {"-I"}, Runs::Library},
      {{"ssh-keygen"}, {"-w", "-D"}, Runs::Library},
      {{"ssh-add"}, {"-s", "-S"}, Runs::Library},
      {{"nm", "ar", "ranlib", "ld", "ld.bfd", "ld.gold", "gold", "ld.lld", "lld"},
       {"--plugin", "-plugin"},
       Runs::Library},
      {{"clang-tidy", "clang-check", "clang-query"}, {"--load", "-load"}, Runs::Library},
      {{"opt", "llc", "lli"},
       {"-load", "--load", "-load-pass-plugin", "--load-pass-plugin", "-pass-plugin"},
       Runs::Library},
      {{"perf"}, {"--exec-path"}, Runs::Library},
  };
  return kTable;
}

// A program's name without the version or the target before it (opt-14, x86_64-linux-gnu-nm).
std::string_view plain_program_name(std::string_view name) {
  if (name.starts_with("x86_64-linux-gnu-")) name.remove_prefix(17);
  if (const std::size_t dash = name.rfind('-');
      dash != std::string_view::npos && dash + 1 < name.size() &&
      name.find_first_not_of("0123456789.", dash + 1) == std::string_view::npos) {
    name = name.substr(0, dash);
  }
  return name;
}

}  // namespace

bool Analyser::asks_only_version_or_help(const std::vector<Word>& w) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    if (one_of(w[j].text, {"--version", "-v", "-V", "--help", "-h"})) return true;
  }
  return false;
}

// The values of the options in code_options() the program is given, each judged as what it runs;
// rustc's -C linker= names the program it links with, pygmentize -x loads the lexer or formatter
// of a file.
void Analyser::option_code(std::string_view name, const std::vector<Word>& w, int level) {
  const std::string_view plain = plain_program_name(name);
  const auto judge = [&](Runs runs, const Word& value) {
    switch (runs) {
      case Runs::Program:
        command({value}, true, level + 1);
        break;
      case Runs::Script:
        literal_script(value, level);
        break;
      case Runs::Library:
        if (value.dynamic) out_.confident = false;
        out_.script_file = true;
        break;
      case Runs::CommandFile:
        command_file(value);
        break;
    }
  };
  for (std::size_t j = 1; j < w.size(); ++j) {
    const Word& word = w[j];
    const std::string& t = word.text;
    if (t == "--") break;
    if (!t.starts_with('-')) continue;
    const Word next = j + 1 < w.size() ? w[j + 1] : Word{"", true, false, true};
    const auto attached = [&](std::size_t from) {
      return Word{t.substr(from), word.dynamic, word.quoted, word.expanded};
    };
    if (plain == "pygmentize" && t == "-x") out_.script_file = true;
    if (plain == "rustc" && (t == "-C" || t == "--codegen" || t.starts_with("-C") || t.starts_with("--codegen="))) {
      const Word value = t == "-C" || t == "--codegen" ? next : attached(t.starts_with("-C") ? 2 : 10);
      if (value.text.starts_with("linker="))
        judge(Runs::Program, Word{value.text.substr(7), value.dynamic, value.quoted, value.expanded});
      continue;
    }
    for (const CodeOption& row : code_options()) {
      if (!one_of(plain, row.programs)) continue;
      for (std::string_view option : row.options) {
        if (t == option) {
          judge(row.runs, next);
          ++j;
        } else if (option.size() == 2 && t.size() > 2 && t.starts_with(option) && t[1] != '-') {
          judge(row.runs, attached(2));
        } else if (t.size() > option.size() && t.starts_with(option) && t[option.size()] == '=') {
          judge(row.runs, attached(option.size() + 1));
        } else {
          continue;
        }
        break;
      }
    }
  }
}

// start-stop-daemon --start runs the program of --startas, else of --exec, with the arguments
// after "--"; --test and the other actions run nothing.
void Analyser::start_stop_daemon(const std::vector<Word>& w, int level) {
  bool start = false;
  bool test = false;
  std::optional<Word> exec;
  std::optional<Word> startas;
  std::size_t arguments = w.size();
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") {
      arguments = j + 1;
      break;
    }
    const Word next = j + 1 < w.size() ? w[j + 1] : Word{"", true, false, true};
    if (t == "-S" || t == "--start") start = true;
    if (t == "-t" || t == "--test") test = true;
    if (t == "-x" || t == "--exec") exec = next;
    if (t == "-a" || t == "--startas") startas = next;
    if (t.starts_with("--exec=")) exec = Word{t.substr(7), w[j].dynamic, w[j].quoted, w[j].expanded};
    if (t.starts_with("--startas=")) startas = Word{t.substr(10), w[j].dynamic, w[j].quoted, w[j].expanded};
  }
  if (!start || test) return;
  std::optional<Word> program = startas ? startas : exec;
  if (!program) {
    out_.confident = false;
    return;
  }
  std::vector<Word> run{*program};
  for (std::size_t j = arguments; j < w.size(); ++j) run.push_back(w[j]);
  command(std::move(run), true, level + 1);
}

// psql runs the commands of -c (`\!` among them runs a shell command) and of -f files, and
// otherwise reads them from standard input; listing and version run none.
void Analyser::psql(const std::vector<Word>& w) {
  bool commands = false;
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (one_of(t, {"-l", "--list", "-V", "--version", "-?", "--help"})) return;
    if (t == "-c" || t == "--command" || t.starts_with("--command=") || (t.starts_with("-c") && t.size() > 2)) {
      out_.inline_program = commands = true;
    } else if (t == "-f" || t == "--file") {
      command_file(j + 1 < w.size() ? w[j + 1] : Word{"-", true});
      commands = true;
    } else if (t.starts_with("--file=") || (t.starts_with("-f") && t.size() > 2)) {
      command_file(Word{t.substr(t.starts_with("--") ? 7 : 2), w[j].dynamic, w[j].quoted, w[j].expanded});
      commands = true;
    }
  }
  if (!commands) out_.confident = false;
}

// perf runs the command it measures (record, stat, trace, ...) and scripts (script, test); only
// its reports and listings run nothing.
void Analyser::perf(const std::vector<Word>& w) {
  std::size_t j = 1;
  while (j < w.size() && w[j].text.starts_with('-')) ++j;
  if (j >= w.size()) return;
  if (!one_of(w[j].text, {"list", "report", "annotate", "diff", "evlist", "version", "help", "buildid-list", "top",
                          "config", "archive"})) {
    out_.confident = false;
  }
}

// dpkg runs the maintainer scripts of a package file it installs or unpacks, and the commands of
// --pre-invoke, --post-invoke and --status-logger; apt and apt-get run the commands their -o
// settings name (the *-Invoke hooks, Pre-Install-Pkgs, dpkg's options), the programs of Dir::,
// and dpkg on a package file named on the line.
void Analyser::package_tool(std::string_view name, const std::vector<Word>& w, int level) {
  const auto dpkg_option = [&](std::string_view option, const Word& from) {
    for (std::string_view hook : {"--pre-invoke=", "--post-invoke=", "--status-logger="}) {
      if (option.starts_with(hook)) {
        literal_script(Word{std::string(option.substr(hook.size())), from.dynamic, from.quoted, from.expanded}, level);
      }
    }
  };
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (name == "dpkg") {
      if (one_of(t, {"-i", "--install", "--unpack"}) ||
          (t.starts_with('-') && !t.starts_with("--") && t.find('i') != std::string::npos))
        out_.script_file = true;
      if (one_of(t, {"--pre-invoke", "--post-invoke", "--status-logger"}) && j + 1 < w.size()) {
        literal_script(w[++j], level);
      }
      dpkg_option(t, w[j]);
      continue;
    }
    if (t == "-c" || t == "--config-file") {
      command_file(j + 1 < w.size() ? w[++j] : Word{"-", true});
      continue;
    }
    if (t.ends_with(".deb") && t.find('/') != std::string::npos) out_.script_file = true;
    Word setting;
    if (t == "-o" || t == "--option") {
      if (j + 1 >= w.size()) break;
      setting = w[++j];
    } else if (t.starts_with("-o") && t.size() > 2 && t[1] == 'o') {
      setting = Word{t.substr(2), w[j].dynamic, w[j].quoted, w[j].expanded};
    } else if (t.starts_with("--option=")) {
      setting = Word{t.substr(9), w[j].dynamic, w[j].quoted, w[j].expanded};
    } else {
      continue;
    }
    const std::size_t eq = setting.text.find('=');
    const std::string key = text::ascii_lower(std::string_view(setting.text).substr(0, eq));
    const Word value{eq == std::string::npos ? "" : setting.text.substr(eq + 1), setting.dynamic, setting.quoted,
                     setting.expanded};
    if (setting.expanded) {
      out_.confident = false;
    } else if (key.find("invoke") != std::string::npos || key.find("pre-install-pkgs") != std::string::npos) {
      literal_script(value, level);
    } else if (key.find("dpkg::options") != std::string::npos) {
      dpkg_option(value.text, value);
    } else if (key.starts_with("dir")) {
      out_.script_file = true;  // where its programs, methods and configuration come from
    }
  }
}

// sqlite3 [options] [database [sql...]]: a dot command runs a command (.shell, .system, .once
// and .output to "|command") or loads a library (.load), and SQL does as well (edit() starts an
// editor it is given, load_extension() loads a library); -cmd gives more of them, -init a file
// of them, and without SQL they come from standard input. Only -safe turns all of that off.
void Analyser::sqlite(const std::vector<Word>& w) {
  bool safe = false;
  bool inline_commands = false;
  std::size_t operands = 0;
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t.size() < 2 || t[0] != '-') {
      ++operands;
      continue;
    }
    std::string_view option(t);
    option.remove_prefix(option.starts_with("--") ? 2 : 1);
    if (one_of(option, {"version", "help"})) return;
    if (option == "safe") safe = true;
    if (option == "cmd") inline_commands = true;
    if (option == "init") {
      command_file(j + 1 < w.size() ? w[j + 1] : Word{"-", true});
    }
    if (one_of(option,
               {"cmd", "init", "separator", "newline", "nullvalue", "vfs", "maxsize", "mmap", "nonce", "heap"})) {
      ++j;
    } else if (one_of(option, {"lookaside", "pagecache"})) {
      j += 2;
    }
  }
  if (safe) return;
  if (inline_commands || operands >= 2) out_.inline_program = true;
  if (operands < 2) out_.confident = false;  // the commands come from standard input
}

// sort --compress-program=PROGRAM (however much of the name is given) runs PROGRAM, and PROGRAM -d,
// on its temporary files.
void Analyser::sort(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (!t.starts_with("--")) continue;
    const std::size_t eq = t.find('=');
    const std::string_view given = std::string_view(t).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (given.size() < 2 || !std::string_view("compress-program").starts_with(given)) continue;
    Word program = eq != std::string::npos ? Word{t.substr(eq + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                           : (j + 1 < w.size() ? w[j + 1] : Word{"", true});
    if (eq == std::string::npos) ++j;
    command({std::move(program)}, true, level + 1);
  }
}

// openssl loads engines (`engine`, -engine and its kin, an engine's SO_PATH), providers and
// configuration files that name libraries to load.
void Analyser::openssl(const std::vector<Word>& w) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if ((j == 1 && t == "engine") || w[j].dynamic ||
        one_of(t, {"-engine", "-keyengine", "-ssl_client_engine", "-provider", "-provider-path", "-provider_path",
                   "-config", "-conf"})) {
      out_.script_file = true;
    }
  }
}

// gcc, g++, cc, clang and their versions (clang-16, x86_64-linux-gnu-gcc-12).
bool Analyser::is_c_compiler(std::string_view name) {
  std::string_view base = name;
  if (const std::size_t dash = base.rfind('-');
      dash != std::string_view::npos && dash + 1 < base.size() &&
      base.find_first_not_of("0123456789.", dash + 1) == std::string_view::npos) {
    base = base.substr(0, dash);
  }
  for (std::string_view compiler : {"gcc", "g++", "cc", "c++", "clang", "clang++"}) {
    if (base == compiler) return true;
    if (base.size() > compiler.size() && base.ends_with(compiler) && base[base.size() - compiler.size() - 1] == '-')
      return true;
  }
  return false;
}

// A compiler driver runs its passes under -wrapper's program, loads plugins (-fplugin,
// -fpass-plugin, -load), finds its passes and linker in a folder it is given (-B, -fuse-ld with a
// path, --gcc-toolchain) and reads options from files (@file, -specs).
void Analyser::compiler(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "-wrapper" && j + 1 < w.size()) {
      // "program,argument,...": run with the pass after it.
      std::vector<Word> run;
      std::string_view rest(w[j + 1].text);
      while (true) {
        const std::size_t comma = rest.find(',');
        run.push_back(Word{std::string(rest.substr(0, comma)), w[j + 1].dynamic, w[j + 1].quoted, w[j + 1].expanded});
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      command(std::move(run), true, level + 1);
      ++j;
    } else if (t == "-Xlinker" && j + 1 < w.size()) {
      if (w[++j].text.find("plugin") != std::string::npos) out_.script_file = true;  // a linker plugin
    } else if (t.starts_with("-Wl,") && t.find("plugin") != std::string::npos) {
      out_.script_file = true;
    } else if (t.starts_with("-fplugin") || t.starts_with("-fpass-plugin") || t == "-load" || t.starts_with("-B") ||
               t.starts_with("--gcc-toolchain") || t.starts_with("-specs") || t.starts_with("--specs") ||
               t.starts_with("@") || t.starts_with("--config") ||
               (t.starts_with("-fuse-ld=") && t.find('/') != std::string::npos) || w[j].dynamic) {
      out_.script_file = true;
    }
  }
}

// The dynamic loader run as a program: ld.so [options] program [arguments]; it loads the
// libraries --preload and --audit name, from the folders --library-path gives.
void Analyser::dynamic_loader(const std::vector<Word>& w, int level) {
  static const OptionTable table{
      "",
      "",
      "",
      {"list", "verify", "inhibit-cache", "list-tunables", "list-diagnostics", "help", "version"},
      {"inhibit-rpath", "library-path", "preload", "audit", "argv0", "glibc-hwcaps-prepend", "glibc-hwcaps-mask"}};
  const Options o = wrapper_options(w, 1, table);
  if (o.has("--preload") || o.has("--audit") || o.has("--library-path")) out_.script_file = true;
  if (o.has("--help") || o.has("--version") || o.has("--list-tunables") || o.has("--list-diagnostics")) return;
  inner_from(w, o.operand, level);
}

// Programs that run code they find in a file: the project's makefile, build files and package
// scripts, every program of a run-parts folder, a program ldd loads to list its libraries. What
// that code runs is out of sight, as a script file's is. Their version and help run nothing.
bool Analyser::runs_project_code(std::string_view name, const std::vector<Word>& w) {
  if (one_of(name, {"make",
                    "gmake",
                    "bmake",
                    "ninja",
                    "cargo",
                    "mvn",
                    "gradle",
                    "corepack",
                    "rake",
                    "meson",
                    "ctest",
                    "cpack",
                    "prove",
                    "scriptlive",
                    "dpkg-buildpackage",
                    "debuild",
                    "make-first-existing-target",
                    "lli",
                    "java",
                    "javac",
                    "cobcrun"})) {
    return !asks_only_version_or_help(w) && !(one_of(name, {"java", "javac"}) && has_word(w, "-version"));
  }
  if (name == "systemctl") {
    // The units it starts run what their files say (a user's units are files of theirs).
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (one_of(w[j].text, {"start", "restart", "reload", "try-restart", "reload-or-restart", "try-reload-or-restart",
                             "isolate", "--now"}))
        return true;
    }
    return false;
  }
  if (name == "cmake") {
    // cmake -E runs one of its own tools (runners.cpp); everything else configures or builds.
    return !(w.size() > 1 && w[1].text == "-E") && !asks_only_version_or_help(w);
  }
  if (name == "run-parts") {
    for (const Word& word : w) {
      if (one_of(word.text, {"--test", "--list", "--help", "--version", "-h", "-V"})) return false;
    }
    return true;
  }
  if (name == "pip" || name.starts_with("pip3")) {
    // Installing from a source tree or a source package runs its build script.
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (one_of(w[j].text, {"install", "wheel", "download", "lock"})) return true;
    }
    return false;
  }
  if (name == "ldd") {
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (!w[j].text.starts_with('-') && !in_system_folder(w[j].text)) return true;
    }
    return false;
  }
  return false;
}

}  // namespace tavik::permissions::shell_commands::detail
