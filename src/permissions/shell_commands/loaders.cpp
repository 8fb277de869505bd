// Programs that run code the line does not show: their own command language given on the line
// (sqlite3's dot commands and SQL functions), a program named by an option (sort's compressor,
// a compiler's wrapper), a library, engine or plugin they load (openssl, compilers, the dynamic
// loader), and code they find in a file of the project or the one they are pointed at (a
// makefile, package.json's scripts, a build script, every program of a run-parts folder).

#include "permissions/shell_commands/analyser.hpp"

namespace tavik::permissions::shell_commands::detail {

namespace {

bool in_system_folder(std::string_view path) {
  for (std::string_view folder : {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/lib64/", "/lib/",
                                  "/lib64/", "/usr/local/bin/", "/usr/local/sbin/"}) {
    if (path.starts_with(folder) && path.find("/../") == std::string_view::npos) return true;
  }
  return false;
}

bool asks_only_version_or_help(const std::vector<Word>& w) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    if (one_of(w[j].text, {"--version", "-v", "-V", "--help", "-h"})) return true;
  }
  return false;
}

}  // namespace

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
    if (one_of(option, {"cmd", "init", "separator", "newline", "nullvalue", "vfs", "maxsize", "mmap", "nonce", "heap"})) {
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
  if (const std::size_t dash = base.rfind('-'); dash != std::string_view::npos && dash + 1 < base.size() &&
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
  if (one_of(name, {"make", "gmake", "bmake", "ninja", "cargo", "mvn", "gradle", "corepack", "rake", "meson"})) {
    return !asks_only_version_or_help(w);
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
