#include "engine-core/prompt/git_context.hpp"

#include "memory/memory_dirs.hpp"
#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::git_context {

namespace {

constexpr std::size_t kStatusChars = 2000;
constexpr std::string_view kStatusUnknown = "(unknown: `git status` failed)";

process::Command git_command(const std::filesystem::path& cwd, std::vector<std::string> args) {
  process::Command c;
  c.program = "git";
  // The repository may be untrusted: its own configuration must not make a read-only query run
  // programs of its choosing (an fsmonitor hook on status, a signature program on log).
  c.args = {"-c", "core.fsmonitor=false", "-c", "log.showSignature=false"};
  c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  c.cwd = cwd;
  c.timeout = kGitTimeout;
  c.kill_grace = std::chrono::milliseconds(500);
  // Every answer used is short; a status beyond this is cut to 2000 characters anyway.
  c.output_cap = 64u << 10;
  // Never ask for credentials or open an editor or pager on the prompt's behalf.
  c.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}};
  return c;
}

// Queries nobody waits for any more (the work-tree test failed, or the caller was itself stopped)
// are stopped with their git processes, rather than left to finish for nobody. Stopping a
// finished one does nothing.
struct StopUnanswered {
  std::vector<async::AbortHandle> queries;
  ~StopUnanswered() {
    for (const auto& query : queries) query.abort();
  }
};

}  // namespace

async::Task<std::optional<std::string>> run_git(std::filesystem::path cwd, std::vector<std::string> args,
                                                GitTrim trim) {
  auto outcome = co_await process::run(git_command(cwd, std::move(args)));
  if (!outcome || !outcome->success()) co_return std::nullopt;
  std::string_view bytes = outcome->out.bytes;
  if (outcome->out.truncated) {
    // Only a status of a huge tree gets here, and it is cut to 2000 characters anyway: keep the
    // head, ending on a whole character.
    bytes = outcome->out.head();
    bytes = bytes.substr(0, text::valid_prefix_length(bytes));
  }
  if (!text::is_valid_utf8(bytes)) co_return std::nullopt;
  if (trim == GitTrim::Both) co_return std::string(text::trim(bytes));
  std::string_view v = text::trim_end(bytes);
  while (!v.empty() && (v.front() == '\n' || v.front() == '\r')) v.remove_prefix(1);
  co_return std::string(v);
}

struct QueryShare::State {
  struct Key {
    std::filesystem::path cwd;
    std::vector<std::string> args;
    GitTrim trim;
    auto operator<=>(const Key&) const = default;
  };
  struct Query {
    bool started = false;
    bool done = false;
    std::size_t askers = 0;
    std::optional<std::string> answer;
    async::Condition answered;
    async::AbortHandle task;
  };
  // The queries not started yet; a started one is only held by its askers and its task.
  std::map<Key, std::shared_ptr<Query>> waiting;
  // The query of each key whose git runs now: the next one waits for it to end.
  std::map<Key, std::shared_ptr<Query>> running;

  void drop_waiting(const Key& key, const std::shared_ptr<Query>& query) {
    auto found = waiting.find(key);
    if (found != waiting.end() && found->second == query) waiting.erase(found);
  }
  void drop_running(const Key& key, const std::shared_ptr<Query>& query) {
    auto found = running.find(key);
    if (found != running.end() && found->second == query) running.erase(found);
  }
};

