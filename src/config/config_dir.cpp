#include "config/config_dir.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kPathsTarget = "tavik::tavik_config::paths";

Error os_error(std::string_view action, const stdfs::path& path, const std::error_code& ec) {
  return fs::io_error(action, path, ec.value());
}

// A fresh sibling of `target` to stage the copy in.
stdfs::path staging_path(const stdfs::path& target) {
  std::random_device rd;
  std::string name =
      target.filename().string() + ".migrating-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  return target.parent_path() / name;
}

// Removes staging directories beside `target` left by migrating processes that have died.
void remove_dead_staging(const stdfs::path& target) {
  const std::string prefix = target.filename().string() + ".migrating-";
  std::error_code ec;
  for (stdfs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;  // still running
    std::error_code ignore;
    stdfs::remove_all(it->path(), ignore);
  }
}

// Copies `legacy` into `target` through a staging directory; the error of the copy or rename.
// Copied in place, a migration cut short (a full disk, a killed process) would leave a half-filled
// directory that every later start takes for the whole one, its missing files lost for good; staged,
// the target appears whole or not at all and the next start copies again.
Status migrate(const stdfs::path& legacy, const stdfs::path& target) {
  remove_dead_staging(target);
  const stdfs::path stage = staging_path(target);
  Status copied = copy_dir_recursive(legacy, stage);
  std::error_code ec;
  if (!copied) {
    stdfs::remove_all(stage, ec);
    return copied;
  }
  stdfs::rename(stage, target, ec);
  if (ec) {
    std::error_code ignore;
    stdfs::remove_all(stage, ignore);
    // Another process finished the same migration first: its copy is as good as ours.
    if (fs::file_exists(target)) return ok_status();
    return os_error("rename", stage, ec);
  }
  return ok_status();
}

// The directory holds keys, tokens and conversations: a group- or world-accessible one (made by
// an older version, or by hand under a loose umask) is closed to everyone but its owner.
void tighten_if_shared(const stdfs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return;
  if (st.st_uid != ::geteuid()) return;  // not ours to change (e.g. a shared directory set up by an admin)
  char old_mode[8];
  std::snprintf(old_mode, sizeof old_mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (::chmod(dir.c_str(), 0700) != 0) {
    log::warn(
        kPathsTarget, "config directory is accessible to other users and could not be restricted; run chmod 700 on it",
        {{"path", fs::path_display(dir)}, {"mode", old_mode}, {"error", fs::io_error("chmod", dir, errno).message()}});
    return;
  }
  log::warn(kPathsTarget, "restricted config directory to its owner (it was accessible to other users)",
            {{"path", fs::path_display(dir)}, {"old_mode", old_mode}, {"new_mode", "0700"}});
}

}  // namespace

std::optional<stdfs::path> home_directory() {
  if (auto home = env::non_empty("HOME")) return stdfs::path(*home);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0]) {
    return stdfs::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<stdfs::path> configured_config_dir() {
  auto configured = env::utf8("TAVIK_CONFIG_DIR");
  if (!configured || configured->empty()) return std::nullopt;
  return stdfs::path(std::move(*configured));
}

stdfs::path resolve_config_dir() {
  if (auto configured = configured_config_dir()) {
    tighten_if_shared(*configured);
    return *configured;
  }
  // With HOME unset or empty the account's home is asked for, not the working directory: a
  // configuration directory relative to wherever tavik starts would scatter settings, credentials
  // and sessions into project folders, where they are read by others or committed.
  const stdfs::path home = home_directory().value_or(stdfs::path("."));
  const stdfs::path target = home / kConfigDirName;
  if (fs::file_exists(target)) {
    tighten_if_shared(target);
    return target;
  }
  const stdfs::path legacy = home / kLegacyConfigDirName;
  if (!fs::file_exists(legacy)) return target;
  const std::string legacy_text = fs::path_display(legacy);
  const std::string target_text = fs::path_display(target);
  if (Status st = migrate(legacy, target); !st) {
    const std::string error = st.error().message();
    log::warn(kPathsTarget, "failed to migrate legacy config dir, falling back to legacy path",
              {{"legacy", legacy_text}, {"target", target_text}, {"error", error}});
    return legacy;
  }
  log::info(kPathsTarget, "migrated legacy config directory", {{"legacy", legacy_text}, {"target", target_text}});
  return target;
}

Status copy_dir_recursive(const stdfs::path& source, const stdfs::path& target) {
  if (auto st = fs::create_dir_all(target, 0700); !st) return st;
  std::error_code ec;
  stdfs::directory_iterator it(source, ec);
  if (ec) return os_error("list", source, ec);
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::directory_entry& entry = *it;
    const stdfs::path to = target / entry.path().filename();
    const stdfs::file_status own = entry.symlink_status(ec);
    if (ec) return os_error("inspect", entry.path(), ec);
    if (stdfs::is_directory(own)) {
      if (auto st = copy_dir_recursive(entry.path(), to); !st) return st;
      continue;
    }
    if (stdfs::is_symlink(own) && !stdfs::exists(entry.status(ec))) {
      // A dangling link has nothing to copy; keep the link itself so nothing is lost.
      const stdfs::path link = stdfs::read_symlink(entry.path(), ec);
      if (ec) return os_error("read link", entry.path(), ec);
      stdfs::remove(to, ec);
      stdfs::create_symlink(link, to, ec);
      if (ec) return os_error("create link", to, ec);
      continue;
    }
    stdfs::copy_file(entry.path(), to, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return os_error("copy", entry.path(), ec);
    // The copy is the user's alone whatever the legacy file allowed (its owner's bits are kept).
    stdfs::permissions(to, stdfs::perms::group_all | stdfs::perms::others_all, stdfs::perm_options::remove, ec);
    if (ec) return os_error("restrict", to, ec);
  }
  if (ec) return os_error("list", source, ec);
  return ok_status();
}

}  // namespace tavik::config
