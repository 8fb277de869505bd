#include "permissions/project_rules.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::permissions::project_rules {
namespace {

constexpr std::string_view kTarget = "tavik_engine::policy";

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

// The second time one of `keys` stands in `object`, as a problem naming it and where: the later
// value would win, and the rules a reader of the file sees first would not be in force.
std::optional<std::string> repeated_rule_key(const json::Document& document, const json::Value& object,
                                             std::string_view prefix, std::initializer_list<std::string_view> keys) {
  const json::NodePosition* position = document.positions().find(&object);
  if (!position) return std::nullopt;
  std::vector<std::string_view> seen;
  for (const json::KeyPosition& key : position->keys) {
    if (std::find(keys.begin(), keys.end(), key.key) == keys.end()) continue;
    if (std::find(seen.begin(), seen.end(), key.key) == seen.end()) {
      seen.push_back(key.key);
      continue;
    }
    return "`" + std::string(prefix) + key.key + "` is given twice, again" +
           json::position_suffix(document.text(), key.key_end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> repeated_rule_key(const json::Document& document) {
  const json::Value& root = document.root();
  if (!root.is_object()) return std::nullopt;
  if (auto repeated = repeated_rule_key(document, root, "", {"permissions"})) return repeated;
  auto permissions = root.find("permissions");
  if (permissions == root.end() || !permissions->is_object()) return std::nullopt;
  return repeated_rule_key(document, *permissions, "permissions.", {"allow", "deny", "ask"});
}

namespace {

// The same for a document whose deny list alone is read: a repeated list that is not read hides
// no rule.
std::optional<std::string> repeated_deny_key(const json::Document& document) {
  const json::Value& root = document.root();
  if (!root.is_object()) return std::nullopt;
  if (auto repeated = repeated_rule_key(document, root, "", {"permissions"})) return repeated;
  auto permissions = root.find("permissions");
  if (permissions == root.end() || !permissions->is_object()) return std::nullopt;
  return repeated_rule_key(document, *permissions, "permissions.", {"deny"});
}

}  // namespace

namespace {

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

SourceRead add_settings_text_rules(PolicyStore& store, std::string_view source, std::string_view text,
                                   RuleLists lists) {
  const bool deny_only = lists == RuleLists::DenyOnly;
  SourceRead out;
  auto fault = [&](std::string problem) {
    out.fault = RuleSourceFault{std::string(source), std::move(problem)};
    return out;
  };
  auto parsed = json::parse_document(text);
  if (!parsed) return fault("not valid JSON: " + parsed.error().message());
  const json::Value& root = parsed->root();
  // Where a value stands, for the user to find it: " at line L column C" of its first byte.
  auto at = [&](const json::Value& node) {
    const json::NodePosition* position = parsed->positions().find(&node);
    return position ? json::position_suffix(text, position->begin + 1) : std::string();
  };
  if (!root.is_object()) return fault("does not hold a JSON object" + at(root));
  if (auto repeated = deny_only ? repeated_deny_key(*parsed) : repeated_rule_key(*parsed)) {
    return fault(std::move(*repeated));
  }
  auto permissions = root.find("permissions");
  if (permissions == root.end()) return out;
  if (!permissions->is_object()) return fault("`permissions` is not an object" + at(*permissions));
  // Read whole before anything is added: a file with one bad list supplies no rule at all.
  std::vector<std::pair<PermissionBehavior, const std::string*>> rules;
  for (const auto& [key, behavior] :
       {std::pair{"allow", PermissionBehavior::Allow}, std::pair{"deny", PermissionBehavior::Deny}}) {
    if (deny_only && behavior == PermissionBehavior::Allow) continue;
    auto list = permissions->find(key);
    if (list == permissions->end()) continue;
    if (!list->is_array()) {
      return fault("`permissions." + std::string(key) + "` is not a list of rule texts" + at(*list));
    }
    for (const json::Value& element : *list) {
      if (element.is_string()) {
        rules.emplace_back(behavior, &element.get_ref<const std::string&>());
      } else if (behavior == PermissionBehavior::Deny) {
        // A deny rule that cannot be read is a deny rule not in force; an allow element that is
        // no text only allows nothing.
        return fault("`permissions.deny` holds a value that is not a rule text" + at(element));
      }
    }
  }
  for (const auto& [behavior, rule] : rules) {
    if (behavior == PermissionBehavior::Allow) {
      policy::add_rule_from_text_unflagged(store, *rule, RuleSource::ProjectSettings);
    } else {
      policy::add_rule_from_text(store, *rule, RuleSource::ProjectSettings);
    }
    ++out.rules;
  }
  return out;
}

SourceRead add_settings_rules(PolicyStore& store, const std::filesystem::path& settings_file, RuleLists lists) {
  auto text = fs::read_settings_file(settings_file);
  if (!text) return SourceRead{0, RuleSourceFault{shown(settings_file), "cannot be read: " + text.error().message()}};
  if (!text->has_value()) return {};
  return add_settings_text_rules(store, shown(settings_file), **text, lists);
}

namespace {

RuleSettingsSource file_source(std::filesystem::path path) {
  RuleSettingsSource source;
  source.path = std::move(path);
  return source;
}

}  // namespace

// More than the project's own file is read, and in the folder the session works in rather than the
// one the process started in: a deny rule the user wrote in their own settings, the project's local
// file or --settings would not be in force if that file went unread, so the call it forbids would
// run (unasked, in a mode that asks nobody); and an editor host serving a session in another folder
// would judge that session's calls by the wrong project's rules.
std::vector<RuleSettingsSource> rule_settings_sources(const std::filesystem::path& project_dir,
                                                      const RuleSources& sources) {
  std::vector<RuleSettingsSource> out;
  const std::filesystem::path project = settings_path(project_dir);
  if (sources.project_trusted) {
    RuleSettingsSource own = file_source(project);
    own.lists = RuleLists::AllowAndDeny;
    out.push_back(std::move(own));
  }
  // A project whose .tavik directory is the configuration directory (the home directory) would
  // read the user's file a second time.
  std::error_code ec;
  const bool same = sources.project_trusted && sources.user_settings &&
                    std::filesystem::equivalent(*sources.user_settings, project, ec) && !ec;
  if (sources.user_settings && !same) out.push_back(file_source(*sources.user_settings));
  if (sources.project_trusted) out.push_back(file_source(project_dir / ".tavik" / "settings.local.json"));
  for (std::size_t i = 0; i < sources.cli_settings.size(); ++i) {
    // Blanks around a value are the shell's; an empty value keeps its number but names nothing.
    const std::string value(text::trim(sources.cli_settings[i]));
    if (value.empty()) continue;
    RuleSettingsSource source;
    if (value.starts_with("{")) {
      source.inline_text = value;
      source.label = "--settings[" + std::to_string(i + 1) + "]";
    } else {
      // A file named on the command line must be there: its rules were asked for.
      source.path = (sources.cli_base / value).lexically_normal();
      source.required = true;
    }
    out.push_back(std::move(source));
  }
  return out;
}

namespace {

SourceRead add_source_rules(PolicyStore& store, const RuleSettingsSource& source) {
  if (source.inline_text) return add_settings_text_rules(store, source.label, *source.inline_text, source.lists);
  SourceRead read = add_settings_rules(store, source.path, source.lists);
  if (!read.fault && source.required && !fs::file_exists(source.path)) {
    read.fault = RuleSourceFault{shown(source.path), "cannot be read: the file does not exist"};
  }
  return read;
}

}  // namespace

SharedPolicyStore load_policy(const std::filesystem::path& project_dir, const RuleSources& sources) {
  auto store = std::make_shared<PolicyStore>();
  if (sources.variables) {
    add_env_rules(*store, sources.variables->allow, sources.variables->deny);
  } else {
    add_env_rules(*store, env::get(kAllowRulesVariable), env::get(kDenyRulesVariable));
  }
  // An untrusted project's own rule files are outside input that a cloned repository supplies:
  // read, their allow rules would widen what the model may do unasked before the user trusted
  // the folder.
  if (!sources.project_trusted) {
    log::info(kTarget, "project permission rules ignored: the project is not trusted",
              {{"project", shown(project_dir)}});
  }
  for (const RuleSettingsSource& source : rule_settings_sources(project_dir, sources)) {
    SourceRead read = add_source_rules(*store, source);
    if (!read.fault) continue;
    log::warn(kTarget, "permission rules not loaded: a settings file cannot be read whole; tool calls are asked",
              {{"path", read.fault->source}, {"error", read.fault->problem}});
    store->add_fault(std::move(*read.fault));
  }
  // The engine wiring's own line, whichever front end loads the store.
  log::info("tavik::tui::wiring", "tavik: loaded stored permission rules",
            {{"rules", std::to_string(policy::rule_count(*store))}});
  return store;
}

SharedPolicyStore load_project_policy(const std::filesystem::path& project_dir, bool project_trusted) {
  RuleSources sources;
  sources.project_trusted = project_trusted;
  return load_policy(project_dir, sources);
}

std::string unread_rules_reason(const std::vector<RuleSourceFault>& faults) {
  std::string out;
  for (const auto& fault : faults) {
    if (!out.empty()) out += " and ";
    out += fault.source.starts_with("--settings[") ? "the settings given as " : "the settings file ";
    out += fault.source + " (" + fault.problem + ")";
  }
  return out + (faults.size() == 1 ? " cannot be read whole, so the permission rules it holds are not in force"
                                   : " cannot be read whole, so the permission rules they hold are not in force");
}

std::string unread_rules_notice(const std::vector<RuleSourceFault>& faults) {
  std::string out = "Permission rules are not in force: ";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (i > 0) out += "; ";
    out += faults[i].source + " cannot be read whole (" + faults[i].problem + ")";
  }
  return out + ". Until it is fixed every tool call is asked about, and refused in bypassPermissions and dontAsk, "
               "which ask nobody.";
}

Status add_allow_rule_to_settings(const std::filesystem::path& project_dir, std::string_view rule_text) {
  const std::filesystem::path path = settings_path(project_dir);
  const std::filesystem::path dir = path.parent_path();
  if (auto made = fs::create_dir_all(dir); !made) return made;
  auto lock = DirectoryLock::lock(dir);
  if (!lock) return std::move(lock).error();

  auto text = fs::read_settings_file(path);
  if (!text) return std::move(text).error();
  json::OrderedValue document = json::OrderedValue::object();
  if (text->has_value() && !text::trim(**text).empty()) {
    auto parsed = json::parse(**text);
    if (!parsed) {
      return Error("failed to parse " + shown(path) + ": " + parsed.error().message() +
                   "; fix the JSON in that file (or remove it) and answer again");
    }
    // What a malformed file holds is the user's to mend: replacing it with a fresh object (or a
    // malformed `permissions` or `allow` with fresh ones) would lose what they wrote, and the
    // loader already refuses the file's rules until it is fixed. So the answer names the fix.
    if (!parsed->is_object()) {
      return Error(shown(path) +
                   " does not hold a JSON object; make it an object such as {\"permissions\": "
                   "{\"allow\": []}} and answer again");
    }
    // A rewrite keeps one value of a repeated key: the other's rules would be lost unseen.
    if (auto checked = json::parse_document(**text)) {
      if (auto repeated = repeated_rule_key(*checked)) {
        return Error(shown(path) + ": " + *repeated + "; keep one of them (merging their rules) and answer again");
      }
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
  // Elements that are no rule text stay: dropping them would lose them unseen.
  for (const auto& element : allow) {
    if (element.is_string() && element.get_ref<const std::string&>() == rule_text) return ok_status();
  }
  allow.push_back(std::string(rule_text));
  return fs::write_file_atomic(path, json::dump_pretty(document) + "\n", {.replace_links = true, .owner_write_only = true});
}

ProjectPolicies::Entry ProjectPolicies::load(const std::filesystem::path& dir, const PolicySources& sources) {
  const std::filesystem::path home = sources.rules_folder ? sources.rules_folder(dir) : dir;
  RuleSources rules;
  rules.user_settings = sources.user_settings;
  rules.project_trusted = !sources.trusted || sources.trusted(home);
  rules.cli_settings = sources.cli_settings;
  rules.cli_base = sources.cli_base;
  rules.variables = sources.variables;
  Entry entry;
  // Looked at before they are read, so a change during the read shows at the next look.
  for (const RuleSettingsSource& source : rule_settings_sources(home, rules)) {
    if (source.inline_text) continue;
    entry.files.push_back(source.path);
    entry.checks.emplace_back().look(source.path);
  }
  entry.store = load_policy(home, rules);
  return entry;
}

// Only a faulted store is read again: its rules are not the ones the user wrote and every call is
// asked about or refused, so without a second look a file the user mended would keep an editor
// host refusing calls until it was restarted. A store read whole is never replaced.
bool ProjectPolicies::may_have_changed(Entry& entry) {
  bool changed = false;
  for (std::size_t i = 0; i < entry.files.size(); ++i) changed = entry.checks[i].look(entry.files[i]) || changed;
  return changed;
}

async::Task<SharedPolicyStore> ProjectPolicies::for_project(std::filesystem::path project_dir) {
  std::string key = project_dir.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  bool reload = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(key); it != stores_.end()) {
      if (it->second.store->faults().empty() || !may_have_changed(it->second)) co_return it->second.store;
      reload = true;
    }
  }
  Entry loaded = co_await async::blocking(
      [dir = std::filesystem::path(key), sources = sources_] { return load(dir, sources); });
  std::lock_guard lock(mutex_);
  auto [it, inserted] = stores_.try_emplace(std::move(key), std::move(loaded));
  // A turn of another session may have loaded the same project meanwhile: one store wins, unless
  // the one there is the faulted store this load replaces.
  if (!inserted && reload && !it->second.store->faults().empty()) it->second = std::move(loaded);
  co_return it->second.store;
}

}  // namespace tavik::permissions::project_rules
