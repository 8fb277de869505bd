#include "background/job_worktree.hpp"

#include <algorithm>

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "session/session_relocate.hpp"

namespace tavik::background {
namespace {

namespace wt = coordinator::worktree;

bool kept_as_is(unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_'; }

json::Value tree_data(const wt::AgentWorktree& tree) {
  return json::Value{{"branch", tree.branch}, {"path", tree.path.string()}};
}

async::Task<Status> append(std::filesystem::path config_dir, std::string job_id, std::string kind, json::Value data) {
  co_return co_await async::blocking([config_dir = std::move(config_dir), job_id = std::move(job_id),
                                      kind = std::move(kind), data = std::move(data)] {
    return append_job_event(config_dir, job_id, kind, data);
  });
}

// Whether the branch's commits are all reachable from HEAD or from another ref, so deleting the
// branch loses nothing. Doubt (git cannot answer) counts as "no".
async::Task<bool> branch_is_contained(const wt::AgentWorktree& tree) {
  const std::string ref = "refs/heads/" + tree.branch;
  if (!co_await wt::run_git_args(tree.repo_root, {"rev-parse", "--verify", "--quiet", ref})) co_return true;
  if (auto in_head = co_await wt::is_ancestor(tree.repo_root, ref, "HEAD"); in_head && *in_head) co_return true;
  auto holders = co_await wt::run_git_args(
      tree.repo_root, {"for-each-ref", "--contains", ref, "--format=%(refname)", "refs/heads", "refs/tags", "refs/remotes"});
  if (!holders) co_return false;
  for (std::string_view line : text::split_lines(*holders)) {
    if (!line.empty() && line != ref) co_return true;
  }
  co_return false;
}

}  // namespace

std::string worktree_dir_name(std::string_view job_id) {
  std::string out = "bg-";
  std::size_t characters = 0;
  for (std::size_t i = 0; i < job_id.size() && characters < 61; ++characters) {
    const auto c = static_cast<unsigned char>(job_id[i++]);
    if (c >= 0xC0) {
      // One character, however many bytes UTF-8 gives it.
      while (i < job_id.size() && (static_cast<unsigned char>(job_id[i]) & 0xC0) == 0x80) ++i;
    }
    out.push_back(kept_as_is(c) ? static_cast<char>(c) : '_');
  }
  return out;
}

async::Task<RunDirectory> settle_run_directory(std::filesystem::path config_dir, JobState job) {
  RunDirectory out;
  // A resumed run goes where its transcript lies, so the session it continues is found.
  if (job.session_id || resolved_job_cwd(job)) {
    out.dir = job_session_cwd(config_dir, job);
    co_return out;
  }
  out.dir = job.cwd;
  std::string forward = job.cwd;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (forward.find("/.tavik/worktrees/") != std::string::npos) co_return out;

  auto created = co_await wt::create_agent_worktree(job.cwd, worktree_dir_name(job.job_id));
  if (!created) {
    (void)co_await append(config_dir, job.job_id, "worktree_skipped", json::Value{{"reason", created.error().message()}});
    co_return out;
  }
  const std::string path = created->path.string();
  (void)co_await async::blocking([config_dir, id = job.job_id, path] {
    return mutate_job_state(config_dir, id, [&](JobState s) -> Result<JobState> {
      s.worktree_path = path;
      s.updated_at_ms = now_unix_ms();
      return s;
    });
  });
  (void)co_await append(config_dir, job.job_id, "worktree_created", tree_data(*created));
  out.dir = created->path;
  out.created = std::move(created).value();
  co_return out;
}

async::Task<void> finish_run_worktree(std::filesystem::path config_dir, std::string job_id, wt::AgentWorktree tree) {
  if (co_await wt::has_changes(tree.path, tree.base_commit)) {
    (void)co_await append(config_dir, job_id, "worktree_preserved", tree_data(tree));
    co_return;
  }
  if (!co_await wt::remove_agent_worktree(tree)) {
    (void)co_await append(config_dir, job_id, "worktree_remove_failed", tree_data(tree));
    co_return;
  }
  json::Value data = tree_data(tree);
  std::optional<std::string> stranded;
  (void)co_await async::blocking([config_dir, job_id, &tree, &stranded] {
    return mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
      // The session was kept under the worktree's folder, which is gone: it moves to the job's
      // own folder, where its next run and an attach look for it.
      if (s.session_id) {
        if (auto moved = session::relocate_session(config_dir / "projects", tree.path.string(), s.cwd, *s.session_id);
            !moved) {
          stranded = moved.error().message();
        }
      }
      s.worktree_path.reset();
      s.updated_at_ms = now_unix_ms();
      return s;
    });
  });
  if (stranded) data["sessionMoveFailed"] = *stranded;
  (void)co_await append(config_dir, job_id, "worktree_removed", std::move(data));
}

async::Task<std::optional<wt::AgentWorktree>> job_agent_worktree(std::string worktree_path, std::string job_id) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(worktree_path, ec);
  if (ec) co_return std::nullopt;
  // Inside a worktree its own folder is the top level; the repository it belongs to is the one
  // holding the common git folder, where its branch must be deleted or kept.
  auto common = co_await wt::run_git_args(path, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common || common->empty()) co_return std::nullopt;
  auto root = co_await wt::git_toplevel(std::filesystem::path(*common).parent_path());
  if (!root) co_return std::nullopt;
  wt::AgentWorktree tree;
  tree.path = std::move(path);
  tree.branch = "tavik/agent-" + worktree_dir_name(job_id);
  tree.repo_root = std::move(*root);
  co_return tree;
}

async::Task<Result<std::vector<std::string>>> remove_job_worktree(std::filesystem::path config_dir, JobState job) {
  std::vector<std::string> kept;
  const std::string path(text::trim(job.worktree_path.value_or("")));
  if (path.empty()) co_return kept;
  auto tree = co_await job_agent_worktree(path, job.job_id);
  if (!tree) {
    if (auto st = co_await append(config_dir, job.job_id, "worktree_remove_on_delete_failed",
                                  json::Value{{"path", path}, {"reason", "could not resolve git root"}});
        !st) {
      co_return std::move(st).error();
    }
    co_return kept;
  }
  // The worktree as git sees it from inside: its own top level is the worktree itself. Uncommitted
  // work in it would be lost by removing it, so it stays, and so does its branch.
  auto status = co_await wt::run_git_args(tree->path, {"status", "--porcelain"});
  if (!status || !status->empty()) {
    kept.push_back("kept worktree " + tree->path.string() + ": it has uncommitted changes (branch " + tree->branch + ")");
    if (auto st = co_await append(config_dir, job.job_id, "worktree_remove_on_delete_failed",
                                  json::Value{{"branch", tree->branch}, {"path", tree->path.string()}, {"reason", "uncommitted changes"}});
        !st) {
      co_return std::move(st).error();
    }
    co_return kept;
  }
  const bool keep_branch = !co_await branch_is_contained(*tree);
  const bool removed = co_await wt::remove_agent_worktree(*tree, keep_branch);
  if (removed && keep_branch) {
    kept.push_back("kept branch " + tree->branch + ": it has commits no other branch has");
  }
  json::Value data = tree_data(*tree);
  if (keep_branch) data["branchKept"] = true;
  if (auto st = co_await append(config_dir, job.job_id, removed ? "worktree_removed_on_delete" : "worktree_remove_on_delete_failed", data); !st) {
    co_return std::move(st).error();
  }
  co_return kept;
}

}  // namespace tavik::background
