#include "permissions/project_rules.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::permissions::project_rules {
namespace {

constexpr std::string_view kTarget = "tavik_engine::policy";

std::optional<std::string_view> env_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

void add_listed(PolicyStore& store, std::string_view list, PermissionBehavior behavior) {
  if (!text::is_valid_utf8(list)) return;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view piece = text::trim(list.substr(start, comma - start));
    if (!piece.empty()) {
      if (behavior == PermissionBehavior::Allow) {
        policy::add_rule_from_text_unflagged(store, piece, RuleSource::Environment);
      } else {
        policy::add_rule_from_text(store, piece, RuleSource::Environment);
      }
    }
    start = comma + 1;
  }
}

// An exclusive flock on a directory, released when it goes out of scope.
class DirectoryLock {
 public:
  static Result<DirectoryLock> lock(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fs::io_error("open", dir, errno);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fs::io_error("lock", dir, err);
    }
    return DirectoryLock(fd);
  }
  DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

std::string shown(const std::filesystem::path& path) { return fs::path_display(path); }

// The document as written, keys in the file's own order; `strict` has already accepted `text`.
json::OrderedValue ordered_document(std::string_view text, const json::Value& strict) {
  json::OrderedValue ordered = json::OrderedValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (ordered.is_discarded()) ordered = json::OrderedValue::parse(json::dump(strict));
  return ordered;
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& project_dir) {
  return project_dir / ".tavik" / "settings.json";
}

void add_env_rules(PolicyStore& store, std::optional<std::string_view> allow, std::optional<std::string_view> deny) {
  if (allow) add_listed(store, *allow, PermissionBehavior::Allow);
  if (deny) add_listed(store, *deny, PermissionBehavior::Deny);
}

std::size_t add_settings_rules(PolicyStore& store, const std::filesystem::path& settings_file) {
  auto text = fs::read_file_if_exists(settings_file);
  if (!text) {
    log::warn(kTarget, "permission rules not loaded: the project settings file cannot be read",
              {{"path", shown(settings_file)}, {"error", text.error().message()}});
    return 0;
  }
  if (!text->has_value()) return 0;
  auto parsed = json::parse(**text);
  if (!parsed) {
    log::warn(kTarget, "permission rules not loaded: the project settings file is not valid JSON",
              {{"path", shown(settings_file)}, {"error", parsed.error().message()}});
    return 0;
  }
  if (!parsed->is_object()) return 0;
  auto permissions = parsed->find("permissions");
  if (permissions == parsed->end() || !permissions->is_object()) return 0;
  std::size_t read = 0;
  for (const auto& [key, behavior] :
       {std::pair{"allow", PermissionBehavior::Allow}, std::pair{"deny", PermissionBehavior::Deny}}) {
    auto list = permissions->find(key);
    if (list == permissions->end() || !list->is_array()) continue;
    for (const json::Value& element : *list) {
      if (!element.is_string()) continue;
      const std::string& rule = element.get_ref<const std::string&>();
      if (behavior == PermissionBehavior::Allow) {
        policy::add_rule_from_text_unflagged(store, rule, RuleSource::ProjectSettings);
      } else {
        policy::add_rule_from_text(store, rule, RuleSource::ProjectSettings);
      }
      ++read;
    }
  }
  return read;
}

SharedPolicyStore load_project_policy(const std::filesystem::path& project_dir, bool project_trusted) {
  auto store = std::make_shared<PolicyStore>();
  add_env_rules(*store, env_text(kAllowRulesVariable), env_text(kDenyRulesVariable));
  if (project_trusted) {
    add_settings_rules(*store, settings_path(project_dir));
  } else {
    log::info(kTarget, "project permission rules ignored: the project is not trusted",
              {{"project", shown(project_dir)}});
  }
  log::info(kTarget, "tavik: loaded stored permission rules",
            {{"rules", std::to_string(policy::rule_count(*store))}, {"project", shown(project_dir)}});
  return store;
}

Status add_allow_rule_to_settings(const std::filesystem::path& project_dir, std::string_view rule_text) {
  const std::filesystem::path path = settings_path(project_dir);
  const std::filesystem::path dir = path.parent_path();
  if (auto made = fs::create_dir_all(dir); !made) return made;
  auto lock = DirectoryLock::lock(dir);
  if (!lock) return std::move(lock).error();

  auto text = fs::read_file_if_exists(path);
  if (!text) return std::move(text).error();
  json::OrderedValue document = json::OrderedValue::object();
  if (text->has_value() && !text::trim(**text).empty()) {
    auto parsed = json::parse(**text);
    if (!parsed) {
      return Error("failed to parse " + shown(path) + ": " + parsed.error().message() +
                   "; fix the JSON in that file (or remove it) and answer again");
    }
    if (!parsed->is_object()) {
      return Error(shown(path) +
                   " does not hold a JSON object; make it an object such as {\"permissions\": "
                   "{\"allow\": []}} and answer again");
    }
    document = ordered_document(**text, *parsed);
  }

  json::OrderedValue& permissions = document["permissions"];
  if (permissions.is_null()) permissions = json::OrderedValue::object();
  if (!permissions.is_object()) {
    return Error("`permissions` in " + shown(path) +
                 " is not an object; make it an object such as {\"allow\": []} and answer again");
  }
  json::OrderedValue& allow = permissions["allow"];
  if (allow.is_null()) allow = json::OrderedValue::array();
  if (!allow.is_array()) {
    return Error("`permissions.allow` in " + shown(path) +
                 " is not a list; make it a list of rule texts and answer again");
  }
  for (const auto& element : allow) {
    if (element.is_string() && element.get_ref<const std::string&>() == rule_text) return ok_status();
  }
  allow.push_back(std::string(rule_text));
  return fs::write_file_atomic(path, json::dump_pretty(document) + "\n", {.replace_links = true});
}

async::Task<SharedPolicyStore> ProjectPolicies::for_project(std::filesystem::path project_dir) {
  std::string key = project_dir.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  {
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(key); it != stores_.end()) co_return it->second;
  }
  SharedPolicyStore loaded = co_await async::blocking([dir = std::filesystem::path(key), trusted = trusted_] {
    return load_project_policy(dir, !trusted || trusted(dir));
  });
  std::lock_guard lock(mutex_);
  // A turn of another session may have loaded the same project meanwhile: one store wins.
  co_return stores_.emplace(std::move(key), std::move(loaded)).first->second;
}

}  // namespace tavik::permissions::project_rules
