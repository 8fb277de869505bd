#pragma once
// The git facts of a working directory for the system prompt: whether it lies in a work tree,
// and a snapshot of branch, main branch, user, short status and recent commits.
//
// Every query runs the real `git` program in the directory, without standard input, each bounded by a time-out so that
// a hung repository (network file system, lock held elsewhere) delays a turn but never stalls it. A query that cannot
// start, fails, times out or prints non-UTF-8 counts as failed; nothing here reports an error.
//
// Coroutines of the async runtime (see platform/async/runtime.hpp).

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine-core/prompt/git_stable_answers.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::engine::git_context {

inline constexpr std::chrono::milliseconds kGitTimeout{5000};

// How run_git trims the output. The short status keeps the blanks that open its first line:
// they are its index column (" M a" is an unstaged change, "M  a" a staged one).
enum class GitTrim { Both, KeepLeadingColumns };

class QueryShare;  // below

// The standard output of `git <args>` run in `cwd` with surrounding white space trimmed, or none
// when the query failed. Output beyond the capture cap is cut to its head.
async::Task<std::optional<std::string>> run_git(std::filesystem::path cwd, std::vector<std::string> args,
                                                GitTrim trim = GitTrim::Both);

// `git rev-parse --is-inside-work-tree` exits with 0 in `cwd`.
async::Task<bool> is_inside_work_tree(std::filesystem::path cwd);

// The snapshot text, or none outside a work tree. The status reads "(clean)" only when git
// answered with an empty status; a status query that failed or timed out says so.
// `known_work_tree`: the caller already saw `is_inside_work_tree` hold, so it is not asked again.
// `stable`: where the branch, main branch and user are kept between snapshots while the files
// behind them are unchanged (git_stable_answers.hpp); without it every query runs.
async::Task<std::optional<std::string>> git_status_snapshot(std::filesystem::path cwd, bool known_work_tree = false,
                                                            StableAnswerCache* stable = nullptr,
                                                            QueryShare* share = nullptr);

// Queries that sessions of one process ask in the same folder at the same moment run once for
// all of them: a query is started one pass of the loop after it was first asked for, or when
// the identical git still running ends, and every identical one asked before it started waits
// for its answer instead of starting a git of its own. One asked after the start runs anew, so
// every answer is at least as new as its question. Fifty sessions prompted at once in a project,
// whose preparations reach the question one after another, then wait for a status or two, not
// for fifty gits starting together. A query whose askers all went away is stopped. Loop thread
// only.
class QueryShare {
 public:
  QueryShare();
  ~QueryShare();
  QueryShare(const QueryShare&) = delete;
  QueryShare& operator=(const QueryShare&) = delete;

  // run_git's answer, shared with the identical queries asked before it started.
  async::Task<std::optional<std::string>> run(std::filesystem::path cwd, std::vector<std::string> args,
                                              GitTrim trim = GitTrim::Both);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The status cut to 2000 characters (not bytes) with a note appended when it was longer.
std::string bounded_status(std::string status);

// What one prompt learns from git about its working directory.
struct WorkspaceGit {
  bool is_git_repo = false;
  // The snapshot text; none outside a work tree, or when it was not asked for.
  std::optional<std::string> status_snapshot;
  // `git rev-parse --show-toplevel`, trimmed, for the memory directories; none outside a work
  // tree, where git cannot name one either.
  std::optional<std::string> repository_root;
};

// What the last prompt in each folder learnt from the work-tree test. It is only a hint for how
// the next prompt orders its queries, never an answer: a prompt that does not find the answers
// kept (git_stable_answers.hpp) runs the test and every query anew.
class WorkTreeHints {
 public:
  // The verdict of the last prompt in `cwd`; none before its first.
  std::optional<bool> last(const std::filesystem::path& cwd) const;
  void remember(const std::filesystem::path& cwd, bool work_tree);

 private:
  // A long-running server sees few folders; this bounds one that is handed many.
  static constexpr std::size_t kMaxFolders = 256;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, bool> verdicts_;
};

// The work-tree test, then the snapshot's queries (when `with_snapshot`) and the repository
// root side by side. Outside a work tree no other query runs. Where the last prompt in `cwd` found
// a work tree (`hints`), the test runs side by side with the others too, so the prompt waits for
// git once instead of twice; should the test now fail, the others' answers are dropped.
// With `stable`, the test and the root are kept with the branch, main branch and user while the
// files behind them are unchanged (git_stable_answers.hpp): only the status and the log are then
// asked. With `share`, the status and the log are shared with other sessions' identical queries.
async::Task<WorkspaceGit> probe_workspace(std::filesystem::path cwd, bool with_snapshot = true,
                                          WorkTreeHints* hints = nullptr, StableAnswerCache* stable = nullptr,
                                          QueryShare* share = nullptr);

}  // namespace tavik::engine::git_context
