/*
 * Runs git or rg as a child process and turns its standard output into batches of paths. A
 * ScannerCommand describes the run, and run_scanner_command starts it with a LineBatcher as the
 * output callback, which sends full batches while the child is still working. The batcher's flags
 * and the process outcome are then weighed in a fixed order to give one ScanStepResult. The rest
 * finds the programs: git through the search path, rg through its own lookup.
 */
#include "tui/scan/scanner_command.hpp"

#include <cctype>

#include "tui/scan/line_split.hpp"
#include "tui/scan/git_quoted_path.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/async/interrupt.hpp"
#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;

// The reading side of one run: splits chunks into lines and batches them. Lives on the loop
// thread (the process layer calls back there).
struct LineBatcher {
  explicit LineBatcher(ScanSender s) : sender(std::move(s)) {}
  ScanSender sender;
  std::size_t limit = 0;
  bool untracked = false;
  bool git_quoted = false;
  // Also given to the process run as its interrupt, so raising it from line() ends the child
  // early.
  async::InterruptSignal stop;
  // The bytes after the last line feed so far, held until a later chunk or the end of the run
  // completes the line.
  std::string partial;
  std::vector<std::string> batch;
  std::size_t emitted = 0;
  bool capped = false;
  std::optional<Error> error;

  // Neither flag is ever reset, so once this is true the remaining output is ignored.
  bool done() const { return capped || error.has_value(); }

  void line(std::string_view l) {
    if (done()) return;
    // Output with CRLF line ends gives the same paths as output with plain line feeds.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) return;
    // One undecodable line fails the whole run, although batches sent before it stay sent.
    if (!text::is_valid_utf8(l)) {
      error = Error("stream did not contain valid UTF-8");
      stop.raise();
      return;
    }
    // Tested before the push, so the cap is reported only when a further path turns up: with a
    // limit of 3, three lines make a full listing and the fourth sets capped.
    if (emitted >= limit) {
      capped = true;
      stop.raise();
      return;
    }
    std::string path(l);
    // git quotes every name that begins with a quote; a line that does not read back as one
    // quoted name is no quoting of git's, and is passed on as written rather than dropped.
    if (git_quoted && l.front() == '"') {
      if (auto name = unquote_git_path(l)) {
        // A quoted line can be plain ASCII whose octal escapes spell other bytes, so the check on
        // the raw line says nothing about the unquoted name.
        if (!text::is_valid_utf8(*name)) {
          error = Error("stream did not contain valid UTF-8");
          stop.raise();
          return;
        }
        path = std::move(*name);
      }
    }
    batch.push_back(std::move(path));
    ++emitted;
    // Of 1000 paths, 512 go out here and the other 488 wait for the send at the end of the run.
    if (batch.size() == kBatchSize) send_batch(sender, batch, untracked);
  }

  void chunk(std::string_view bytes) {
    split_arriving_lines(
        partial, bytes, [this](std::string_view l) { line(l); }, [this] { return done(); });
  }
};

}  // namespace

std::string describe(const ScanStepError& error) {
  if (const auto* f = std::get_if<ScanStepFailed>(&error))
    return "Failed(" + text::debug_quoted(f->error.message()) + ")";
  return "TimedOut(" + text::debug_quoted(std::get<ScanStepTimedOut>(error).label) + ")";
}

std::string message_of(const ScanStepError& error) {
  if (const auto* f = std::get_if<ScanStepFailed>(&error)) return f->error.message();
  return std::get<ScanStepTimedOut>(error).label;
}

ScannerCommand git_tracked_command(const fs::path& root, std::size_t path_limit, const std::string& git) {
  // core.quotepath=false stops git from escaping non-ASCII bytes, but names with quotes,
  // backslashes or control characters are still quoted, which is why git_quoted is true.
  return ScannerCommand{git,
                        {"-c", "core.quotepath=false", "ls-files", "--recurse-submodules"},
                        root,
                        "git ls-files",
                        path_limit,
                        false,
                        std::chrono::seconds(5),
                        true};
}

ScannerCommand git_untracked_command(const fs::path& root, std::size_t path_limit, const std::string& git) {
  return ScannerCommand{git,
                        {"-c", "core.quotepath=false", "ls-files", "--others", "--exclude-standard"},
                        root,
                        "git ls-files --others",
                        path_limit,
                        true,
                        std::chrono::seconds(10),
                        true};
}

ScannerCommand ripgrep_files_command_for(const fs::path& root, const fs::path& rg, std::size_t path_limit) {
  // --hidden lets dot entries through, so the version-control directories need exclusion globs of
  // their own. The last field is false because rg prints names unquoted.
  return ScannerCommand{rg.string(),
                        {"--files", "--follow", "--hidden", "--glob", "!.git/", "--glob", "!.svn/", "--glob",
                         "!node_modules/", "--glob", "!target/"},
                        root,
                        "rg --files",
                        path_limit,
                        false,
                        std::chrono::seconds(10),
                        false};
}

