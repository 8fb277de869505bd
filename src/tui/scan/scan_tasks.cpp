/*
 * Feeds the update channel with what is found under a workspace root. start_scan spawns three
 * coroutines that share only the channel, so their messages may interleave. The tracked listing is
 * a chain of git, rg and the native walk: a step gets the sender for its own paths, and its
 * ScanStepResult decides whether the next one runs and which final message goes out. The two seeds
 * read a directory through async::blocking, get the names back as a value, and send them from the
 * coroutine afterwards.
 */
#include "tui/scan/scan_tasks.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/scan/local_dir.hpp"
#include "tui/scan/native_walk.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;

// Counts directories and files together: 200 directories leave room for 56 files.
constexpr std::size_t kRootSeedNames = 256;

struct RootNames {
  std::vector<std::string> directories;
  std::vector<std::string> files;
};

// Names are taken in the order the iterator yields them and sorted afterwards, so in a root with
// more than 256 usable names the ones kept are the first met, not the first in byte order. Skipped
// names and symlinks use up none of the cap.
Result<RootNames> read_root_names(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return Error(ec.message());
  RootNames names;
  // A failed increment sets ec and makes the iterator equal to the end, so the loop stops and the
  // check after it returns the error instead of a short list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (names.directories.size() + names.files.size() >= kRootSeedNames) break;
    const std::string name = text::to_valid_utf8(it->path().filename().native());
    if (name.empty() || is_skipped_name(name)) continue;
    // symlink_status describes the entry itself. Plain status would follow a link and report its
    // target, and the symlink test below would never match.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return Error(ec.message());
    if (fs::is_symlink(st)) continue;
    (fs::is_directory(st) ? names.directories : names.files).push_back(name);
  }
  if (ec) return Error(ec.message());
  std::sort(names.directories.begin(), names.directories.end());
  std::sort(names.files.begin(), names.files.end());
  return names;
}

bool is_listing(const ScanStepResult& r) { return std::holds_alternative<ScanListing>(r); }
// Throws std::bad_variant_access on an error result, as error_of does on a listing, so callers
// test is_listing first.
std::size_t emitted(const ScanStepResult& r) { return std::get<ScanListing>(r).emitted; }
const ScanStepError& error_of(const ScanStepResult& r) { return std::get<ScanStepError>(r); }
bool timed_out(const ScanStepError& e) { return std::holds_alternative<ScanStepTimedOut>(e); }

// The phase ends with the first step that produced a listing, or with the outcome of all three
// failing: a time-out is reported ahead of a failure.
FileScanUpdate phase_outcome(const ScanStepError& git, const ScanStepError& rg, const ScanStepError& walk) {
  // Git timing out while rg fails gives a phase of "git ls-files" alone, and rg's failure text is
  // left out. The walk's error is used only when neither command timed out.
  if (timed_out(git) && timed_out(rg)) return ScanTimedOut{message_of(git) + "; " + message_of(rg)};
  if (timed_out(git)) return ScanTimedOut{message_of(git)};
  if (timed_out(rg)) return ScanTimedOut{message_of(rg)};
  return ScanFailed{"git ls-files failed (" + message_of(git) + "); rg --files failed (" + message_of(rg) +
                    "); native walker failed (" + message_of(walk) +
                    "). Install ripgrep or set TAVIK_RIPGREP_PATH to an rg executable; @ file scanning can use "
                    "Tavik's native fallback, but global text search requires rg."};
}

// The tracked phase after git gave nothing usable: rg, then the walk. Nullopt when one succeeded.
async::Task<std::optional<std::pair<ScanStepError, ScanStepError>>> fall_back(fs::path root, ScanSender sender,
                                                                              ScanEnvironment env, bool after_empty) {
  // after_empty only picks the log wording; both routes run the same steps. The sender is copied
  // into this step because the walk needs one too if rg fails.
  ScanStepResult rg = co_await ripgrep_files_command(root, sender, kFallbackLimit, env.ripgrep);
  // An rg listing with no paths still ends the chain, unlike an empty git listing in list_tracked.
  if (is_listing(rg)) {
    log::debug(kLogTarget,
               after_empty ? "file scanner: rg fallback completed after empty git result"
                           : "file scanner: rg fallback completed after git failure",
               {{"emitted", std::to_string(emitted(rg))}});
    co_return std::nullopt;
  }
  log::debug(kLogTarget,
             after_empty ? "file scanner: rg --files unavailable after empty git result; trying native walker"
                         : "file scanner: rg --files unavailable after git failure; trying native walker",
             {{"rg_err", describe(error_of(rg))}});
  // Batches rg sent before failing stay with the receiver, so the walk may report some of the same
  // paths again.
  ScanStepResult walked = co_await run_native_walk(root, sender, kFallbackLimit, env.git);
  if (is_listing(walked)) {
    log::info(kLogTarget,
              after_empty ? "file scanner: native fallback completed after empty git result and unavailable rg"
                          : "file scanner: native fallback completed after git failure and unavailable rg",
              {{"emitted", std::to_string(emitted(walked))}});
    co_return std::nullopt;
  }
  // The order is rg's error, then the walk's; list_tracked relies on it.
  co_return std::make_pair(error_of(rg), error_of(walked));
}

}  // namespace

// PATH is searched once here, so both git listings run the same program. untracked_delay keeps its
// default.
ScanEnvironment ScanEnvironment::from_process() {
  ScanEnvironment env;
  env.ripgrep = RipgrepEnvironment::from_process();
  env.git = walk::GitEnvironment::from_process();
  env.git_program = resolve_git_program(tavik::env::get("PATH"));
  return env;
}

