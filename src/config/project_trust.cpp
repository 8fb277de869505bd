#include "config/project_trust.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/git_toplevel.hpp"
#include "platform/fs/change_check.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

constexpr std::string_view kLogTarget = "tavik::tavik_config";

// A path split into its root ("/" when absolute) and names, resolved lexically: empty names and
// "." do not count, and ".." takes away the name before it (above the root it stays the root), so
// "/x/proj/../home" is "/x/home" for every comparison and key.
struct Components {
  bool absolute = false;
  std::vector<std::string> names;

  std::string text() const {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += '/';
      out += names[i];
    }
    return out;
  }
};

Components components(std::string_view path) {
  Components c;
  c.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::string_view name = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (name == "..") {
      if (!c.names.empty() && c.names.back() != "..") {
        c.names.pop_back();
      } else if (!c.absolute) {
        c.names.emplace_back(name);
      }
    } else if (!name.empty() && name != ".") {
      c.names.emplace_back(name);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return c;
}

bool is_cased_letter(char32_t c) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

// The top directory of the repository holding `dir`, as git prints it; nullopt when git cannot
// be run there, fails, or prints nothing.
std::optional<std::string> git_toplevel(const std::filesystem::path& dir) {
  auto bytes = git_toplevel_output(dir);
  if (!bytes) return std::nullopt;
  std::string root(text::trim(text::to_valid_utf8(*bytes)));
  if (root.empty()) return std::nullopt;
  return root;
}

// The keys of the projects whose entry holds an accepted trust dialog; null when config.json is
// missing, cannot be read or holds no `projects` object (nothing is trusted then).
using AcceptedProjects = std::shared_ptr<const std::set<std::string, std::less<>>>;

AcceptedProjects read_accepted_projects(const std::filesystem::path& config_file) {
  // Only `projects` matters here: the document is parsed as plain JSON, without the positions
  // and the typed provider entries a rewrite needs (a thousand projects cost milliseconds more).
  auto text = fs::read_settings_file(config_file);
  if (!text || !text->has_value()) return nullptr;
  auto doc = json::parse(**text);
  if (!doc || !doc->is_object()) return nullptr;
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_object()) return nullptr;
  std::set<std::string, std::less<>> accepted;
  for (const auto& [key, entry] : projects->items()) {
    if (!entry.is_object()) continue;
    auto flag = entry.find("hasTrustDialogAccepted");
    if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) accepted.insert(key);
  }
  return std::make_shared<const std::set<std::string, std::less<>>>(std::move(accepted));
}

// Trust is asked at every hook event and by every session: config.json is parsed once per change
// of the file, and a file that cannot be looked at is read (and refused) every time.
AcceptedProjects accepted_projects(const std::filesystem::path& config_file) {
  static fs::FileMemo<AcceptedProjects> memo;
  return memo.get(config_file, read_accepted_projects);
}

}  // namespace

std::string normalize_project_key(const std::filesystem::path& path) { return fs::path_display(path); }