async::Task<ScanStepResult> run_scanner_command(ScannerCommand command, ScanSender sender) {
  // Shared because the callback is moved into process::run with cmd, while the code after the
  // co_await still reads the counts and flags.
  auto batcher = std::make_shared<LineBatcher>(std::move(sender));
  batcher->limit = command.path_limit;
  batcher->untracked = command.untracked;
  batcher->git_quoted = command.git_quoted;
  batcher->batch.reserve(kBatchSize);

  process::Command cmd;
  cmd.program = command.program;
  cmd.args = command.args;
  cmd.cwd = command.cwd;
  cmd.timeout = command.timeout;
  cmd.interrupt = batcher->stop;
  cmd.kill_grace = std::chrono::milliseconds(200);
  cmd.exit_drain = std::chrono::milliseconds(100);
  // Nothing of the output is kept beyond what the batches carry; standard error is only drained.
  cmd.output_cap = 256;
  cmd.on_output = [batcher](process::Stream stream, std::string_view chunk) {
    if (stream == process::Stream::out) batcher->chunk(chunk);
  };
  auto outcome = co_await process::run(std::move(cmd));
  if (!outcome) co_return ScanStepError(ScanStepFailed{std::move(outcome).error()});
  LineBatcher& b = *batcher;
  // Reaching the cap is a success, so the partly filled batch is sent here, while the error and
  // time-out returns drop it.
  auto capped = [&b]() {
    send_batch(b.sender, b.batch, b.untracked);
    log::debug(kLogTarget, "file scanner: command output capped",
               {{"path_limit", std::to_string(b.limit)}, {"untracked", b.untracked ? "true" : "false"}});
    return ScanListing{true, b.emitted};
  };
  // These two come before the time-out and the exit status: a raised stop cuts the child short,
  // and how it ended then says nothing about the listing.
  if (b.error) co_return ScanStepError(ScanStepFailed{std::move(*b.error)});
  if (b.capped) co_return capped();
  if (outcome->timed_out) co_return ScanStepError(ScanStepTimedOut{command.label});
  // A listing read short, or one whose exit nobody could read, is no complete listing.
  if (outcome->wait_error) {
    co_return ScanStepError(ScanStepFailed{Error(*outcome->wait_error)});
  }
  // A last line without a line feed counts too.
  if (!b.partial.empty()) {
    std::string last = std::exchange(b.partial, {});
    b.line(last);
    // The last line goes through the same checks as the others, so it can be the one that is
    // invalid or exceeds the limit.
    if (b.error) co_return ScanStepError(ScanStepFailed{std::move(*b.error)});
    if (b.capped) co_return capped();
  }
  // Sent before the status is examined: a command that prints 3 paths and exits with 2 delivers
  // those 3 and still returns a failure.
  send_batch(b.sender, b.batch, b.untracked);
  // A child ended by a signal already carries 128 + the signal number as its status, the figure
  // a shell would show for it.
  if (outcome->status != 0) {
    co_return ScanStepError(
        ScanStepFailed{Error("scanner command exited with exit status: " + std::to_string(outcome->status))});
  }
  co_return ScanListing{false, b.emitted};
}

// Under Posix "/a::/b" gives "/a", "" and "/b". Under Windows a ';' within quotes belongs to the
// entry, so "C:\x;y";D:\z gives C:\x;y and D:\z.
std::vector<std::string> split_search_path(std::string_view value, SearchPathRules rules) {
  std::vector<std::string> out;
  std::string entry;
  if (rules == SearchPathRules::Posix) {
    for (char c : value) {
      if (c == ':') {
        out.push_back(std::exchange(entry, {}));
      } else {
        entry += c;
      }
    }
  } else {
    bool quoted = false;
    for (char c : value) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        out.push_back(std::exchange(entry, {}));
      } else {
        entry += c;
      }
    }
  }
  // Pushed even when empty, so an empty value gives one empty entry and "/a:" gives "/a" and "".
  out.push_back(std::move(entry));
  return out;
}

namespace {

// An empty or relative entry would name a folder of the project being worked on, so a `git.cmd`
// planted there would run as the system's git: only absolute folders are searched.
bool absolute_entry(std::string_view dir, SearchPathRules rules) {
  if (rules == SearchPathRules::Posix) return !dir.empty() && dir.front() == '/';
  // The separator after the colon is required because "C:tools" is relative to the current
  // directory of drive C. Paths starting with two backslashes, such as network shares, are
  // accepted below.
  const bool drive = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
                     (dir[2] == '\\' || dir[2] == '/');
  return drive || dir.starts_with("\\\\");
}

}  // namespace

std::string resolve_git_program(const std::optional<std::string>& path, SearchPathRules rules) {
  if (!path) return "git";
  for (const std::string& dir : split_search_path(*path, rules)) {
    if (!absolute_entry(dir, rules)) continue;
    std::error_code ec;
    const fs::path candidate = fs::path(dir) / "git.cmd";
    // status follows links, and when it fails the type is not regular, so a missing or unreadable
    // candidate is passed over and the search goes on.
    if (!fs::is_regular_file(fs::status(candidate, ec))) continue;
    const fs::path whole = fs::absolute(candidate, ec);
    return ec ? candidate.string() : whole.string();
  }
  return "git";
}

async::Task<ScanStepResult> git_ls_files_command(fs::path root, bool untracked, ScanSender sender,
                                                 std::size_t path_limit, std::string git) {
  ScannerCommand cmd =
      untracked ? git_untracked_command(root, path_limit, git) : git_tracked_command(root, path_limit, git);
  co_return co_await run_scanner_command(std::move(cmd), std::move(sender));
}

async::Task<ScanStepResult> ripgrep_files_command(fs::path root, ScanSender sender, std::size_t path_limit,
                                                  RipgrepEnvironment env) {
  RipgrepLookup rg = resolve_ripgrep_path(env);
  // Returned before any process starts, as an ordinary step failure, so the caller can go on to
  // its next fallback.
  if (!rg) co_return ScanStepError(ScanStepFailed{Error("rg not found: " + fmt_ripgrep_not_found(rg.error()))});
  log::debug(kLogTarget, "file scanner: using ripgrep",
             {{"program", rg->path.string()}, {"mode", ripgrep_source_name(rg->source)}});
  co_return co_await run_scanner_command(ripgrep_files_command_for(root, rg->path, path_limit), std::move(sender));
}

}  // namespace tavik::tui::scan
