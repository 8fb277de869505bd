#include "tui/scan/native_walk.hpp"
#include "tui/scan/line_split.hpp"

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "walk/walker.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;

// Whether the link at `path` leads to a regular file inside the workspace; logs why not.
bool link_to_file_inside(const fs::path& canonical_root, std::string_view path) {
  std::error_code ec;
  const fs::path target = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) {
    log::debug(kLogTarget, "file scanner: skipped a link that leads nowhere",
               {{"path", text::to_valid_utf8(path)}, {"err", ec.message()}});
    return false;
  }
  if (!path_within(canonical_root, target)) {
    log::debug(kLogTarget, "file scanner: skipped a link that leads outside the workspace",
               {{"path", text::to_valid_utf8(path)}});
    return false;
  }
  return fs::is_regular_file(target, ec) && !ec;
}

}  // namespace

ScanStepResult walk_native_blocking(const fs::path& root, const ScanSender& sender, std::size_t max_files,
                                    const walk::GitEnvironment& git_env) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return ScanStepError(ScanStepFailed{Error("failed to read " + root.string() + ": " + ec.message())});

  std::vector<std::string> batch;
  batch.reserve(kBatchSize);
  std::size_t count = 0;
  bool capped = false;

  walk::WalkOptions options;
  options.hidden = false;
  options.git_environment = git_env;
  options.skip_name = [](std::string_view name) { return is_skipped_name(name); };
  options.on_unreadable = [](std::string_view path, int error) {
    log::warn(kLogTarget, "file scanner: skipped a directory that cannot be read",
              {{"path", text::to_valid_utf8(path)}, {"err", std::strerror(error)}});
  };
  walk::Walk* self = nullptr;
  walk::Walk walk(root.string(), std::move(options), [&](const walk::WalkEntry& e) {
    if (capped) return;
    if (e.kind == walk::EntryKind::Symlink) {
      if (!link_to_file_inside(canonical_root, e.path)) return;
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
  send_batch(sender, batch, false);
  if (capped) {
    log::debug(kLogTarget, "file scanner: native walker output capped", {{"path_limit", std::to_string(max_files)}});
    return ScanListing{true, count};
  }
  return ScanListing{false, count};
}

}  // namespace tavik::tui::scan
