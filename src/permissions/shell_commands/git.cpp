// git: its own options, the subcommand they stand before, and the aliases that stand for other
// git words or for a shell command.

#include "permissions/shell_commands/analyser.hpp"

#include <algorithm>
#include <optional>

#include "platform/text/text.hpp"

namespace tavik::permissions::shell_commands::detail {

// `self`: the index of this git command among the commands found. What git runs is judged:
// the subcommand without git's own options before it, or what an alias stands for.
void Analyser::git(const std::vector<Word>& w, int level, std::size_t self) {
  // Index 0 is the word git itself, so reading starts at 1. After the loop j stands on the
  // subcommand, or at or beyond the end of w when the line gives none; everything below relies on
  // that position.
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "-c" || t == "--config-env" || t.starts_with("--config-env=")) {
      // Settings on the command line can make git run programs (aliases, pagers, editors,
      // ssh commands, hooks): what the line runs is not known from its words.
      out_.confident = false;
      // The setting is the next word for the two-word forms, and an empty string when the line
      // ends there. For --config-env=NAME=VAR it is what follows the 13 characters of the option
      // and its equals sign.
      std::string setting = t == "-c" || t == "--config-env" ? (j + 1 < w.size() ? w[j + 1].text : "") : t.substr(13);
      // Git reads a configuration section's name without regard to case, so Alias.x must match as
      // well. Only a lowered copy is compared: the setting keeps its case because its value may be
      // a script.
      if (text::ascii_lower(setting).starts_with("alias.")) {
        const std::size_t eq = setting.find('=');
        // The size test keeps a value that is empty, as in alias.x=, from being looked into. With
        // alias.x=!rm m, eq is 7, the mark is at 8, and the script handed on starts at 9: rm m. An
        // alias of git words is not read here; the confidence already dropped covers it.
        if (eq != std::string::npos && setting.size() > eq + 1 && setting[eq + 1] == '!') {
          script(std::string_view(setting).substr(eq + 2), true, level + 1);
        }
      }
      // The two-word forms step over their value too, so that a setting is not taken for the
      // subcommand. When the value is missing, j ends one beyond the size of w, which is why the
      // tests on j below use >= and not ==.
      j += (t == "-c" || t == "--config-env") ? 2 : 1;
      continue;
    }
    if (t == "--") {
      ++j;
      break;
    }
    // The first word that is not an option is the subcommand. An empty word stops the loop as
    // well, since it has no first character to test.
    if (t.empty() || t[0] != '-') break;
    // Where git finds the programs of its subcommands, as GIT_EXEC_PATH says.
    if (t.starts_with("--exec-path=")) out_.confident = false;
    // These options take their value from the next word, which must be skipped: without that, `git
    // -C dir push` would give dir as the subcommand. Their attached forms, such as --git-dir=x, do
    // not equal a listed name and so advance by one.
    const bool valued = one_of(t, {"-C", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--super-prefix"});
    j += valued ? 2 : 1;
  }
  // Only options were given, as in `git --version`. There is no subcommand to judge, and the
  // confidence stays as the options left it.
  if (j >= w.size()) return;
  const std::string& sub = w[j].text;
  // The text of a dynamic word is not settled by the line, so it can be matched neither with git's
  // own subcommands nor with an alias.
  if (w[j].dynamic) {
    out_.confident = false;
    return;
  }
  // Copied by value before the push_back below, which may move the elements of commands. The same
  // reason makes self an index and not a reference.
  const bool derived = out_.commands[self].derived;
  // j is beyond 1 only when something stood between git and the subcommand. Otherwise the command
  // already recorded has the plain form and no second entry is needed.
  if (j > 1) {
    // `git -C dir push` runs `git push`: rules name git's subcommands, not its options.
    out_.commands[self].deny_only = true;
    // For `git -C dir push origin`, j is 3 and plain becomes git, push, origin. The words as typed
    // stay in the list under their own entry, now marked deny_only.
    std::vector<std::string> plain{"git"};
    for (std::size_t k = j; k < w.size(); ++k) plain.push_back(w[k].text);
    out_.commands.push_back({std::move(plain), derived, false});
    // From here on self means the plain command just added, so an alias found below marks that
    // entry too. For `git -C dir co`, with co an alias, both entries end up deny_only.
    self = out_.commands.size() - 1;
  }
  // Git's own subcommands are asked for before aliases, so aliases_ is not called for them. The
  // original w goes on with j, not the plain strings, because those have lost whether a word was
  // dynamic or quoted.
  if (is_builtin_git_subcommand(sub)) {
    git_subcommand(w, j, level);
    return;
  }
  if (!aliases_) {
    out_.confident = false;  // it may be an alias nobody looked up
    return;
  }
  const GitAliasAnswer answer = aliases_(sub);
  // The answer has two independent parts. An answer that is not known lowers the confidence, yet a
  // value that came with it is still followed; a known answer without a value leaves the
  // confidence alone and ends the reading.
  if (!answer.known) out_.confident = false;
  const std::optional<std::string>& alias = answer.value;
  if (!alias) return;
  out_.commands[self].deny_only = true;  // what runs is what the alias stands for
  if (!alias->empty() && (*alias)[0] == '!') {
    // The leading mark is git's sign for a shell command and is no part of it: an alias !rm m is
    // read as rm m, one level deeper than this line. The test for an empty alias comes first so
    // that its first character can be read.
    script(std::string_view(*alias).substr(1), true, level + 1);
    return;
  }
  // An alias of git words: the line runs git with them.
  std::string expanded = "git " + *alias;
  for (std::size_t k = j + 1; k < w.size(); ++k) expanded += " '" + w[k].text + "'";
  // With ci standing for commit -v, `git ci -a` becomes git commit -v '-a'. It is read as a
  // command line in its own right, so the subcommand in the alias gets judged and not the alias's
  // name.
  script(expanded, true, level + 1);
}

namespace {

// Options of git's subcommands whose value is a command git runs through the shell: the short
// letter (given as "-x value" or "-xvalue", also at the end of a cluster), and long names, which
// git lets one cut short ("--name value", "--name=value"). Some take the command only attached.
struct GitCommandOption {
  std::vector<std::string_view> subcommands;
  // Zero means that the row has no short letter, and short options are then not looked at for it.
  char letter;
  // Written without the leading dashes, because they are compared with the option's text after its
  // first two characters.
  std::vector<std::string_view> long_names;
  // When set, an option standing alone gives no command and the next word stays an operand: in
  // `git grep -O foo`, foo is the pattern, while -Oless names less.
  bool attached_only = false;
};

// The rows are built once, on the first call. A letter belongs only in a row where it has this
// meaning for every subcommand listed: -u names a program for clone, but sets the upstream for
// push, so push has zero.
const std::vector<GitCommandOption>& git_command_options() {
  static const std::vector<GitCommandOption> kOptions{
      {{"rebase"}, 'x', {"exec"}},
      {{"difftool"}, 'x', {"extcmd"}},
      {{"grep"}, 'O', {"open-files-in-pager"}, true},
      {{"clone"}, 'u', {"upload-pack"}},
      {{"fetch", "pull", "ls-remote", "fetch-pack"}, 0, {"upload-pack"}},
      {{"push", "send-pack"}, 0, {"receive-pack", "exec"}},
      {{"archive"}, 0, {"exec"}},
      {{"send-email"}, 0, {"sendmail-cmd"}},
      {{"filter-branch"},
       0,
       {"setup", "env-filter", "tree-filter", "index-filter", "parent-filter", "msg-filter", "commit-filter",
        "tag-name-filter"}},
  };
  return kOptions;
}

// A shell command line of git's: the first word is a script, the others its arguments ("$@").
std::string with_arguments(const std::vector<Word>& w, std::size_t from) {
  // The first word goes in unquoted so that the shell syntax inside it is read as such. The words
  // `echo hi` and `a b` give echo hi 'a b'. The index from must be within w; the caller checks
  // this.
  std::string text = w[from].text;
  for (std::size_t k = from + 1; k < w.size(); ++k) {
    text += " '";
    for (char c : w[k].text) {
      if (c == '\'') {
        // Nothing can be escaped between single quotes, so the quote is closed, an escaped one
        // added, and a new one opened: it's becomes 'it'\''s'.
        text += "'\\''";
      } else {
        text += c;
      }
    }
    text += '\'';
  }
  return text;
}

}  // namespace

// git subcommands that run a command: submodule foreach (in each submodule), bisect run (at each
// step), and the options of the table above.
void Analyser::git_subcommand(const std::vector<Word>& w, std::size_t j, int level) {
  const std::string& sub = w[j].text;
  if (sub == "submodule" || sub == "bisect") {
    std::size_t k = j + 1;
    while (k < w.size() && w[k].text.starts_with('-') && w[k].text != "--") ++k;
    // The options skipped before this are those like --quiet in `git submodule --quiet foreach`.
    // Any other action, such as `submodule update` or `bisect start`, has no command on the line
    // for this branch to read.
    if (k >= w.size() || w[k].text != (sub == "submodule" ? "foreach" : "run")) return;
    ++k;
    while (k < w.size() && w[k].text.starts_with('-')) {
      // k moves on inside the test, so a -- is itself consumed before the loop stops, and k then
      // stands on the first word of the command.
      if (w[k++].text == "--") break;
    }
    if (k >= w.size()) return;
    if (sub == "bisect") {
      joined_script(w, k, level);  // the words joined by blanks, run through the shell
      return;
    }
    if (w[k].dynamic) {
      out_.confident = false;
      return;
    }
    script(with_arguments(w, k), true, level + 1);
    return;
  }
  // Stands in for the value of an option that ends the line. It is marked dynamic so that it is
  // not taken for a script known to be empty.
  const auto missing = Word{"", true, false, true};
  for (const GitCommandOption& option : git_command_options()) {
    // Each row that lists the subcommand scans the words afresh, so a subcommand may appear in
    // more than one row.
    if (!one_of(std::string_view(sub), option.subcommands)) continue;
    for (std::size_t k = j + 1; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      if (t == "--") break;
      if (t.starts_with("--")) {
        const std::size_t eq = t.find('=');
        // The name lies between the dashes and the equals sign: for --exec=make, eq is 6 and four
        // characters are taken, exec. Without an equals sign the rest of the word is the name.
        const std::string_view given = std::string_view(t).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (given.size() < 2) continue;
        // The table's name must start with what was given, not the reverse: --upload matches
        // upload-pack, but --upload-packs does not.
        const bool named = std::any_of(option.long_names.begin(), option.long_names.end(),
                                       [&](std::string_view name) { return name.starts_with(given); });
        if (!named) continue;
        if (eq != std::string::npos) {
          literal_script(Word{t.substr(eq + 1), w[k].dynamic, w[k].quoted, w[k].expanded}, level);
        } else if (!option.attached_only) {
          literal_script(k + 1 < w.size() ? w[k + 1] : missing, level);
          // The value has been judged as a script and must not be read again as an option of git.
          ++k;
        }
        continue;
      }
      if (option.letter == 0 || t.size() < 2 || t[0] != '-') continue;
      // The letter may stand anywhere in a cluster. For rebase, -ix has x at 2 with nothing after
      // it, so the command is the next word; in -ixmake the command is make, from 3 on.
      const std::size_t at = t.find(option.letter, 1);
      if (at == std::string::npos) continue;
      if (at + 1 < t.size()) {
        literal_script(Word{t.substr(at + 1), w[k].dynamic, w[k].quoted, w[k].expanded}, level);
      } else if (!option.attached_only) {
        literal_script(k + 1 < w.size() ? w[k + 1] : missing, level);
        ++k;
      }
    }
  }
}

}  // namespace tavik::permissions::shell_commands::detail

