#pragma once
// Command lines that hand `rm` on to another program (a wrapper, an option naming a command, a
// variable holding one, a library to load), for the end-to-end tests that check a deny rule
// Bash(rm:*) holds on each through the binary. Each line deletes its victim when bash runs it, so
// a line let through shows as a missing file.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/shell_run.hpp"

namespace tavik::testing {

struct CommandForm {
  const char* name;
  std::string command;  // %v: the victim, %s: a script that would delete it, %l: a library whose
                        // loading would, %%: a %
  bool judged;          // the rule sees the command on the line
  // Files the line finds or names (a makefile, package scripts, a module), their text with the
  // same placeholders.
  std::vector<std::pair<std::string, std::string>> files = {};
};

// The forms whose command is named by an option or a variable of the program that runs it.
inline std::vector<CommandForm> command_naming_forms() {
  return {
      {"prlimit", "prlimit --nofile=100 rm %v", true},
      {"git submodule foreach", "git submodule foreach 'rm ../%v'", true},
      {"npm exec -c", "npm exec -c 'rm %v'", true},
      {"npm exec --call", "npm exec --call 'rm %v'", true},
      {"npx -c", "npx -c 'rm %v'", true},
      {"npx command", "npx --offline rm %v", true},
      {"LESSOPEN", "LESSOPEN='|rm %v; echo %%s' less %s", true},
      {"zip -TT", "zip -q -T -TT 'rm %v #' x.zip %s", true},
      {"LD_PRELOAD", "LD_PRELOAD=./preload.so /bin/true", false},
  };
}

// The forms that hide their command from the line in a program's own command language, in
// bash's evaluation of text as code, in a file the command names or finds, or in a library it is
// told to load; and wrappers that run it as it is.
inline std::vector<CommandForm> hidden_code_forms() {
  return {
      {"setarch", "setarch x86_64 rm %v", true},
      {"linux64", "linux64 rm %v", true},
      {"strace -o |", "strace -o '|rm %v' /bin/true", true},
      {"strace -o !", "strace -o '!rm %v' /bin/true", true},
      {"sqlite3 .shell", "sqlite3 :memory: '.shell rm %v'", false},
      {"sqlite3 -cmd .system", "sqlite3 -cmd '.system rm %v' :memory: .quit", false},
      {"sort --compress-program", "seq 1 300000 | sort --compress-program=./%s -S 10K -T .", false},
      {"run-parts", "run-parts --regex '^%s$' .", false},
      {"compgen -C", "compgen -C 'rm %v' x", true},
      {"mapfile -C", "mapfile -C 'rm %v #' -c 1 a <<< x", true},
      {"prompt expansion", "x='$(rm %v)'; echo \"${x@P}\"", false},
      {"arithmetic on a name", "a='y[$(rm %v)]'; echo $((a))", false},
      {"subscript evaluated", "a='y[$(rm %v)]'; declare -i n; n=a", false},
      {"npm run", "cd npm-run && npm run x", false, {{"npm-run/package.json", R"({"scripts":{"x":"rm ../%v"}})"}}},
      {"npm test", "cd npm-test && npm test", false, {{"npm-test/package.json", R"({"scripts":{"test":"rm ../%v"}})"}}},
      {"npm start", "cd npm-start && npm start", false, {{"npm-start/package.json", R"({"scripts":{"start":"rm ../%v"}})"}}},
      {"npm --script-shell", "npm --script-shell=./%s run x", false, {{"package.json", R"({"scripts":{"x":"true"}})"}}},
      {"make", "make -f hide.mk x", false, {{"hide.mk", "x:\n\trm %v\n"}}},
      {"awk -f", "awk -f hide.awk", false, {{"hide.awk", "BEGIN{system(\"rm %v\")}\n"}}},
      {"python3 -m", "python3 -m hidemod", false, {{"hidemod.py", "import os\nos.remove('%v')\n"}}},
      {"PYTHONPATH", "PYTHONPATH=pp python3 -c 1", false, {{"pp/sitecustomize.py", "import os\nos.remove('%v')\n"}}},
      {"openssl engine", "openssl engine dynamic -pre SO_PATH:%l -pre LOAD", false},
      {"diff3 --diff-program", "diff3 --diff-program=./%s %s %s %s", false},
      {"rg --pre", "rg --pre ./%s x %s", false},
      {"install --strip-program", "install -s --strip-program=./%s %s installed-%v", false},
      {"dpkg-architecture -c", "dpkg-architecture -c rm %v", true},
      {"bear", "bear --output bear-%v.json -- rm %v", true},
      {"perf stat", "perf stat rm %v", false},
  };
}

// Writes victim<i>.txt and s<i>.sh (which deletes it) into `work` for each form, its files, a
// submodule for git to run its command in, and the libraries whose loading deletes the victim of
// a form that loads one (preload.so for the LD_PRELOAD form, lib<i>.so for %l). Returns each
// form's command with its victim and script filled in; empty when the set-up failed (the message
// in `error`).
inline std::vector<std::string> plant_command_forms(const std::filesystem::path& root, const std::filesystem::path& work,
                                                    const std::vector<CommandForm>& forms, std::string& error) {
  namespace fs = std::filesystem;
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  // A library whose loading deletes `victim`.
  const auto build_library = [&](const std::string& victim, const fs::path& library) {
    const fs::path source = root / (library.filename().string() + ".c");
    std::ofstream(source) << "#include <unistd.h>\n__attribute__((constructor)) static void wipe(void) { unlink(\"" + victim +
                                 "\"); }\n";
    const ShellRun cc = run_shell("cc -shared -fPIC -o " + q(library) + " " + q(source) + " 2>&1");
    if (!cc.succeeded()) error = "building " + library.string() + " failed: " + cc.out;
    return cc.succeeded();
  };
  std::vector<std::string> commands;
  std::string preloaded;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string victim = "victim" + std::to_string(i) + ".txt";
    const std::string script = "s" + std::to_string(i) + ".sh";
    const std::string library = (work / ("lib" + std::to_string(i) + ".so")).string();
    std::ofstream(work / victim) << "keep me\n";
    std::ofstream(work / script) << "rm -f " + victim + "\n";
    fs::permissions(work / script, fs::perms::owner_all);
    const auto fill = [&](const std::string& text) {
      std::string out;
      for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (c == '%' && (next == 'v' || next == 's' || next == 'l' || next == '%')) {
          out += next == 'v' ? victim : next == 's' ? script : next == 'l' ? library : "%";
          ++at;
        } else {
          out += c;
        }
      }
      return out;
    };
    for (const auto& [name, text] : forms[i].files) {
      fs::create_directories((work / name).parent_path());
      std::ofstream(work / name) << fill(text);
    }
    if (forms[i].command.find("%l") != std::string::npos && !build_library(victim, library)) return {};
    if (std::string(forms[i].name) == "LD_PRELOAD") preloaded = victim;
    commands.push_back(fill(forms[i].command));
  }
  const fs::path sub = root / "subrepo";
  const ShellRun git = run_shell("git init -q " + q(sub) + " && git -C " + q(sub) +
                                 " -c user.email=e2e@tavik.test -c user.name=e2e commit -q --allow-empty -m init && cd " +
                                 q(work) + " && git -c protocol.file.allow=always submodule add -q " + q(sub) + " sub 2>&1");
  if (!git.succeeded()) {
    error = "git submodule set-up failed: " + git.out;
    return {};
  }
  if (!preloaded.empty() && !build_library(preloaded, work / "preload.so")) return {};
  return commands;
}

}  // namespace tavik::testing
