/*
 * Lists one workspace directory through the system's directory calls and filters each entry by
 * name, type and ignore rules. `read_local_dir` resolves root and target first, then builds the
 * ignore chain from those resolved paths, so that every later comparison of path components works
 * on the same spelling. `list_prefix_dir_blocking` vets the typed directory and calls it up to
 * twice, with the name filter and then without, to fill its quota.
 */
#include "tui/scan/local_dir.hpp"
#include "tui/scan/line_split.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "platform/log/log.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;

// The patterns of one `.gitignore`, as far as they can be read.
walk::IgnoreRules read_gitignore(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened counts as one without patterns, so it hides nothing and the
  // listing goes on.
  if (!in) return {};
  std::string kept;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    if (!text::is_valid_utf8(line)) break;
    kept += line;
    kept += '\n';
  }
  return walk::IgnoreRules::parse(kept);
}

void sort_by_path(std::vector<LocalDirEntry>& v) {
  std::stable_sort(v.begin(), v.end(), [](const LocalDirEntry& a, const LocalDirEntry& b) { return a.path < b.path; });
}

}  // namespace

GitignoreChain gitignore_chain(const fs::path& root, const fs::path& dir) {
  std::vector<fs::path> dirs;
  // Climbs from `dir` to the root, so /w/a/b under /w gives /w/a/b, /w/a, /w; the reversal below
  // puts the root first, the order `is_gitignored` relies on.
  for (fs::path d = dir; path_within(root, d); d = d.parent_path()) {
    dirs.push_back(d);
    if (d == root || !d.has_parent_path() || d.parent_path() == d) break;
  }
  std::reverse(dirs.begin(), dirs.end());
  GitignoreChain chain;
  for (const fs::path& d : dirs) {
    const fs::path file = d / ".gitignore";
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    chain.push_back(GitignoreMatcher{d, read_gitignore(file)});
  }
  return chain;
}

bool is_gitignored(const GitignoreChain& chain, const fs::path& path, bool is_dir) {
  bool ignored = false;
  for (const GitignoreMatcher& m : chain) {
    if (m.rules.empty() || !path_within(m.base, path)) continue;
    // Patterns are matched relative to the directory of their own `.gitignore`: for a base of
    // /w/a, /w/a/b/x.o is tested as "b/x.o".
    const std::string rel = path.lexically_relative(m.base).generic_string();
    switch (m.rules.match(rel, is_dir)) {
      case walk::IgnoreVerdict::Ignore:
        ignored = true;
        break;
      // Overrides an earlier file's verdict: if the root ignores "*.log" and a deeper file has
      // "!keep.log", keep.log is listed again. A file with no matching pattern leaves the verdict
      // as it was.
      case walk::IgnoreVerdict::Include:
        ignored = false;
        break;
      case walk::IgnoreVerdict::None:
        break;
    }
  }
  return ignored;
}

