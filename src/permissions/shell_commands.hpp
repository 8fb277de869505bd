#pragma once
// Every simple command a shell command line would run, found without running a shell, so that a
// deny rule holds for each of them and an allow rule covers a line only when it covers all.
//
//   analyse("ls | FOO=1 sudo /bin/rm -rf x") ->
//     [ls]  [FOO=1 sudo /bin/rm -rf x]  [sudo /bin/rm -rf x]  [/bin/rm -rf x]  [rm -rf x] (deny only)
//
// What is taken apart:
//   - lists and pipelines: ";", "&", "|", "|&", "&&", "||", line feeds, "(" ")" "{" "}" groups, and
//     the reserved words that open or close a compound command (if, then, do, ...);
//   - substitutions: $(...), `...`, <(...), >(...), also inside double quotes, ${...} and the
//     bodies of here-documents whose delimiter is unquoted;
//   - quoting (single, double, $'...'), backslash escapes and line continuations; a quoted
//     separator is text, never a separator;
//   - redirections: the operator and its target are not words of the command;
//   - programs that run their arguments: leading NAME=value words, env, command, builtin, exec,
//     nice, nohup, time, timeout, sudo, doas, stdbuf, setsid, ionice, chroot, busybox, xargs,
//     flock, unbuffer, taskset, chrt, numactl, unshare, nsenter, fakeroot, faketime, strace,
//     valgrind, catchsegv, proxychains, torsocks, sshpass, xvfb-run, dbus-run-session, caffeinate,
//     prlimit, eatmydata, chronic, ifne, nocache, tini, dumb-init, gosu, su-exec, cgexec,
//     systemd-inhibit, trickle, ssh-agent, dbus-launch, firejail, ccache, setarch and its
//     architecture links (linux64, x86_64, ...) and the dynamic loader run as a program, each with
//     its own options; strace -o "|command", sort --compress-program, a compiler's -wrapper, scp
//     and sftp -S, wget --use-askpass, diff3 and sdiff --diff-program, rg --pre, install
//     --strip-program, start-stop-daemon, dpkg-architecture -c, bear, man -P, gpg's programs,
//     rustc -C linker=, the hooks of dpkg and apt, compgen and complete -C (and -W's words),
//     mapfile -C; `sh -c` / `bash -c` (and the other shells) with a literal script, and the scripts of `script -c`, `flock -c`, `su -c`, `runuser -c` and `sg`;
//     eval; trap and alias with a literal script; watch (its words run by `sh -c`, or as they are
//     with -x); find -exec/-execdir/-ok/-okdir; git -c alias.x='!...', git submodule foreach,
//     git bisect run and the command options of git's subcommands (rebase --exec, difftool
//     --extcmd, grep -O, --upload-pack, --receive-pack, filter-branch's filters, ...); npm exec
//     -c/--call, npx, npm explore, pnpm exec/dlx, yarn exec/dlx, bunx; and programs that hand a
//     command on: parallel (its command line, or command lines given as arguments), setpriv,
//     rlwrap, systemd-run, ssh (the remote command, ProxyCommand and the like), the command
//     options of tar (--checkpoint-action=exec=, -I, --to-command, -F, ...), of rsync (-e,
//     --rsync-path) and of zip (-TT, --unzip-command), make's SHELL=, cmake -E env/time/chdir, the shell commands of tmux (new-session, new-window,
//     split-window, run-shell, ...) and screen. The command they run is reported as a command of
//     its own (marked derived), up to a fixed depth;
//   - a program given as a path also stands as its last component (deny only), and a deletion by
//     find -delete or cmake -E rm stands as `rm` (deny only), so `Bash(rm:*)` holds for them.
//
// A line is not `confident` when part of it cannot be taken apart, or bash evaluates text of it
// as code the line does not show: arithmetic ($((...)), $[...], ((...)), let, [[ -eq ]], an
// indexed subscript, a substring's offset) on anything but numbers, prompt expansion (${x@P}),
// indirection (${!x}), integer variables and name references (declare -i, -n), and a variable
// name with a subscript given to declare, typeset, local, test -v, printf -v, read or wait -p;
// a program named by a variable,
// a substitution or a glob; an unterminated quote; an unbalanced parenthesis; for/case/select and
// function definitions; output redirected to a file other than /dev/null; git -c alias
// definitions and git subcommands that could be aliases; nesting deeper than the fixed depth; and
// code handed over out of sight of the line:
//   - a shell, `source`/`.`, an interpreter (python, perl, node, ...), `awk -f` or `make -f`
//     reading its program from standard input or a stream: no script operand, "-", /dev/stdin,
//     /dev/fd/N, /proc/N/fd/N, a process substitution or a variable (so a here-string or
//     here-document feeding one);
//   - a script or program text that is not a literal (`bash -c "$X"`, `trap "$X" EXIT`), and
//     `{}` of find -exec or the replace string of xargs -I inside the program or script;
//   - awk programs that run commands (system(), pipes), sed scripts that do (the `e` command and
//     the `e` flag of `s`, unless --sandbox), make --eval, hash -p, enable -f;
//   - a wrapper with no command to run, which starts an interactive shell on standard input
//     (script, su, unshare, nsenter, fakeroot, ssh, systemd-run --shell without one);
//   - programs that read the commands they run from standard input: ed and ex (whose `!` runs a
//     shell), vim in Ex mode or fed by the line, at and batch, parallel without a command or
//     argument list; and commands handed on in a form the line does not show: an option of
//     parallel, setpriv, rlwrap, systemd-run, ssh or tmux it does not know, tmux commands other
//     than those that start a shell command or only read and end things (send-keys types into a
//     shell, set-option and bind-key change what runs later), a format's #(...), screen -X,
//     systemd-run properties that name commands (ExecStartPre= ...);
//   - assignments (as a prefix, through env or export) of variables that make a shell, git or an
//     interpreter run code: BASH_ENV, ENV, PS4, PROMPT_COMMAND, BASH_FUNC_*, NODE_OPTIONS,
//     PERL5OPT, TAR_OPTIONS, ZIPOPT, PARALLEL, npm_config_call and the like (those that hold a
//     command, GIT_SSH_COMMAND, PAGER, EDITOR, LESSOPEN, ..., are judged as a script when their
//     value is on the line, and MAKEFLAGS as make's options).
// Such a line may still be denied by what was found, but no allow rule and no mode that runs
// commands unasked may run it, and while a deny rule is in force it is asked about or refused
// (policy_store.hpp). Inline code of another language (`python -c '...'`) is not looked into
// either: it marks the line `inline_program`, which only a deny rule in force turns into a
// question; sqlite3's SQL and dot commands count as such a program. A script file run by a shell
// or by its path, a file of commands a program reads (at -f, tmux -f, screen -c, parallel ::::,
// ssh -F, sed -f, awk -f, gdb -x, vim -u, psql -f, curl -K), a program file an interpreter runs
// or a module it imports (python3 -m, java X.java), code a program finds in the project (a
// makefile, build.ninja, package.json's scripts, cargo's, cmake's and ctest's builds, a run-parts
// folder, a unit systemctl starts, a package file dpkg installs), and libraries and modules a
// program is told to load (LD_PRELOAD and the loader's other variables, PYTHONPATH, PYTHONHOME,
// PERL5LIB, NODE_PATH, PATH, HOME and the like, openssl's engines, the plugins of compilers,
// linkers, binutils and LLVM's tools, ssh's PKCS#11 providers, groff's unsafe mode) mark the line
// `script_file` in the same way; psql's and perf's commands are read as sqlite3's are.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::permissions::shell_commands {

