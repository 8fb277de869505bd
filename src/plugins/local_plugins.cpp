/*
 * Turns the directories given on the command line into plugin records and warnings, in a single
 * pass. Each path is made absolute, then checked to exist, to be a directory and to be listable,
 * and finally compared by canonical path with the ones accepted before it. A failed check adds a
 * warning and moves on to the next path. Only the root and its kind folders are probed here; the
 * files inside them are not opened.
 */
#include "plugins/local_plugins.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "platform/fs/files.hpp"

namespace tavik::plugins {
namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::string_view, 3> kFolders = {"agents", "skills", "commands"};

std::string shown(const stdfs::path& p) { return fs::path_display(p); }

// Whether the directory can be listed; the error of the attempt otherwise.
std::error_code list_error(const stdfs::path& dir) {
  std::error_code ec;
  // Opening the iterator is itself the attempt to list, so it catches a directory that can be
  // examined but not read.
  stdfs::directory_iterator it(dir, ec);
  return ec;
}

// The same directory reached through another spelling (a symbolic link, "a/../a") loads once.
stdfs::path identity(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::path canonical = stdfs::canonical(dir, ec);
  // A path that cannot be resolved serves as its own identity, so the failure does not stop the
  // directory from loading.
  return ec ? dir : canonical;
}

}  // namespace

stdfs::path absolute_plugin_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::path out = stdfs::absolute(dir, ec);
  // If the path cannot be made absolute, it is kept as given and still normalised.
  if (ec) out = dir;
  return fs::normal_directory(out);
}

stdfs::path plugin_folder(const LocalPlugin& plugin, std::string_view kind) { return plugin.root / std::string(kind); }

LocalPlugins resolve_local_plugins(const std::vector<std::string>& dirs) {
  LocalPlugins out;
  std::vector<stdfs::path> seen;
  for (const std::string& given : dirs) {
    // An empty path would stand for the current directory: loaded by accident, not by choice.
    if (given.find_first_not_of(" \t\r\n") == std::string::npos) {
      out.warnings.push_back(
          "--plugin-dir was given an empty path, so nothing was loaded for it; name the plugin's directory or leave "
          "out the option");
      continue;
    }
    const stdfs::path root = absolute_plugin_dir(given);
    std::error_code ec;
    const stdfs::file_status status = stdfs::status(root, ec);
    // Tested before ec, because a missing path can come back with an error code as well and would
    // then get the "cannot read" message instead.
    if (status.type() == stdfs::file_type::not_found) {
      out.warnings.push_back("plugin directory " + shown(root) +
                             " does not exist, so nothing was loaded from it; check the path given to --plugin-dir");
      continue;
    }
    if (ec) {
      out.warnings.push_back("cannot read plugin directory " + shown(root) + ": " + fs::os_error_text(ec.value()) +
                             "; make it readable or leave out --plugin-dir " + shown(root));
      continue;
    }
    if (!stdfs::is_directory(status)) {
      out.warnings.push_back("plugin directory " + shown(root) +
                             " is not a directory, so nothing was loaded from it; give --plugin-dir the plugin's "
                             "folder (the one holding agents/, skills/ or commands/)");
      continue;
    }
    if (const std::error_code denied = list_error(root)) {
      out.warnings.push_back("cannot read plugin directory " + shown(root) + ": " + fs::os_error_text(denied.value()) +
                             "; make it readable (chmod u+rx) or leave out --plugin-dir " + shown(root));
      continue;
    }
    const stdfs::path id = identity(root);
    // A repeat is dropped without a warning, and the first spelling keeps its place and root.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);

    LocalPlugin plugin{shown(root.filename()), root};
    // The root directory "/" has no filename, so its whole path becomes the name.
    if (plugin.name.empty()) plugin.name = shown(root);
    bool any = false;
    for (std::string_view kind : kFolders) {
      const stdfs::path folder = plugin_folder(plugin, kind);
      std::error_code kind_ec;
      if (!stdfs::is_directory(folder, kind_ec)) continue;
      // Set before the listing check, so an unreadable folder gets its own warning and not also
      // the one about holding no folder.
      any = true;
      if (const std::error_code denied = list_error(folder)) {
        out.warnings.push_back("cannot read " + shown(folder) + " of plugin " + plugin.name + ": " +
                               fs::os_error_text(denied.value()) + "; make it readable (chmod u+rx)");
      }
    }
    if (!any) {
      out.warnings.push_back("plugin directory " + shown(root) +
                             " holds no agents/, skills/ or commands/ folder, so nothing was loaded from it; give "
                             "--plugin-dir the plugin's own folder");
    }
    out.plugins.push_back(std::move(plugin));
  }
  return out;
}

}  // namespace tavik::plugins
