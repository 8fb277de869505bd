#pragma once
// Where stored permission rules come from and where "allow always" answers go.
//
// A project's rules, in the order they enter its store:
//   1. TAVIK_ALLOW_RULES: comma-separated rule texts, each trimmed, empty pieces skipped, added
//      as allow rules (an unsafe broad shell allow is refused by the store);
//   2. TAVIK_DENY_RULES: the same, as deny rules;
//   3. the project's `.tavik/settings.json` (only in a trusted project): `permissions.allow`
//      (every string, untrimmed), then `permissions.deny`. Other lists are not read.
//   4. the deny lists of the other settings documents: the user's `<config dir>/settings.json`,
//      the project's `.tavik/settings.local.json` (only in a trusted project), then each
//      `--settings` value (inline JSON when it starts with "{", else a file relative to the
//      launch directory).
// Only the project's own settings file (and the "allow always" answers saved into it) lets a call
// run unasked; an allow list in any other settings document is not read. Their deny lists are read
// all the same: each is a file the user wrote to set tavik up for this work, and a deny rule
// written there that was silently not in force would let run what the user forbade, so what
// protects is read wherever the user put it (fail closed). A folder nobody trusted supplies no rule
// of its own.
// An unset variable (or one that is not valid UTF-8) adds nothing; a missing settings file adds
// nothing (a missing `--settings` file is a fault: it was asked for).
//
// Fail closed: a settings document that cannot be read whole (unreadable, not JSON, not an
// object, `permissions` or one of its lists of another type, a deny element that is no text)
// supplies no rule and is recorded in the store as a fault. While a store holds a fault the
// rules it holds are not the ones the user wrote: no tool call runs unasked on them
// (rules_broker.hpp), and the front ends tell the user which file is broken and where. The
// same file's damage is logged as a warning. A byte-order mark is read as the text's start.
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
#include <vector>

#include "permissions/policy_store.hpp"
#include "permissions/rule_variables.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/fs/change_check.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions::project_rules {

// `<project>/.tavik/settings.json`.
std::filesystem::path settings_path(const std::filesystem::path& project_dir);

// Steps 1 and 2 on given values (nullopt: the variable is unset).
void add_env_rules(PolicyStore& store, std::optional<std::string_view> allow, std::optional<std::string_view> deny);

// What one settings document gave: the number of rule texts added, or why it gave none.
struct SourceRead {
  std::size_t rules = 0;
  std::optional<RuleSourceFault> fault;
};

// Where a key that carries rules (`permissions`, its `allow`, `deny` and `ask`) stands a second
// time in `document`: "`permissions.deny` is given twice, again at line L column C". Only one of
// the two would be read, so the rules a reader of the file sees first might not be in force.
std::optional<std::string> repeated_rule_key(const json::Document& document);

// What a settings document is read for: both lists (the project's own file) or its deny list only.
enum class RuleLists { AllowAndDeny, DenyOnly };

// Step 3 (or 4, with `DenyOnly`) for one document's text, labelled `source` in its fault. Adds
// nothing on a fault. A list that is not read is not looked at, so it is no fault either.
SourceRead add_settings_text_rules(PolicyStore& store, std::string_view source, std::string_view text,
                                   RuleLists lists = RuleLists::AllowAndDeny);
// The same for a file; a missing file adds nothing and is no fault.
SourceRead add_settings_rules(PolicyStore& store, const std::filesystem::path& settings_file,
                              RuleLists lists = RuleLists::AllowAndDeny);

// The settings documents beyond the project's own two.
struct RuleSources {
  std::optional<std::filesystem::path> user_settings;  // <config dir>/settings.json
  bool project_trusted = true;  // a folder nobody trusted must not allow commands of its own
  std::vector<std::string> cli_settings;  // the `--settings` values as given
  std::filesystem::path cli_base;         // where a relative `--settings` path starts
  std::optional<RuleVariables> variables;  // steps 1 and 2; none: the process's environment
};