struct SimpleCommand {
  std::vector<std::string> words;  // quotes and escapes removed; redirections left out
  bool derived = false;            // run by another command of the line (wrapper, -c script, -exec)
  bool deny_only = false;          // another reading of a command, for deny rules only
};

struct CommandAnalysis {
  std::vector<SimpleCommand> commands;  // in the order they appear
  bool confident = true;
  // A program of another language is given on the line itself (python -c, perl -e, node -e,
  // ruby -e, php -r, lua -e, vim -c, gdb -ex, ...): the line was taken apart, but what that
  // program runs is out of sight. Only a deny rule cares (policy_store.hpp).
  bool inline_program = false;
  // A script file is run (`bash f`, `sh f`, `. f`, `source f`, a program named by a path outside
  // the system's program folders such as `./f`), or a program reads its commands from a file the
  // line names (`at -f`, `tmux -f`, `parallel ::::`): what it runs is out of sight, and again
  // only a deny rule cares.
  bool script_file = false;
};

// What git's configuration says about alias.<name> where the command runs: its value, no alias,
// or not known (the configuration includes files that were not read).
struct GitAliasAnswer {
  bool known = true;
  std::optional<std::string> value;
};
using GitAliasLookup = std::function<GitAliasAnswer(std::string_view name)>;

// Without an alias lookup, a git word that is not one of git's own commands makes the line not
// confident (it may be an alias that runs anything).
CommandAnalysis analyse(std::string_view command, const GitAliasLookup& aliases = {});

// Known git subcommands (a word outside this list may be an alias).
bool is_builtin_git_subcommand(std::string_view word);

}  // namespace tavik::permissions::shell_commands