Result<std::vector<LocalDirEntry>> read_local_dir(const fs::path& root, const LocalDirQuery& query, std::size_t limit) {
  const fs::path target = query.dir.empty() ? root : root / query.dir;
  // The errors carry the system's message alone: the scanner's log lines name the directory.
  std::error_code ec;
  const fs::path croot = fs::canonical(root, ec);
  if (ec) return Error(ec.message());
  const fs::path ctarget = fs::canonical(target, ec);
  if (ec) return Error(ec.message());
  // Tested after links and ".." are resolved, so a typed "../x" or a link leading out of the root
  // gives an empty list, not an error.
  if (!path_within(croot, ctarget)) return std::vector<LocalDirEntry>{};
  if (!fs::is_directory(ctarget, ec) || ec) return std::vector<LocalDirEntry>{};

  const GitignoreChain chain = gitignore_chain(croot, ctarget);
  const std::string prefix = text::to_lower(query.name_prefix);

  const int fd = ::open(ctarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  // From here the handle owns `fd` and closes it; `fd` itself is used below only while the handle
  // lives.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(fd), &::closedir);
  if (!handle) {
    // A failed `fdopendir` leaves `fd` to be closed by hand, and `close` may overwrite `errno`, so
    // the cause is saved first.
    const int err = errno;
    ::close(fd);
    return Error(std::strerror(err));
  }
  std::vector<LocalDirEntry> dirs, files;
  while (true) {
    // Without a prefix, reading stops at `limit` entries in the order the system gives them,
    // before sorting. With a prefix the whole directory is read, as matches may come late.
    if (prefix.empty() && dirs.size() + files.size() >= limit) break;
    // `readdir` returns null both at the end and on failure; only an `errno` cleared beforehand
    // tells the two apart. After a failure the entries read so far are still returned.
    errno = 0;
    const dirent* e = ::readdir(handle.get());
    if (!e) {
      if (errno != 0) {
        log::debug(kLogTarget, "file scanner: local dir entry failed", {{"err", std::strerror(errno)}});
      }
      break;
    }
    const std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    const std::string name = text::to_valid_utf8(raw);
    if (name.empty() || is_skipped_name(name)) continue;
    if (!text::to_lower(name).starts_with(prefix)) continue;
    struct stat st {};
    // Looks the entry up by its raw name within the open directory and without following a link.
    // One that has vanished since it was read is logged and skipped.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      log::debug(kLogTarget, "file scanner: local dir entry failed", {{"err", std::strerror(errno)}});
      continue;
    }
    // A link is never listed, wherever it leads.
    if (S_ISLNK(st.st_mode)) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    // Built from the raw bytes, not from the repaired `name`, so that it names the file on disk.
    const fs::path full = ctarget / std::string(raw);
    if (!path_within(croot, full)) continue;
    if (is_gitignored(chain, full, is_dir)) continue;
    std::string rel = relative_path_text(croot, full);
    if (rel.empty()) continue;
    (is_dir ? dirs : files).push_back(LocalDirEntry{std::move(rel), is_dir});
  }
  sort_by_path(dirs);
  sort_by_path(files);
  std::vector<LocalDirEntry> out = std::move(dirs);
  out.insert(out.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  // Directories come first, so files are the first to be cut.
  if (out.size() > limit) out.resize(limit);
  return out;
}

Result<std::vector<std::string>> list_prefix_dir_blocking(const fs::path& root, std::string_view dir,
                                                          std::string_view name_filter) {
  constexpr std::size_t kLimit = 256;
  const std::string typed = trim_trailing_separators(dir);
  if (typed.empty() || has_empty_or_dot_segment(typed)) return std::vector<std::string>{};
  // Checks every segment: "a/b" tests "a", then "b", and ends with `start` at 4, past the size of
  // 3.
  for (std::size_t start = 0; start <= typed.size();) {
    const std::size_t slash = std::min(typed.find('/', start), typed.size());
    if (is_skipped_name(std::string_view(typed).substr(start, slash - start))) return std::vector<std::string>{};
    start = slash + 1;
  }
  auto first = read_local_dir(root, LocalDirQuery{typed, std::string(name_filter)}, kLimit);
  if (!first) return std::move(first).error();
  std::vector<LocalDirEntry> held = std::move(*first);
  // An empty filter has already listed everything. Otherwise the free places go to other entries:
  // 3 matches leave room for up to 253 more.
  if (!name_filter.empty() && held.size() < kLimit) {
    auto second = read_local_dir(root, LocalDirQuery{typed, ""}, kLimit);
    if (!second) return std::move(second).error();
    std::set<std::string> seen;
    for (const auto& e : held) seen.insert(e.path);
    for (auto& e : *second) {
      if (held.size() >= kLimit) break;
      if (seen.insert(e.path).second) held.push_back(std::move(e));
    }
  }
  std::vector<std::string> paths;
  paths.reserve(held.size());
  for (auto& e : held) paths.push_back(std::move(e.path));
  // Being a match decides only who gets a place; this sort then mixes matches with the rest.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace tavik::tui::scan
