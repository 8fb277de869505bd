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
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "-c" || t == "--config-env" || t.starts_with("--config-env=")) {
      // Settings on the command line can make git run programs (aliases, pagers, editors,
      // ssh commands, hooks): what the line runs is not known from its words.
      out_.confident = false;
      std::string setting = t == "-c" || t == "--config-env" ? (j + 1 < w.size() ? w[j + 1].text : "") : t.substr(13);
      if (text::ascii_lower(setting).starts_with("alias.")) {
        const std::size_t eq = setting.find('=');
        if (eq != std::string::npos && setting.size() > eq + 1 && setting[eq + 1] == '!') {
          script(std::string_view(setting).substr(eq + 2), true, level + 1);
        }
      }
      j += (t == "-c" || t == "--config-env") ? 2 : 1;
      continue;
    }
    if (t == "--") {
      ++j;
      break;
    }
    if (t.empty() || t[0] != '-') break;
    const bool valued = one_of(t, {"-C", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--super-prefix"});
    j += valued ? 2 : 1;
  }
  if (j >= w.size()) return;
  const std::string& sub = w[j].text;
  if (w[j].dynamic) {
    out_.confident = false;
    return;
  }
  const bool derived = out_.commands[self].derived;
  if (j > 1) {
    // `git -C dir push` runs `git push`: rules name git's subcommands, not its options.
    out_.commands[self].deny_only = true;
    std::vector<std::string> plain{"git"};
    for (std::size_t k = j; k < w.size(); ++k) plain.push_back(w[k].text);
    out_.commands.push_back({std::move(plain), derived, false});
    self = out_.commands.size() - 1;
  }
  if (is_builtin_git_subcommand(sub)) return;
  if (!aliases_) {
    out_.confident = false;  // it may be an alias nobody looked up
    return;
  }
  const GitAliasAnswer answer = aliases_(sub);
  if (!answer.known) out_.confident = false;
  const std::optional<std::string>& alias = answer.value;
  if (!alias) return;
  out_.commands[self].deny_only = true;  // what runs is what the alias stands for
  if (!alias->empty() && (*alias)[0] == '!') {
    script(std::string_view(*alias).substr(1), true, level + 1);
    return;
  }
  // An alias of git words: the line runs git with them.
  std::string expanded = "git " + *alias;
  for (std::size_t k = j + 1; k < w.size(); ++k) expanded += " '" + w[k].text + "'";
  script(expanded, true, level + 1);
}

}  // namespace tavik::permissions::shell_commands::detail

namespace tavik::permissions::shell_commands {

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
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

}  // namespace tavik::permissions::shell_commands