std::string normalize_windows_project_key(std::string_view path_text) {
  const std::string text_in = text::to_valid_utf8(path_text);
  std::vector<char32_t> scalars;
  for (std::size_t i = 0; i < text_in.size();) {
    const auto d = text::decode_at(text_in, i);
    scalars.push_back(d.scalar == U'\\' ? U'/' : d.scalar);
    i += d.length;
  }
  std::string out;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if (c == U'\u0130') {  // capital I with dot above: "i" and a combining dot
      text::append_utf8(out, U'i');
      text::append_utf8(out, U'\u0307');
    } else if (c == U'\u03A3') {
      const bool after_letter = i > 0 && is_cased_letter(scalars[i - 1]);
      const bool before_letter = i + 1 < scalars.size() && is_cased_letter(scalars[i + 1]);
      text::append_utf8(out, after_letter && !before_letter ? U'\u03C2' : U'\u03C3');
    } else {
      text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

namespace {

bool is_prefix(const Components& above, const Components& below) {
  if (above.absolute != below.absolute || above.names.size() > below.names.size()) return false;
  return std::equal(above.names.begin(), above.names.end(), below.names.begin());
}

// The path with its links followed, as far as it exists; nullopt when that cannot be found.
std::optional<Components> resolved(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec || real.empty()) return std::nullopt;
  return components(normalize_project_key(real));
}

// The folder `dir` leads to, as the system would reach it: the part that exists with its links
// followed, what lies beyond resolved lexically (a ".." there may step back into a part that
// exists, so that is resolved again). nullopt when that cannot be found out, a link on the way
// that leads nowhere included: its target could be made later, anywhere.
std::optional<Components> folder_reached(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(dir, ec);
  if (ec) return std::nullopt;
  for (int round = 0; round < 40; ++round) {
    std::filesystem::path existing = at;
    std::filesystem::path rest;
    for (;;) {
      struct stat st {};
      if (::lstat(existing.c_str(), &st) == 0) break;
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      const std::filesystem::path parent = existing.parent_path();
      if (parent == existing) return std::nullopt;
      rest = rest.empty() ? existing.filename() : existing.filename() / rest;
      existing = parent;
    }
    const std::filesystem::path real = std::filesystem::canonical(existing, ec);
    if (ec) return std::nullopt;
    if (rest.empty()) return components(normalize_project_key(real));
    const std::filesystem::path next = (real / rest).lexically_normal();
    if (next == at) return components(normalize_project_key(next));
    at = next;
  }
  return std::nullopt;
}

}  // namespace

bool is_home_or_above(const std::filesystem::path& path) {
  const auto home = home_directory();
  if (!home) return false;
  // Written forms and the places they lead to both count: a home reached through a link, or a
  // folder that is a link to home or above, is home or above however it is spelt.
  std::vector<Components> homes{components(normalize_project_key(*home))};
  std::vector<Components> paths{components(normalize_project_key(path))};
  if (is_prefix(paths.front(), homes.front())) return true;
  if (auto real = resolved(*home)) homes.push_back(std::move(*real));
  if (auto real = resolved(path)) paths.push_back(std::move(*real));
  for (const auto& p : paths) {
    for (const auto& h : homes) {
      if (is_prefix(p, h)) return true;
    }
  }
  return false;
}

bool is_project_trusted(const std::filesystem::path& dir) { return is_project_trusted(dir, resolve_config_dir()); }

bool is_project_trusted(const std::filesystem::path& dir, const std::filesystem::path& config_dir) {
  const AcceptedProjects accepted = accepted_projects(config_file_path(config_dir));
  if (!accepted) return false;
  // Trust belongs to the folder, not to the way it is spelt: a peer may name a link inside a
  // trusted folder that leads to one nobody trusted (whose hooks and allow rules would then run),
  // or a link that leads into a trusted one. The folder the path leads to is what is compared;
  // where that cannot be found out, nothing is trusted.
  std::optional<Components> real = folder_reached(dir);
  if (!real) return false;
  Components candidate = std::move(*real);
  for (;;) {
    std::string key = candidate.text();
    if (accepted->contains(key)) return !is_home_or_above(std::filesystem::path(std::move(key)));
    if (candidate.names.empty()) return false;
    candidate.names.pop_back();
  }
}

void persist_trust_acceptance(const std::filesystem::path& dir) {
  const std::filesystem::path root = git_toplevel(dir).value_or(dir.string());
  const std::string root_text = fs::path_display(root);
  if (is_home_or_above(root)) {
    log::debug(kLogTarget, "skipping trust persistence for home-or-above directory", {{"path", root_text}});
    return;
  }
  const std::filesystem::path config_dir = resolve_config_dir();
  auto doc = read_config_document(config_dir);
  if (!doc) {
    const std::string error = doc.error().message();
    log::warn(kLogTarget, "failed to read config for trust save", {{"error", error}});
    return;
  }
  json::Value& rest = doc->rest;
  if (!rest.contains("projects")) rest["projects"] = json::Value::object();
  json::Value& projects = rest["projects"];
  if (projects.is_object()) {
    const std::string key = components(normalize_project_key(root)).text();
    if (!projects.contains(key)) projects[key] = json::Value::object();
    json::Value& entry = projects[key];
    if (entry.is_object()) entry["hasTrustDialogAccepted"] = true;
  }
  if (Status st = write_config_file(config_dir, *doc); !st) {
    const std::string error = st.error().message();
    log::warn(kLogTarget, "failed to write trust to config", {{"error", error}});
  }
}

}  // namespace tavik::config
