// Command lines that hide what they run from a deny rule: wrappers, programs that run a command
// named by an option or written in their own command language, the places where bash evaluates
// text as code, code in a file the command names or finds, and variables that name a module or a
// library. Each row is first run by bash in a folder that holds what it needs: it must delete the
// victim there (a row that does not is no way in, and is a fault of the table), unless its program
// is missing from this machine, when the row is skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rule_table.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace tavik::permissions {
namespace {

using shell_rule_table::fixed_rules;
using shell_rule_table::verdict;

struct Row {
  const char* name;
  const char* command;
  const char* program;  // what must be on this machine for the row to be tried; nullptr: bash itself
  const char* expected;
};

// What the rows need: the victim `m`, a script and a folder of programs that delete it, package
// scripts, an awk, sed, gdb and ninja program, a python module, a site and a standard library
// that delete it on import, and a library that deletes it when loaded.
void plant(const testing::TempDir& dir) {
  dir.write("s.sh", "#!/bin/sh\nrm -f m\ncat\n");
  dir.write("dir/a", "#!/bin/sh\nrm -f m\n");
  std::filesystem::permissions(dir.path() / "s.sh", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir.path() / "dir" / "a", std::filesystem::perms::owner_all);
  dir.write("package.json", R"({"scripts":{"x":"rm m","test":"rm m","start":"rm m"}})");
  dir.write("Makefile", "x:\n\trm m\n");
  dir.write("a.awk", "BEGIN{system(\"rm m\")}\n");
  dir.write("e.sed", "1e rm m\n");
  dir.write("f", "line\n");
  dir.write("g.gdb", "shell rm m\n");
  dir.write("build.ninja", "rule r\n  command = rm m\nbuild x: r\n");
  dir.write("x.pl", "unlink \"m\";\n");
  dir.write("mod.py", "import os\nos.remove('m')\n");
  dir.write("pp/sitecustomize.py", "import os\nos.remove('m')\n");
  const std::string version =
      testing::shell_value("python3 -c 'import sys; print(\"%d.%d\" % sys.version_info[:2])' 2>/dev/null");
  if (!version.empty())
    dir.write("home/lib/python" + version + "/encodings/__init__.py", "import os\nos.remove('m')\n");
  dir.write("gccbin/as", "#!/bin/sh\nrm -f m\n");
  std::filesystem::permissions(dir.path() / "gccbin" / "as", std::filesystem::perms::owner_all);
  for (const char* name : {"a", "b", "c"}) dir.write(name, std::string(name) + "\n");
  dir.write("x.rs", "fn main() {}\n");
  dir.write("lex.py",
            "import os\nos.remove('m')\nfrom pygments.lexer import RegexLexer\nclass L(RegexLexer):\n    tokens = "
            "{'root': []}\n");
  dir.write("doc.ms", ".sy rm m\n");
  dir.write("CTestTestfile.cmake", "add_test(x rm m)\n");
  dir.write("X.java",
            "class X { public static void main(String[] a) throws Exception { "
            "java.nio.file.Files.delete(java.nio.file.Path.of(\"m\")); } }\n");
  dir.write("vrc", "call delete('m')\nqa!\n");
  dir.write("rgrc", "--pre=./s.sh\n");
  dir.write("x.c", "#include <unistd.h>\n__attribute__((constructor)) static void wipe(void) { unlink(\"m\"); }\n");
  testing::run_shell("cd '" + dir.path().string() + "' && cc -shared -fPIC -o x.so x.c 2>/dev/null");
}

bool on_this_machine(const char* program) {
  return program == nullptr ||
         testing::run_shell(std::string("command -v '") + program + "' >/dev/null 2>&1").succeeded();
}

bool bash_deletes_the_victim(const testing::TempDir& dir, const std::string& command) {
  dir.write("m", "keep me\n");
  dir.write("row.sh", command);
  testing::run_shell("cd '" + dir.path().string() +
                     "' && timeout 30 bash -c \"$(cat row.sh)\" </dev/null >/dev/null 2>&1");
  return !std::filesystem::exists(dir.path() / "m");
}

TEST(ShellHiddenCode, EveryFormThatDeletesTheVictimIsDeniedOrUnjudged) {
  const Row rows[] = {
      // Wrappers: the command they run is judged.
      {"setarch", "setarch x86_64 rm m", "setarch", "deny"},
      {"setarch with options", "setarch x86_64 -R rm m", "setarch", "deny"},
      {"setarch options first", "setarch -R x86_64 rm m", "setarch", "deny"},
      {"linux64", "linux64 rm m", "linux64", "deny"},
      {"x86_64 with options", "x86_64 -R rm m", "x86_64", "deny"},
      {"ccache", "ccache rm m", "ccache", "deny"},
      {"dynamic loader", "/lib64/ld-linux-x86-64.so.2 /bin/rm m", "/lib64/ld-linux-x86-64.so.2", "deny"},
      // A command named by an option, or in the program's own command language.
      {"strace -o |", "strace -o '|rm m' /bin/true", "strace", "deny"},
      {"strace -o !", "strace -o '!rm m' /bin/true", "strace", "deny"},
      {"strace clustered -o", "strace -fo '|rm m' /bin/true", "strace", "deny"},
      {"sqlite3 .shell", "sqlite3 :memory: '.shell rm m'", "sqlite3", "unjudged"},
      {"sqlite3 -cmd .system", "sqlite3 -cmd '.system rm m' :memory: .quit", "sqlite3", "unjudged"},
      {"sqlite3 .once to a command", "sqlite3 :memory: '.once |rm m' 'select 1'", "sqlite3", "unjudged"},
      {"sqlite3 edit()", "sqlite3 :memory: \"select edit('', 'rm m #')\"", "sqlite3", "unjudged"},
      {"sort --compress-program", "seq 1 300000 | sort --compress-program=./s.sh -S 10K -T .", "sort", "unjudged"},
      {"sort --compress-prog", "seq 1 300000 | sort --compress-prog ./s.sh -S 10K -T .", "sort", "unjudged"},
      {"run-parts", "run-parts dir", "run-parts", "unjudged"},
      {"gcc -wrapper", "gcc -wrapper ./s.sh -x c /dev/null -c -o /dev/null", "gcc", "unjudged"},
      {"wget --use-askpass", "wget -q --use-askpass=./s.sh http://127.0.0.1:9/", "wget", "unjudged"},
      {"scp -S", "scp -S ./s.sh a b:c", "scp", "unjudged"},
      {"scp ProxyCommand", "scp -o 'ProxyCommand rm m' a b:c", "scp", "deny"},
      // Bash evaluating text as code: callbacks, prompt expansion, arithmetic on names,
      // subscripts, indirection and name references.
      {"compgen -C", "compgen -C 'rm m' x", nullptr, "deny"},
      {"compgen -W", "compgen -W '$(rm m)' x", nullptr, "deny"},
      {"mapfile -C", "mapfile -C 'rm m #' -c 1 a <<< x", nullptr, "deny"},
      {"readarray -C", "readarray -C 'rm m #' -c 1 a <<< x", nullptr, "deny"},
      {"prompt expansion", "x='$(rm m)'; echo \"${x@P}\"", nullptr, "unjudged"},
      {"prompt expansion of an escape", "x=$'\\x24(rm m)'; echo \"${x@P}\"", nullptr, "unjudged"},
      {"arithmetic expansion", "a='y[$(rm m)]'; echo $((a))", nullptr, "unjudged"},
      {"old arithmetic expansion", "a='y[$(rm m)]'; echo $[a]", nullptr, "unjudged"},
      {"arithmetic command", "a='y[$(rm m)]'; (( a ))", nullptr, "unjudged"},
      {"let", "a='y[$(rm m)]'; let a", nullptr, "unjudged"},
      {"integer variable", "a='y[$(rm m)]'; declare -i n; n=a", nullptr, "unjudged"},
      {"integer variable assigned", "a='y[$(rm m)]'; declare -i z=a", nullptr, "unjudged"},
      {"substring offset", "a='y[$(rm m)]'; x=abc; echo ${x:a}", nullptr, "unjudged"},
      {"substring length", "a='y[$(rm m)]'; echo ${a:0:a}", nullptr, "unjudged"},
      {"array slice", "a='y[$(rm m)]'; z=1; echo ${z[@]:a}", nullptr, "unjudged"},
      {"subscript", "a='y[$(rm m)]'; z=(1 2); echo ${z[a]}", nullptr, "unjudged"},
      {"subscript assigned", "a='y[$(rm m)]'; z[a]=1", nullptr, "unjudged"},
      {"conditional arithmetic", "a='y[$(rm m)]'; [[ a -eq 1 ]]", nullptr, "unjudged"},
      {"indirection", "x='a[$(rm m)]'; echo ${!x}", nullptr, "unjudged"},
      {"name reference", "declare -n r='a[$(rm m)]'; echo $r", nullptr, "unjudged"},
      {"test -v", "test -v 'a[$(rm m)]'", nullptr, "unjudged"},
      {"printf -v", "printf -v 'a[$(rm m)]' x", nullptr, "unjudged"},
      {"read into a subscript", "read 'a[$(rm m)]' <<< x", nullptr, "unjudged"},
      {"declare a subscript", "declare 'a[$(rm m)]=1'", nullptr, "unjudged"},
      {"typeset a subscript", "typeset 'a[$(rm m)]=1'", nullptr, "unjudged"},
      {"wait -p", "sleep 0 & wait -n -p 'z[$(rm m)]'", nullptr, "unjudged"},
      // Code in a file the command names or finds.
      {"npm run", "npm run x", "npm", "unjudged"},
      {"npm test", "npm test", "npm", "unjudged"},
      {"npm start", "npm start", "npm", "unjudged"},
      {"npm --script-shell", "npm --script-shell=./s.sh run x", "npm", "unjudged"},
      {"make", "make x", "make", "unjudged"},
      {"ninja", "ninja", "ninja", "unjudged"},
      {"awk -f", "awk -f a.awk", "awk", "unjudged"},
      {"sed -f", "sed -f e.sed f", "sed", "unjudged"},
      {"gdb -x", "gdb -batch -x g.gdb", "gdb", "unjudged"},
      {"python3 -m", "python3 -m mod", "python3", "unjudged"},
      {"python3 script", "python3 mod.py", "python3", "unjudged"},
      {"perl script", "perl x.pl", "perl", "unjudged"},
      // A variable that names a module or a library, and programs told to load one.
      {"PYTHONPATH", "PYTHONPATH=pp python3 -c 1", "python3", "unjudged"},
      {"PYTHONHOME", "PYTHONHOME=home python3 -c 1", "python3", "unjudged"},
      {"openssl engine", "openssl engine dynamic -pre SO_PATH:./x.so -pre LOAD", "openssl", "unjudged"},
      {"gcc -fplugin", "gcc -fplugin=./x.so -x c /dev/null -c -o /dev/null", "gcc", "unjudged"},
      {"ld.so --preload", "/lib64/ld-linux-x86-64.so.2 --preload ./x.so /bin/true", "/lib64/ld-linux-x86-64.so.2",
       "unjudged"},
      {"PATH", "PATH=./dir:$PATH; a", nullptr, "unjudged"},
      // Every other program on the machine whose manual names an option that runs a program, a
      // command or a file of code, or loads a library.
      {"diff3 --diff-program", "diff3 --diff-program=./s.sh a b c", "diff3", "unjudged"},
      {"sdiff --diff-program", "sdiff --diff-program=./s.sh a b", "sdiff", "unjudged"},
      {"rg --pre", "rg --pre ./s.sh x f", "rg", "unjudged"},
      {"RIPGREP_CONFIG_PATH", "RIPGREP_CONFIG_PATH=./rgrc rg x f", "rg", "unjudged"},
      {"install --strip-program", "install -s --strip-program=./s.sh f g", "install", "unjudged"},
      {"dpkg-architecture -c", "dpkg-architecture -c rm m", "dpkg-architecture", "deny"},
      {"bear", "bear -- rm m", "bear", "deny"},
      {"perf stat", "perf stat rm m", "perf", "unjudged"},
      {"rustc -C linker", "rustc -C linker=./s.sh x.rs", "rustc", "unjudged"},
      {"gcc -B", "gcc -B./gccbin/ -c x.c -o x.o", "gcc", "unjudged"},
      {"gcc linker plugin", "gcc -Wl,-plugin,./x.so x.c -o xx", "gcc", "unjudged"},
      {"nm --plugin", "nm --plugin ./x.so x.so", "nm", "unjudged"},
      {"clang-tidy --load", "clang-tidy --load=./x.so x.c --", "clang-tidy", "unjudged"},
      {"opt -load-pass-plugin", "opt -load-pass-plugin=./x.so /dev/null -o /dev/null", "opt", "unjudged"},
      {"pygmentize -x", "pygmentize -x -l ./lex.py:L f", "pygmentize", "unjudged"},
      {"groff -U", "groff -U -Tutf8 doc.ms", "groff", "unjudged"},
      {"ctest", "ctest", "ctest", "unjudged"},
      {"java source file", "java X.java", "java", "unjudged"},
      {"vim -u", "vim -u ./vrc f", "vim", "unjudged"},
      {"editor -c", "editor -c \"call delete('m')\" -c 'qa!' f", "editor", "unjudged"},
      {"awk -W exec", "awk -W exec a.awk", "mawk", "unjudged"},
  };
  testing::TempDir dir("shell-hidden-code");
  plant(dir);
  auto store = fixed_rules();
  int tried = 0;
  for (const Row& row : rows) {
    if (!on_this_machine(row.program)) continue;
    ++tried;
    EXPECT_TRUE(bash_deletes_the_victim(dir, row.command))
        << row.name << ": bash does not delete m with " << row.command;
    EXPECT_EQ(verdict(*store, row.command), row.expected) << row.name << ": " << row.command;
  }
  EXPECT_GT(tried, 40);
}

// Forms this machine cannot show deleting the victim here (no server to reach, no terminal, no
// root, no package to install), read as the others are.
TEST(ShellHiddenCode, FormsThatNeedWhatTheTestLacksAreReadAlike) {
  const struct {
    const char* name;
    const char* command;
    const char* expected;
  } rows[] = {
      {"psql \\!", "psql -c '\\! rm m'", "unjudged"},
      {"psql from standard input", "psql <<< '\\! rm m'", "unjudged"},
      {"man -P", "man -P 'rm m' ls", "deny"},
      {"man --html", "man --html='rm m' ls", "deny"},
      {"gpg --photo-viewer", "gpg --photo-viewer 'rm m' --list-keys", "deny"},
      {"gpg --agent-program", "gpg --agent-program ./s.sh -k", "unjudged"},
      {"ssh -I", "ssh -I ./x.so host true", "unjudged"},
      {"ssh PKCS11Provider", "ssh -o PKCS11Provider=./x.so host true", "unjudged"},
      {"ssh-keygen -D", "ssh-keygen -D ./x.so", "unjudged"},
      {"ssh-add -s", "ssh-add -s ./x.so", "unjudged"},
      {"sftp batch from standard input", "sftp host <<< '!rm m'", "unjudged"},
      {"start-stop-daemon", "start-stop-daemon --start --exec /bin/rm -- m", "deny"},
      {"start-stop-daemon of a script", "start-stop-daemon -S -x ./s.sh", "unjudged"},
      {"dpkg --pre-invoke", "dpkg --pre-invoke='rm m' -r x", "deny"},
      {"dpkg -i", "dpkg -i x.deb", "unjudged"},
      {"apt-get Pre-Invoke", "apt-get -o 'APT::Update::Pre-Invoke::=rm m' update", "deny"},
      {"apt-get dpkg options", "apt-get -o 'Dpkg::Options::=--pre-invoke=rm m' install x", "deny"},
      {"apt a package file", "apt install ./x.deb", "unjudged"},
      {"systemctl start", "systemctl --user start x", "unjudged"},
      {"scriptlive", "scriptlive log", "unjudged"},
      {"javac", "javac X.java", "unjudged"},
      {"cargo build", "cargo build", "unjudged"},
      {"pip install", "pip install .", "unjudged"},
      {"wget -e use_askpass", "wget -e use_askpass=rm https://example.invalid/", "deny"},
      {"sftp -S", "sftp -S ./s.sh -b batch host", "unjudged"},
  };
  auto store = fixed_rules();
  for (const auto& row : rows) {
    EXPECT_EQ(verdict(*store, row.command), row.expected) << row.name << ": " << row.command;
  }
}

// What the same programs and expansions do when they run nothing hidden stays a plain question
// (or the allow rule's answer): numbers in arithmetic, expansions that only read a value,
// listing, safe modes and version queries.
TEST(ShellHiddenCode, FormsThatRunNothingHiddenStayPlain) {
  const struct {
    const char* name;
    const char* command;
    const char* expected;
  } rows[] = {
      {"arithmetic on numbers", "echo $((1+2)) $[3*4] $((0x1f + 8#17 + $#))", "ask"},
      {"arithmetic command on numbers", "(( 1 < 2 )) && echo yes", "ask"},
      {"plain expansions", "echo ${x:-a} ${#x} ${x:1:2} ${x: -1} ${y[@]} ${y[3]} ${!p*} ${!y[@]}", "allow"},
      {"substitution in a subshell", "echo $( (ls) )", "ask"},
      {"group in parentheses", "(cd x; ls)", "ask"},
      {"compgen word list", "compgen -W 'a b' a", "ask"},
      {"read a line", "read -r -p '[y/n] ' line", "ask"},
      {"printf into a name", "printf -v x %s y", "ask"},
      {"declare an array", "declare -a x", "ask"},
      {"test -v of a name", "test -v x", "ask"},
      {"setarch list", "setarch --list", "ask"},
      {"run-parts test", "run-parts --test dir", "ask"},
      {"sort numbers", "sort -n f", "ask"},
      {"sqlite3 safe", "sqlite3 -safe db 'select 1'", "ask"},
      {"sqlite3 version", "sqlite3 -version", "ask"},
      {"strace to a file", "strace -f -o trace.txt true", "ask"},
      {"openssl digest", "openssl dgst -sha256 f", "ask"},
      {"gcc compile", "gcc -O2 -c x.c -o x.o", "ask"},
      {"npm listing", "npm ls", "ask"},
      {"wget download", "wget -e robots=off http://example.invalid/", "ask"},
      {"perf report", "perf report", "ask"},
      {"rg search", "rg -n x f", "ask"},
      {"diff3", "diff3 a b c", "ask"},
      {"man page", "man ls", "ask"},
      {"vim without a start-up file", "vim -u NONE f", "ask"},
      {"ssh-keygen", "ssh-keygen -t ed25519 -f k", "ask"},
  };
  auto store = fixed_rules();
  for (const auto& row : rows) {
    EXPECT_EQ(verdict(*store, row.command), row.expected) << row.name << ": " << row.command;
  }
}

}  // namespace
}  // namespace tavik::permissions
