#include "tui/scan/native_walk.hpp"
#include "tui/scan/line_split.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "walk/walker.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;

// What a link leads to, followed to its end: a regular file counts as one; a link that leads
// nowhere (or round in a loop) is an error of the walk.
Result<bool> link_to_file(std::string_view path) {
  std::error_code ec;
  const fs::file_status target = fs::status(fs::path(std::string(path)), ec);
  if (ec || !fs::exists(target)) {
    return Error(text::to_valid_utf8(path) + ": " + (ec ? ec.message() : std::string("No such file or directory")));
  }
  return fs::is_regular_file(target);
}

}  // namespace

ScanStepResult walk_native_blocking(const fs::path& root, const ScanSender& sender, std::size_t max_files,
                                    const walk::GitEnvironment& git_env) {
  std::error_code ec;
  (void)fs::canonical(root, ec);
  if (ec) return ScanStepError(ScanStepFailed{Error(root.string() + ": " + ec.message())});
  std::vector<std::string> batch;
  batch.reserve(kBatchSize);
  std::size_t count = 0;
  bool capped = false;

  walk::WalkOptions options;
  options.hidden = false;
  options.git_environment = git_env;
  options.skip_name = [](std::string_view name) { return is_skipped_name(name); };
  // A link to a directory inside the workspace is walked under the link's own path, so what it
  // leads to can be found by that path too; a loop is an error of the walk. One that leads out of
  // the workspace is not walked: a link to a home folder or to "/" would offer whatever is there.
  options.follow_links = true;
  // The first error ends the walk: what was sent stays sent, the batch being filled is dropped.
  std::optional<Error> failed;
  walk::Walk* self = nullptr;
  options.on_unreadable = [&](std::string_view path, int error) {
    if (failed) return;
    failed = Error(text::to_valid_utf8(path) + ": " + std::strerror(error));
    self->stop();
  };
  walk::Walk walk(root.string(), std::move(options), [&](const walk::WalkEntry& e) {
    if (capped || failed) return;
    if (e.kind == walk::EntryKind::Symlink) {
      // Only a link to a file is a file; the walker descends into a link to a directory.
      Result<bool> file = link_to_file(e.path);
      if (!file) {
        failed = std::move(file).error();
        self->stop();
        return;
      }
      if (!*file) return;
    } else if (e.kind != walk::EntryKind::File) {
      return;
    }
    if (count >= max_files) {
      capped = true;
      self->stop();
      return;
    }
    std::string rel = trim_trailing_separators(text::to_valid_utf8(e.relative));
    if (rel.empty()) return;
    batch.push_back(std::move(rel));
    ++count;
    if (batch.size() == kBatchSize) send_batch(sender, batch, false);
  });
  self = &walk;
  // One worker: the visitor keeps plain state and batches go out in walk order.
  walk.work();
  try {
    walk.rethrow_if_failed();
  } catch (const std::exception& e) {
    return ScanStepError(ScanStepFailed{Error(e.what())});
  }
  if (failed) return ScanStepError(ScanStepFailed{std::move(*failed)});
  send_batch(sender, batch, false);
  if (capped) {
    log::debug(kLogTarget, "file scanner: native walker output capped", {{"path_limit", std::to_string(max_files)}});
    return ScanListing{true, count};
  }
  return ScanListing{false, count};
}

}  // namespace tavik::tui::scan
