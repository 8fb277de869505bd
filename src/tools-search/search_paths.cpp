#include "tools-search/search_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/text/text.hpp"
#include "tools-core/file_common.hpp"

namespace tavik::tools_search {

tool::ToolResult<std::string> call_working_dir(std::string_view tool, const tool::ToolContext& context) {
  if (context.cwd) return context.cwd->string();
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return tool::ToolError::execution_failed(std::string(tool), ec.message());
  return cwd.string();
}

std::string search_root(const std::optional<std::string>& path, const std::string& cwd) {
  if (!path) return cwd;
  if (!path->empty() && path->front() == '/') return *path;
  return (std::filesystem::path(cwd) / *path).string();
}

walk::WalkOptions search_walk_options(std::optional<std::uint64_t> max_file_size) {
  walk::WalkOptions options;
  options.hidden = true;
  options.max_file_size = max_file_size;
  options.git_environment = walk::GitEnvironment::from_process();
  return options;
}

namespace {

// The components of a path; empty ones (doubled or trailing slashes) and "." do not count, as
// the platform's component split has it.
template <class F>
void each_component(std::string_view path, F&& f) {
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    f(std::string_view("/"), std::size_t{1});
    i = 1;
  }
  while (i < path.size()) {
    const auto slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    const std::size_t next = slash == std::string_view::npos ? path.size() : slash + 1;
    if (!part.empty() && !(part == "." && i != 0)) f(part, next);
    i = next;
  }
}

// The rest of `path` after the components of `prefix`, or nothing when it does not start so.
std::optional<std::string_view> strip_components(std::string_view path, std::string_view prefix) {
  std::vector<std::string_view> want;
  each_component(prefix, [&](std::string_view c, std::size_t) { want.push_back(c); });
  std::size_t k = 0;
  std::size_t rest_at = 0;
  bool ok = true;
  each_component(path, [&](std::string_view c, std::size_t next) {
    if (!ok || k == want.size()) return;
    if (c != want[k]) {
      ok = false;
      return;
    }
    ++k;
    rest_at = next;
  });
  if (!ok || k != want.size()) return std::nullopt;
  std::string_view rest = path.substr(rest_at);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest;
}

}  // namespace

bool has_path_prefix(std::string_view path, std::string_view prefix) {
  return strip_components(path, prefix).has_value();
}

std::string search_display_path(std::string_view found, std::string_view cwd, std::string_view root) {
  std::string_view shown = found;
  if (auto rest = strip_components(found, cwd)) {
    shown = *rest;
  } else if (auto below_root = strip_components(found, root)) {
    shown = *below_root;
  }
  // The model reads or edits the file by this path, and a backslash is a byte of a file's name
  // here: turning it into "/" would name a file that does not exist, or another one.
  return text::to_valid_utf8(shown);
}

bool path_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // The separator ends a component, so it sorts before every byte.
    const unsigned x = a[i] == '/' ? 0u : static_cast<unsigned char>(a[i]) + 1u;
    const unsigned y = b[i] == '/' ? 0u : static_cast<unsigned char>(b[i]) + 1u;
    return x < y;
  }
  return a.size() < b.size();
}

RootState inspect_root(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    const int err = errno;
    // Only an absent path is "does not exist"; a path through a file (ENOTDIR) is a failure of
    // its own, told with the system's words.
    if (err == ENOENT) return {RootKind::Missing, std::nullopt};
    return {RootKind::Other, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
  }
  if (S_ISDIR(st.st_mode)) return {RootKind::Directory, std::nullopt};
  if (S_ISREG(st.st_mode)) return {RootKind::File, std::nullopt};
  return {RootKind::Other, std::nullopt};
}

tool::ToolResult<tool::ValidationResult> validate_search_path(std::string_view tool,
                                                              const std::optional<std::string>& path,
                                                              const tool::ToolContext& context,
                                                              const RootCheck& check_root) {
  if (!path) return tool::ValidationResult::valid();
  if (auto denied = tools_core::check_file_access_scope(tool, context, *path, "path")) {
    return tool::ValidationResult::from_error(*denied);
  }
  auto cwd = call_working_dir(tool, context);
  if (!cwd.ok()) return std::move(cwd).error();
  if (auto failed = check_root(search_root(path, cwd.value()))) return std::move(*failed);
  return tool::ValidationResult::valid();
}

}  // namespace tavik::tools_search