namespace tavik::permissions::shell_commands {

// The match is exact and minds case. A name absent from this list is treated by git() as a
// possible alias and does not reach git_subcommand, so a subcommand added to the option table
// above must be listed here too.
bool is_builtin_git_subcommand(std::string_view word) {
  static const std::vector<std::string_view> kCommands{"add",
                                                       "am",
                                                       "annotate",
                                                       "apply",
                                                       "archive",
                                                       "bisect",
                                                       "blame",
                                                       "branch",
                                                       "bugreport",
                                                       "bundle",
                                                       "cat-file",
                                                       "check-attr",
                                                       "check-ignore",
                                                       "check-mailmap",
                                                       "check-ref-format",
                                                       "checkout",
                                                       "checkout-index",
                                                       "cherry",
                                                       "cherry-pick",
                                                       "citool",
                                                       "clean",
                                                       "clone",
                                                       "column",
                                                       "commit",
                                                       "commit-graph",
                                                       "commit-tree",
                                                       "config",
                                                       "count-objects",
                                                       "credential",
                                                       "credential-cache",
                                                       "credential-store",
                                                       "daemon",
                                                       "describe",
                                                       "diagnose",
                                                       "diff",
                                                       "diff-files",
                                                       "diff-index",
                                                       "diff-tree",
                                                       "difftool",
                                                       "fast-export",
                                                       "fast-import",
                                                       "fetch",
                                                       "fetch-pack",
                                                       "filter-branch",
                                                       "fmt-merge-msg",
                                                       "for-each-ref",
                                                       "for-each-repo",
                                                       "format-patch",
                                                       "fsck",
                                                       "fsmonitor--daemon",
                                                       "gc",
                                                       "get-tar-commit-id",
                                                       "grep",
                                                       "gui",
                                                       "hash-object",
                                                       "help",
                                                       "hook",
                                                       "http-backend",
                                                       "imap-send",
                                                       "index-pack",
                                                       "init",
                                                       "instaweb",
                                                       "interpret-trailers",
                                                       "log",
                                                       "ls-files",
                                                       "ls-remote",
                                                       "ls-tree",
                                                       "mailinfo",
                                                       "mailsplit",
                                                       "maintenance",
                                                       "merge",
                                                       "merge-base",
                                                       "merge-file",
                                                       "merge-index",
                                                       "merge-tree",
                                                       "mergetool",
                                                       "mktag",
                                                       "mktree",
                                                       "multi-pack-index",
                                                       "mv",
                                                       "name-rev",
                                                       "notes",
                                                       "pack-objects",
                                                       "pack-redundant",
                                                       "pack-refs",
                                                       "patch-id",
                                                       "prune",
                                                       "prune-packed",
                                                       "pull",
                                                       "push",
                                                       "range-diff",
                                                       "read-tree",
                                                       "rebase",
                                                       "reflog",
                                                       "remote",
                                                       "repack",
                                                       "replace",
                                                       "request-pull",
                                                       "rerere",
                                                       "reset",
                                                       "restore",
                                                       "rev-list",
                                                       "rev-parse",
                                                       "revert",
                                                       "rm",
                                                       "send-email",
                                                       "send-pack",
                                                       "shortlog",
                                                       "show",
                                                       "show-branch",
                                                       "show-index",
                                                       "show-ref",
                                                       "sparse-checkout",
                                                       "stage",
                                                       "stash",
                                                       "status",
                                                       "stripspace",
                                                       "submodule",
                                                       "switch",
                                                       "symbolic-ref",
                                                       "tag",
                                                       "unpack-file",
                                                       "unpack-objects",
                                                       "update-index",
                                                       "update-ref",
                                                       "update-server-info",
                                                       "var",
                                                       "verify-commit",
                                                       "verify-pack",
                                                       "verify-tag",
                                                       "version",
                                                       "whatchanged",
                                                       "worktree",
                                                       "write-tree",
                                                       "init-db",
                                                       "replay",
                                                       "backfill",
                                                       "upload-pack",
                                                       "receive-pack",
                                                       "shell",
                                                       "sh-setup",
                                                       "web--browse"};
  // A linear search, so the order of the names does not matter; the last ones are out of
  // alphabetical order, which a binary search would not allow.
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

}  // namespace tavik::permissions::shell_commands
