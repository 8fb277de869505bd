#pragma once
// Where stored permission rules come from and where "allow always" answers go.
//
// A project's rules, in the order they enter its store:
//   1. TAVIK_ALLOW_RULES: comma-separated rule texts, each trimmed, empty pieces skipped, added
//      as allow rules (an unsafe broad shell allow is refused by the store);
//   2. TAVIK_DENY_RULES: the same, as deny rules;
//   3. `<project>/.tavik/settings.json`: every string of `permissions.allow` (untrimmed), then of
//      `permissions.deny`. Other elements, other lists and other settings files are not read.
// An unset variable (or one that is not valid UTF-8) adds nothing; a missing settings file adds
// nothing; a settings file that cannot be read or parsed adds nothing and is reported as a warning
// in the log.
//
// Saving an allow rule rewrites the project settings file whole (temporary file and rename) under
// an exclusive lock on its `.tavik` directory, so two processes adding rules at once both keep
// theirs. Everything else in the file stays as it was, keys in their order; the rule text is
// appended to `permissions.allow` unless the list already holds it. A file that is not a JSON
// object, or whose `permissions` or `permissions.allow` has another type, is left untouched and
// the error names the fix.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "permissions/policy_store.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::permissions::project_rules {

inline constexpr std::string_view kAllowRulesVariable = "TAVIK_ALLOW_RULES";
inline constexpr std::string_view kDenyRulesVariable = "TAVIK_DENY_RULES";

// `<project>/.tavik/settings.json`.
std::filesystem::path settings_path(const std::filesystem::path& project_dir);

// Steps 1 and 2 on given values (nullopt: the variable is unset).
void add_env_rules(PolicyStore& store, std::optional<std::string_view> allow, std::optional<std::string_view> deny);

// Step 3. Returns the number of rule texts read from the file.
std::size_t add_settings_rules(PolicyStore& store, const std::filesystem::path& settings_file);

// A new store filled by steps 1 to 3 from the process environment and the project's settings;
// step 3 only for a trusted project (a folder nobody trusted must not allow commands of its
// own). Blocks on the file system.
SharedPolicyStore load_project_policy(const std::filesystem::path& project_dir, bool project_trusted = true);

// Whether a folder's own settings may be honoured.
using TrustCheck = std::function<bool(const std::filesystem::path& project_dir)>;

// Adds `rule_text` to the project's `permissions.allow` (see the header comment). Blocks.
Status add_allow_rule_to_settings(const std::filesystem::path& project_dir, std::string_view rule_text);

// The stores of the projects one process works in, each loaded once, on first use.
class ProjectPolicies {
 public:
  // `trusted` decides whether a project's own settings file is read; none: every project is.
  explicit ProjectPolicies(TrustCheck trusted = {}) : trusted_(std::move(trusted)) {}

  // The store of `project_dir`, loaded on the blocking pool the first time.
  async::Task<SharedPolicyStore> for_project(std::filesystem::path project_dir);

 private:
  TrustCheck trusted_;
  std::mutex mutex_;  // guards the map only; never held across the load
  std::map<std::string, SharedPolicyStore> stores_;
};

using SharedProjectPolicies = std::shared_ptr<ProjectPolicies>;

}  // namespace tavik::permissions::project_rules
