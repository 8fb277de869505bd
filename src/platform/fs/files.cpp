#include "platform/fs/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/unique_fd.hpp"

namespace tavik::fs {

std::string os_error_text(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error io_error(std::string_view action, const std::filesystem::path& path, int errnum) {
  std::string message = "failed to ";
  message += action;
  message += ' ';
  message += path_display(path);
  message += ": ";
  std::string reason = os_error_text(errnum);
  message += reason;
  return Error(std::move(message), std::move(reason));
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

std::filesystem::path normal_directory(const std::filesystem::path& path) {
  std::filesystem::path out = path.lexically_normal();
  // "dir/" normalises to "dir/" with an empty last part; the directory is named without it.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::optional<std::filesystem::path> where_path_leads(const std::filesystem::path& path) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path absolute = stdfs::absolute(path, ec);
  if (ec) return std::nullopt;
  const stdfs::path relative = absolute.relative_path();
  std::vector<stdfs::path> rest(relative.begin(), relative.end());
  std::reverse(rest.begin(), rest.end());  // the next part is at the back
  stdfs::path done = absolute.root_path();
  int hops = 0;
  while (!rest.empty()) {
    const stdfs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();  // `done` has no link left in it, so its parent is the real one
      continue;
    }
    const stdfs::path next = done / part;
    if (!stdfs::is_symlink(stdfs::symlink_status(next, ec))) {
      done = next;
      continue;
    }
    if (++hops > 40) return std::nullopt;
    const stdfs::path target = stdfs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (target.is_absolute()) done = target.root_path();
    const stdfs::path onward = target.relative_path();
    const std::vector<stdfs::path> parts(onward.begin(), onward.end());
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  return done.lexically_normal();
}

std::string path_display(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t len = utf8_sequence_length(raw, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

namespace detail {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace detail

namespace {

// Reads the whole file; returns 0 or the errno of the failure.
int read_whole(const std::filesystem::path& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  out.clear();
  // Files in /proc and pipes report size 0 and must still be read to the end.
  size_t chunk = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 64 * 1024;
  for (;;) {
    size_t old = out.size();
    if (st.st_size > 0 && old == static_cast<size_t>(st.st_size)) {
      // All the size promised is in: the end is usually next, and finding it must not cost a
      // zero-filled chunk for every small file read (task lists read hundreds of them).
      char probe[512];
      ssize_t n = ::read(fd.get(), probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      out.append(probe, static_cast<size_t>(n));
      chunk = 64 * 1024;
      continue;
    }
    out.resize(old + chunk);
    ssize_t n = ::read(fd.get(), out.data() + old, chunk);
    if (n < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return errno;
    }
    out.resize(old + static_cast<size_t>(n));
    if (n == 0) return 0;
    chunk = 64 * 1024;
  }
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  if (int err = read_whole(path, out); err != 0) return io_error("read", path, err);
  return out;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  std::string out;
  int err = read_whole(path, out);
  if (err == ENOENT) return std::optional<std::string>();
  if (err != 0) return io_error("read", path, err);
  return std::optional<std::string>(std::move(out));
}

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status create_dir_all(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return ok_status();
  // Walk up to the deepest existing ancestor, then create downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path cur = path;
  for (;;) {
    struct stat st {};
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return io_error("create directory", cur, ENOTDIR);
      break;
    }
    if (errno != ENOENT) return io_error("create directory", cur, errno);
    missing.push_back(cur);
    std::filesystem::path parent = cur.parent_path();
    if (parent.empty() || parent == cur) break;
    cur = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Created 0700 first so no one else can step in before the final mode is set.
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) {
        struct stat st {};
        if (::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // a racing creator
        return io_error("create directory", *it, EEXIST);
      }
      return io_error("create directory", *it, errno);
    }
    if (::chmod(it->c_str(), mode) != 0) return io_error("set permissions of", *it, errno);
  }
  return ok_status();
}

Result<std::chrono::system_clock::time_point> last_write_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_error("read metadata of", path, errno);
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace tavik::fs
