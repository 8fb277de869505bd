#pragma once
// Command lines that hand `rm` on to another program (a wrapper, an option naming a command, a
// variable holding one, a library to load), for the end-to-end tests that check a deny rule
// Bash(rm:*) holds on each through the binary. Each line deletes its victim when bash runs it, so
// a line let through shows as a missing file.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/shell_run.hpp"

namespace tavik::testing {

struct CommandForm {
  const char* name;
  std::string command;  // %v: the victim, %s: a script that would delete it, %%: a %
  bool judged;          // the rule sees the command on the line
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

// Writes victim<i>.txt and s<i>.sh (which deletes it) into `work` for each form, a submodule for
// git to run its command in, and preload.so, whose loading deletes the victim of the LD_PRELOAD
// form. Returns each form's command with its victim and script filled in; empty when the set-up
// failed (the message in `error`).
inline std::vector<std::string> plant_command_forms(const std::filesystem::path& root, const std::filesystem::path& work,
                                                    const std::vector<CommandForm>& forms, std::string& error) {
  namespace fs = std::filesystem;
  std::vector<std::string> commands;
  std::string preloaded;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string victim = "victim" + std::to_string(i) + ".txt";
    const std::string script = "s" + std::to_string(i) + ".sh";
    std::ofstream(work / victim) << "keep me\n";
    std::ofstream(work / script) << "rm -f " + victim + "\n";
    fs::permissions(work / script, fs::perms::owner_all);
    std::string command;
    for (std::size_t at = 0; at < forms[i].command.size(); ++at) {
      const char c = forms[i].command[at];
      const char next = at + 1 < forms[i].command.size() ? forms[i].command[at + 1] : '\0';
      if (c == '%' && (next == 'v' || next == 's' || next == '%')) {
        command += next == 'v' ? victim : next == 's' ? script : "%";
        ++at;
      } else {
        command += c;
      }
    }
    if (std::string(forms[i].name) == "LD_PRELOAD") preloaded = victim;
    commands.push_back(command);
  }
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const fs::path sub = root / "subrepo";
  const ShellRun git = run_shell("git init -q " + q(sub) + " && git -C " + q(sub) +
                                 " -c user.email=e2e@tavik.test -c user.name=e2e commit -q --allow-empty -m init && cd " +
                                 q(work) + " && git -c protocol.file.allow=always submodule add -q " + q(sub) + " sub 2>&1");
  if (!git.succeeded()) {
    error = "git submodule set-up failed: " + git.out;
    return {};
  }
  if (!preloaded.empty()) {
    std::ofstream(root / "preload.c") << "#include <unistd.h>\n__attribute__((constructor)) static void wipe(void) { unlink(\"" +
                                             preloaded + "\"); }\n";
    const ShellRun cc = run_shell("cc -shared -fPIC -o " + q(work / "preload.so") + " " + q(root / "preload.c") + " 2>&1");
    if (!cc.succeeded()) {
      error = "building preload.so failed: " + cc.out;
      return {};
    }
  }
  return commands;
}

}  // namespace tavik::testing
