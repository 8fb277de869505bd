#include "coordinator/worktree.hpp"

#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::coordinator::worktree {
namespace {

constexpr std::string_view kTarget = "tavik_tool::worktree";

bool slug_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

async::Task<Result<process::Outcome>> git(std::filesystem::path dir, std::vector<std::string> args) {
  process::Command command;
  command.program = "git";
  command.args = std::move(args);
  command.cwd = std::move(dir);
  command.stdin_data = std::string();
  co_return co_await process::run(std::move(command));
}

}  // namespace

Status check_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64) {
    return Error("worktree slug must be 1\u201364 chars: got " + std::to_string(slug.size()) + " chars");
  }
  for (char c : slug) {
    if (!slug_char(static_cast<unsigned char>(c))) {
      return Error("worktree slug `" + std::string(slug) + "` contains invalid char `" + std::string(1, c) + "`");
    }
  }
  return ok_status();
}

std::string worktree_slug(std::string_view task_id) {
  // Long enough to keep the varying digits of an id that starts with a fixed prefix (see header).
  constexpr std::size_t kIdCharacters = 48;
  std::string slug = "agent-";
  std::size_t characters = 0;
  for (const char byte : task_id) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already counted
    if (characters++ == kIdCharacters) break;
    slug.push_back(c < 0x80 && slug_char(c) ? static_cast<char>(c) : '_');
  }
  return slug;
}

async::Task<std::optional<std::filesystem::path>> git_toplevel(std::filesystem::path dir) {
  auto outcome = co_await git(std::move(dir), {"rev-parse", "--show-toplevel"});
  if (!outcome || !outcome->success()) co_return std::nullopt;
  std::string top = trimmed(outcome->out.bytes);
  if (top.empty()) co_return std::nullopt;
  co_return std::filesystem::path(top);
}

async::Task<Result<std::string>> run_git(std::filesystem::path dir, std::string first, std::string second) {
  co_return co_await run_git_args(std::move(dir), {std::move(first), std::move(second)});
}

async::Task<Result<std::string>> run_git_args(std::filesystem::path dir, std::vector<std::string> args) {
  const std::string shown = dir.string();
  auto outcome = co_await git(std::move(dir), std::move(args));
  // The runner serves every git question, so a git that cannot start names no one command.
  if (!outcome) co_return outcome.error().context("failed to spawn git in " + shown);
  if (outcome->wait_error && !outcome->timed_out) co_return Error("git command failed: " + *outcome->wait_error);
  if (!outcome->success()) co_return Error("git command failed: " + trimmed(outcome->err.bytes));
  co_return trimmed(outcome->out.bytes);
}

async::Task<Result<AgentWorktree>> create_agent_worktree(std::filesystem::path repo_dir, std::string slug) {
  if (auto st = check_slug(slug); !st) co_return std::move(st).error();
  auto root = co_await git_toplevel(repo_dir);
  if (!root) co_return Error("cannot create agent worktree: not in a git repository");
  const std::filesystem::path parent = *root / ".tavik" / "worktrees";
  // Made 0755 whatever the umask: the worktrees of a project's `.tavik` hold rule files of their
  // own, which no other local user may get to write.
  if (auto made = fs::create_dir_all(parent, 0755); !made) {
    co_return std::move(made).error().context("failed to create worktree parent dir " + parent.string());
  }
  std::error_code ec;
  AgentWorktree tree;
  tree.repo_root = *root;
  tree.path = parent / slug;
  tree.branch = "tavik/agent-" + slug;
  auto head = co_await run_git(*root, "rev-parse", "HEAD");
  if (!head) co_return Error("cannot resolve HEAD in " + root->string());
  tree.base_commit = std::move(*head);
  // Another run's (or the user's) directory is never taken over.
  if (std::filesystem::symlink_status(tree.path, ec).type() != std::filesystem::file_type::not_found) {
    co_return Error("agent worktree directory " + tree.path.string() + " already exists; not reusing it");
  }
  // The checkout lands under the project's `.tavik` and holds its rule files: git writes it with
  // no group or other write bit, whatever the umask. A shell sets that umask, so git is looked up
  // here first: a git that is not there is one that cannot be started, not one that failed.
  process::Command add;
  add.program = "git";
  add.cwd = *root;
  const std::string spawn_failed = "failed to spawn `git worktree add` in " + root->string();
  auto git_file = process::locate_program(add);
  if (!git_file) co_return std::move(git_file).error().context(spawn_failed);
  add.program = "/bin/sh";
  add.args = {"-c", "m=$(umask); umask \"$(printf '%03o' $((m | 022)))\" && exec \"$0\" \"$@\"", *git_file,
              "worktree", "add", "-b", tree.branch, tree.path.string()};
  add.stdin_data = std::string();
  auto added = co_await process::run(std::move(add));
  if (!added) co_return added.error().context(spawn_failed);
  if (added->wait_error && !added->timed_out) co_return Error("git worktree add failed: " + *added->wait_error);
  if (!added->success()) co_return Error("git worktree add failed: " + trimmed(added->err.bytes));
  co_return tree;
}

async::Task<bool> remove_agent_worktree(AgentWorktree worktree, bool keep_branch) {
  auto removed = co_await git(worktree.repo_root, {"worktree", "remove", "--force", worktree.path.string()});
  if (!removed) {
    log::warn(kTarget, "failed to spawn `git worktree remove`",
              {{"path", worktree.path.string()}, {"error", removed.error().message()}});
    co_return false;
  }
  if (!removed->success()) {
    log::warn(kTarget, "git worktree remove failed", {{"path", worktree.path.string()}, {"stderr", removed->err.bytes}});
    co_return false;
  }
  if (!keep_branch) (void)co_await git(worktree.repo_root, {"branch", "-D", worktree.branch});
  co_return true;
}

async::Task<Result<bool>> is_ancestor(std::filesystem::path dir, std::string ancestor, std::string descendant) {
  const std::string shown = dir.string();
  auto outcome = co_await git(std::move(dir), {"merge-base", "--is-ancestor", std::move(ancestor), std::move(descendant)});
  if (!outcome) co_return outcome.error().context("failed to spawn `git merge-base` in " + shown);
  // 0: it is; 1: it is not; anything else: git could not tell (an unknown commit, no repository).
  if (outcome->status == 0 && outcome->success()) co_return true;
  if (outcome->status == 1 && !outcome->timed_out && !outcome->cancelled && !outcome->wait_error) co_return false;
  co_return Error("git merge-base failed: " + trimmed(outcome->err.bytes));
}

async::Task<bool> has_changes(std::filesystem::path worktree_path, std::string base_commit) {
  // A git that failed (an unreadable index, a time-out, a kill under load) prints nothing, which
  // must not read as "clean": whatever git could not answer for is kept.
  auto status = co_await git(worktree_path, {"status", "--porcelain"});
  if (!status || !status->success() || !status->out.bytes.empty()) co_return true;
  auto head = co_await git(worktree_path, {"rev-parse", "HEAD"});
  if (!head || !head->success()) co_return true;
  const std::string now = trimmed(head->out.bytes);
  // A git that says it succeeded yet names no commit has not shown the worktree clean: the
  // answer that removes the worktree (and the work in it) is never given on doubt.
  co_return now.empty() || now != base_commit;
}

}  // namespace tavik::coordinator::worktree