// One settings document of steps 3 and 4, in store order.
struct RuleSettingsSource {
  std::filesystem::path path;              // a file (empty for inline text)
  std::optional<std::string> inline_text;  // a `--settings` value that is the text itself
  std::string label;                       // "--settings[N]" for inline text
  bool required = false;                   // a missing file is a fault
  RuleLists lists = RuleLists::DenyOnly;   // only the project's own file allows
};
std::vector<RuleSettingsSource> rule_settings_sources(const std::filesystem::path& project_dir,
                                                      const RuleSources& sources);

// A new store filled by steps 1 to 4, with the faults of steps 3 and 4. Blocks on the file system.
SharedPolicyStore load_policy(const std::filesystem::path& project_dir, const RuleSources& sources);
// The same with the project's own two files only.
SharedPolicyStore load_project_policy(const std::filesystem::path& project_dir, bool project_trusted = true);

// Why a call is asked about or refused while `faults` stand: "the settings file <path> (<problem>)
// cannot be read whole, so the permission rules it holds are not in force".
std::string unread_rules_reason(const std::vector<RuleSourceFault>& faults);
// What a front end tells its user at once: the files, what is wrong with each, and what follows.
std::string unread_rules_notice(const std::vector<RuleSourceFault>& faults);

// Whether a folder's own settings may be honoured.
using TrustCheck = std::function<bool(const std::filesystem::path& project_dir)>;

// Adds `rule_text` to the project's `permissions.allow` (see the header comment). Blocks.
Status add_allow_rule_to_settings(const std::filesystem::path& project_dir, std::string_view rule_text);

// The folder whose rule files (and trust) judge work done in `dir`: a background job's worktree
// is judged as the folder it was started in, whose untracked and local rule files the worktree
// does not have.
using RulesFolder = std::function<std::filesystem::path(const std::filesystem::path& dir)>;

// What a process's stores are loaded from besides each project's own files.
struct PolicySources {
  TrustCheck trusted;  // whether a project's own settings files are read; none: every project's are
  std::optional<std::filesystem::path> user_settings;
  std::vector<std::string> cli_settings;
  std::filesystem::path cli_base;
  std::optional<RuleVariables> variables;  // none: the process's environment
  RulesFolder rules_folder;                // none: every folder is judged by its own files
};

// The stores of the projects one process works in, each loaded once, on first use. A store with
// a fault is loaded again once one of its files has changed on disk, so a file the user mends
// counts from the next call on; a store read whole stays as it was loaded.
//
// A session's calls are judged by the rules of its own working directory, not by those of the
// folder the process was started in: an editor host serving sessions in several projects would
// otherwise let one project's allow rules run another project's calls unasked, and leave that
// project's deny rules unenforced.
class ProjectPolicies {
 public:
  explicit ProjectPolicies(TrustCheck trusted = {}) { sources_.trusted = std::move(trusted); }
  explicit ProjectPolicies(PolicySources sources) : sources_(std::move(sources)) {}

  // The store of `project_dir`, loaded on the blocking pool the first time.
  async::Task<SharedPolicyStore> for_project(std::filesystem::path project_dir);

 private:
  struct Entry {
    SharedPolicyStore store;
    std::vector<std::filesystem::path> files;  // the files it was read from
    std::vector<fs::ChangeCheck> checks;       // one per file, looked at before it was read
  };
  static Entry load(const std::filesystem::path& dir, const PolicySources& sources);
  // Whether a faulted entry's files may have changed since it was read. Under the mutex.
  static bool may_have_changed(Entry& entry);

  PolicySources sources_;
  std::mutex mutex_;  // guards the map only; never held across the load
  std::map<std::string, Entry> stores_;
};

using SharedProjectPolicies = std::shared_ptr<ProjectPolicies>;

}  // namespace tavik::permissions::project_rules