async::Task<void> root_seed(fs::path root, ScanSender sender) {
  // The closure holds its own copy of root, so it does not refer into this coroutine's frame.
  Result<RootNames> names = co_await async::blocking([root] { return read_root_names(root); });
  if (!names) {
    log::warn(kLogTarget, "file scanner: root seed failed", {{"e", names.error().message()}});
    co_return;
  }
  // Keeps the rule that a RootSeed never has both lists empty: a root holding only ".git" and a
  // symlink sends nothing.
  if (names->directories.empty() && names->files.empty()) co_return;
  log::debug(
      kLogTarget, "file scanner: root seed ready",
      {{"directories", std::to_string(names->directories.size())}, {"files", std::to_string(names->files.size())}});
  sender.send(RootSeed{std::move(names->directories), std::move(names->files)});
}

// An exception from the walk becomes a ScanStepFailed, so list_tracked still gets to its final
// message instead of ending without one.
async::Task<ScanStepResult> run_native_walk(fs::path root, ScanSender sender, std::size_t max_files,
                                            walk::GitEnvironment git_env) {
  try {
    co_return co_await async::blocking(
        [root, sender, max_files, git_env] { return walk_native_blocking(root, sender, max_files, git_env); });
  } catch (const std::exception& e) {
    co_return ScanStepError(ScanStepFailed{Error(e.what())});
  }
}

// An empty `failure` means that some step produced a listing. The final message is sent only after
// the steps awaited here have returned, which keeps it behind their batches.
async::Task<void> list_tracked(fs::path root, ScanSender sender, ScanEnvironment env) {
  ScanStepResult git = co_await git_ls_files_command(root, false, sender, kTrackedGitLimit, env.git_program);
  std::optional<FileScanUpdate> failure;
  // A repository with nothing tracked yet exits with success and lists no paths, so success alone
  // is not enough to skip the fallback.
  if (is_listing(git) && emitted(git) > 0) {
    // git listed the workspace.
  } else if (is_listing(git)) {
    log::debug(kLogTarget, "file scanner: git ls-files returned no paths; falling back to rg --files");
    auto errors = co_await fall_back(root, sender, env, true);
    // After an empty git listing only the walk's error is the outcome.
    if (errors) failure = ScanFailed{message_of(errors->second)};
  } else {
    log::debug(kLogTarget, "file scanner: git ls-files failed; falling back to rg --files",
               {{"git_err", describe(error_of(git))}});
    auto errors = co_await fall_back(root, sender, env, false);
    if (errors) failure = phase_outcome(error_of(git), errors->first, errors->second);
  }
  // A capped listing counts as complete too: with 120000 tracked files, 100000 paths are sent and
  // then ScanComplete.
  if (!failure) {
    log::info(kLogTarget, "file scanner: tracked files complete");
    sender.send(ScanComplete{});
  } else if (auto* f = std::get_if<ScanFailed>(&*failure)) {
    // f points into *failure, so the message is logged before the move below empties it.
    log::warn(kLogTarget, "file scanner: tracked files failed", {{"e", f->message}});
    sender.send(std::move(*failure));
  } else {
    log::warn(kLogTarget, "file scanner: tracked files timed out", {{"phase", std::get<ScanTimedOut>(*failure).phase}});
    sender.send(std::move(*failure));
  }
}

// The outcome is logged and never sent, because the single final message of a scan belongs to
// list_tracked.
async::Task<void> list_untracked(fs::path root, ScanSender sender, ScanEnvironment env) {
  co_await async::sleep(env.untracked_delay);
  ScanStepResult r = co_await git_ls_files_command(root, true, sender, kUntrackedGitLimit, env.git_program);
  if (is_listing(r)) {
    log::debug(kLogTarget, "file scanner: untracked files complete");
  } else if (timed_out(error_of(r))) {
    log::debug(kLogTarget, "file scanner: untracked files timed out", {{"phase", message_of(error_of(r))}});
  } else {
    log::debug(kLogTarget, "file scanner: untracked failed", {{"e", message_of(error_of(r))}});
  }
}

async::Task<void> prefix_seed(fs::path root, std::string dir, std::string prefix, ScanSender sender) {
  // A starting value that the try or the catch below replaces.
  Result<std::vector<std::string>> listed = Error("the listing did not finish");
  try {
    listed = co_await async::blocking([root, dir, prefix] { return list_prefix_dir_blocking(root, dir, prefix); });
  } catch (const std::exception& e) {
    listed = Error(e.what());
  }
  if (!listed) {
    log::debug(kLogTarget, "file scanner: prefix seed failed",
               {{"dir", dir}, {"prefix", prefix}, {"err", listed.error().message()}});
    co_return;
  }
  // No message is sent for an empty directory or for a failed read, so the receiver cannot tell
  // the two apart.
  if (listed->empty()) {
    log::debug(kLogTarget, "file scanner: prefix seed empty", {{"dir", dir}, {"prefix", prefix}});
    co_return;
  }
  log::debug(kLogTarget, "file scanner: prefix seed ready",
             {{"dir", dir}, {"prefix", prefix}, {"count", std::to_string(listed->size())}});
  sender.send(PrefixScanFiles{std::move(*listed)});
}

// The coroutines take their parameters by value, so root, sender and env need not outlive this
// call.
void start_scan(const async::LoopHandle& loop, const fs::path& root, const ScanSender& sender,
                const ScanEnvironment& env) {
  (void)loop.spawn(root_seed(root, sender));
  (void)loop.spawn(list_tracked(root, sender, env));
  (void)loop.spawn(list_untracked(root, sender, env));
}

}  // namespace tavik::tui::scan