namespace {

async::Task<void> run_shared(std::shared_ptr<QueryShare::State> state, QueryShare::State::Key key,
                             std::shared_ptr<QueryShare::State::Query> query) {
  std::exception_ptr failure;
  try {
    // The queries asked in this pass of the loop join this one, and so do those asked while an
    // identical git still runs: that one started before they asked, this one starts after it.
    co_await async::yield_now();
    for (;;) {
      auto found = state->running.find(key);
      if (found == state->running.end()) break;
      const std::shared_ptr<QueryShare::State::Query> busy = found->second;
      const auto seen = busy->answered.epoch();
      if (busy->done) break;
      co_await busy->answered.wait(seen);
    }
    query->started = true;
    state->drop_waiting(key, query);
    state->running[key] = query;
    query->answer = co_await run_git(key.cwd, key.args, key.trim);
  } catch (...) {
    failure = std::current_exception();
  }
  state->drop_waiting(key, query);
  state->drop_running(key, query);
  query->done = true;
  query->answered.notify_all();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

QueryShare::QueryShare() : state_(std::make_shared<State>()) {}
QueryShare::~QueryShare() {
  for (const auto& [key, query] : state_->waiting) query->task.abort();
}

async::Task<std::optional<std::string>> QueryShare::run(std::filesystem::path cwd, std::vector<std::string> args,
                                                        GitTrim trim) {
  State::Key key{std::move(cwd), std::move(args), trim};
  std::shared_ptr<State::Query> query;
  if (auto found = state_->waiting.find(key); found != state_->waiting.end()) query = found->second;
  if (!query) {
    query = std::make_shared<State::Query>();
    state_->waiting.emplace(key, query);
    query->task = async::spawn(run_shared(state_, key, query)).abort_handle();
  }
  // The last asker to go away stops the query it no longer needs; nobody joins it after that.
  struct Asking {
    State& state;
    const State::Key& key;
    std::shared_ptr<State::Query> query;
    Asking(State& s, const State::Key& k, std::shared_ptr<State::Query> q) : state(s), key(k), query(std::move(q)) {
      ++query->askers;
    }
    ~Asking() {
      if (--query->askers > 0 || query->done) return;
      state.drop_waiting(key, query);
      query->task.abort();
    }
  } asking{*state_, key, query};
  for (;;) {
    const auto seen = query->answered.epoch();
    if (query->done) break;
    co_await query->answered.wait(seen);
  }
  co_return query->answer;
}

async::Task<bool> is_inside_work_tree(std::filesystem::path cwd) {
  auto outcome = co_await process::run(git_command(cwd, {"rev-parse", "--is-inside-work-tree"}));
  co_return outcome && outcome->success();
}

std::string bounded_status(std::string status) {
  if (text::scalar_count(status) <= kStatusChars) return status;
  std::string out(text::take_scalars(status, kStatusChars));
  out +=
      "\n... (truncated because it exceeds 2k characters. If you need more information, run \"git status\" "
      "using BashTool)";
  return out;
}

namespace {

// The snapshot text and the answers it was made of.
struct Snapshot {
  std::string text;
  StableAnswers answers;
};

// Takes the snapshot, asking git for the status and the log, and for the answers that depend on
// configuration and refs only when none are `kept`. Every query starts at once.
async::Task<Snapshot> take_snapshot(std::filesystem::path cwd, std::optional<StableAnswers> kept,
                                    QueryShare* share) {
  auto ask = [&](std::vector<std::string> args, GitTrim trim) {
    return share ? share->run(cwd, std::move(args), trim) : run_git(cwd, std::move(args), trim);
  };
  // The status is the slowest query, so it starts first.
  auto status_q = async::spawn(ask({"--no-optional-locks", "status", "--short"}, GitTrim::KeepLeadingColumns));
  auto log_q = async::spawn(ask({"--no-optional-locks", "log", "--oneline", "-n", "5"}, GitTrim::Both));
  StopUnanswered stop_unanswered{{status_q.abort_handle(), log_q.abort_handle()}};
  if (!kept) {
    auto branch_q = async::spawn(run_git(cwd, {"rev-parse", "--abbrev-ref", "HEAD"}));
    auto origin_head_q = async::spawn(run_git(cwd, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}));
    auto default_branch_q = async::spawn(run_git(cwd, {"config", "--get", "init.defaultBranch"}));
    auto user_q = async::spawn(run_git(cwd, {"config", "user.name"}));
    stop_unanswered.queries.insert(stop_unanswered.queries.end(),
                                   {branch_q.abort_handle(), origin_head_q.abort_handle(),
                                    default_branch_q.abort_handle(), user_q.abort_handle()});
    StableAnswers asked;
    asked.branch = (co_await branch_q.join()).get();
    asked.origin_head = (co_await origin_head_q.join()).get();
    asked.default_branch = (co_await default_branch_q.join()).get();
    asked.user = (co_await user_q.join()).get();
    kept = std::move(asked);
  }

  const std::string branch = kept->branch.value_or("");
  std::string main_branch;
  const auto& origin_head = kept->origin_head;
  const auto& configured = kept->default_branch;
  if (origin_head) {
    main_branch = *origin_head;
    if (main_branch.size() > 6 && main_branch.starts_with("origin/")) main_branch.erase(0, 7);
  } else if (configured) {
    main_branch = *configured;
  } else {
    main_branch = "main";
  }

  // A failed status query must not read as a clean tree.
  auto status_out = (co_await status_q.join()).get();
  std::string status = status_out ? bounded_status(std::move(*status_out)) : std::string(kStatusUnknown);
  const std::string log = (co_await log_q.join()).get().value_or("");
  const auto& user = kept->user;

  std::string out =
      "This is the git status at the start of the conversation. Note that this status is a snapshot in time, "
      "and will not update during the conversation.";
  out += "\n\nCurrent branch: " + branch;
  out += "\n\nMain branch (you will usually use this for PRs): " + main_branch;
  if (user && !user->empty()) out += "\n\nGit user: " + *user;
  out += "\n\nStatus:\n" + (status.empty() ? std::string("(clean)") : status);
  out += "\n\nRecent commits:\n" + log;
  co_return Snapshot{std::move(out), std::move(*kept)};
}

}  // namespace

async::Task<std::optional<std::string>> git_status_snapshot(std::filesystem::path cwd, bool known_work_tree,
                                                            StableAnswerCache* stable, QueryShare* share) {
  if (!known_work_tree && !co_await is_inside_work_tree(cwd)) co_return std::nullopt;
  // The watch is taken before any query starts, so what git answers is at least as new as it.
  std::optional<RepositoryWatch> watch = stable ? watch_repository(cwd) : std::nullopt;
  std::optional<StableAnswers> kept = watch ? stable->find(cwd, *watch) : std::nullopt;
  const bool asked = !kept;
  Snapshot snapshot = co_await take_snapshot(cwd, std::move(kept), share);
  if (watch && asked) stable->keep(cwd, std::move(*watch), std::move(snapshot.answers));
  co_return std::move(snapshot.text);
}

std::optional<bool> WorkTreeHints::last(const std::filesystem::path& cwd) const {
  std::lock_guard lock(mutex_);
  auto found = verdicts_.find(cwd);
  if (found == verdicts_.end()) return std::nullopt;
  return found->second;
}

void WorkTreeHints::remember(const std::filesystem::path& cwd, bool work_tree) {
  std::lock_guard lock(mutex_);
  if (verdicts_.size() >= kMaxFolders && !verdicts_.contains(cwd)) verdicts_.clear();
  verdicts_[cwd] = work_tree;
}

async::Task<WorkspaceGit> probe_workspace(std::filesystem::path cwd, bool with_snapshot, WorkTreeHints* hints,
                                          StableAnswerCache* stable, QueryShare* share) {
  WorkspaceGit out;
  // The watch is taken before any query starts, so what git answers is at least as new as it.
  // Its few dozen stats run on the blocking pool: sessions prompted together take theirs side by
  // side.
  std::optional<RepositoryWatch> watch;
  if (stable) watch = co_await async::blocking([cwd] { return watch_repository(cwd); });
  bool tested = false;
  if (watch && watch->outside) {
    // No repository on git's walk: while nothing on it changed, git's last answer stands.
    if (stable->known_outside(cwd, *watch)) {
      if (hints) hints->remember(cwd, false);
      co_return out;
    }
    out.is_git_repo = co_await is_inside_work_tree(cwd);
    tested = true;
    if (hints) hints->remember(cwd, out.is_git_repo);
    if (!out.is_git_repo) {
      stable->keep_outside(cwd, std::move(*watch));
      co_return out;
    }
    // Git found a repository by a walk other than ours: nothing it answers is kept.
    watch.reset();
  }
  std::optional<StableAnswers> kept = watch ? stable->find(cwd, *watch) : std::nullopt;
  if (kept && kept->repository_root) {
    // Nothing git reads to find the repository changed since it was found here: only the status
    // and the log are asked.
    if (hints) hints->remember(cwd, true);
    out.is_git_repo = true;
    out.repository_root = memory::repository_root_from_output(kept->repository_root).root;
    if (with_snapshot) out.status_snapshot = (co_await take_snapshot(cwd, std::move(kept), share)).text;
    co_return out;
  }

  const bool expect_work_tree = !tested && hints && hints->last(cwd).value_or(false);
  if (!expect_work_tree && !tested) {
    out.is_git_repo = co_await is_inside_work_tree(cwd);
    if (hints) hints->remember(cwd, out.is_git_repo);
    if (!out.is_git_repo) co_return out;
  }
  // The status is the slowest query, so the snapshot starts first.
  std::optional<async::JoinHandle<Snapshot>> snapshot_q;
  if (with_snapshot) snapshot_q = async::spawn(take_snapshot(cwd, kept, share));
  auto root_q = async::spawn(run_git(cwd, {"rev-parse", "--show-toplevel"}));
  StopUnanswered stop_unanswered{{root_q.abort_handle()}};
  if (snapshot_q) stop_unanswered.queries.push_back(snapshot_q->abort_handle());

  if (expect_work_tree) {
    out.is_git_repo = co_await is_inside_work_tree(cwd);
    hints->remember(cwd, out.is_git_repo);
    if (!out.is_git_repo) co_return out;
  }
  std::optional<StableAnswers> asked;
  if (snapshot_q) {
    Snapshot snapshot = (co_await snapshot_q->join()).get();
    out.status_snapshot = std::move(snapshot.text);
    asked = std::move(snapshot.answers);
  }
  const std::optional<std::string> root_output = (co_await root_q.join()).get();
  out.repository_root = memory::repository_root_from_output(root_output).root;
  // Kept only whole: the work tree was found, git named its root and gave the other answers.
  if (watch && asked && root_output) {
    asked->repository_root = root_output;
    stable->keep(cwd, std::move(*watch), std::move(*asked));
  }
  co_return out;
}

}  // namespace tavik::engine::git_context
