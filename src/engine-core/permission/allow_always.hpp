#pragma once
// "Allow always" answers: which rules such an answer stores, how the options read, and storing
// them (in the project's policy store, so the next call is not asked again, and in the project's
// `.tavik/settings.json`, so later processes start with them).
//
// Suggestions for one call (generalize_allow_rule):
//   Read, Edit, Write   "allow_always": Tool(<project dir>/**)
//   Bash, PowerShell    "allow_always": Tool(<the exact command>), after dropping a leading
//                       `cd <project dir> && `; a command holding a ':' is written as
//                       Tool(<first word>:<other words>) (echo a:b -> echo:a:b), as its text
//                       would read as a broader prefix rule; none for an empty command, a bare
//                       shell or launcher (bash, sudo, env ... alone), or a command no rule can
//                       allow by itself (a ':' in a quoted or chained line, or in the first word)
//   Bash, further       "allow_always_generalized": Bash(<program> <subcommand>:*) per segment of
//                       an `&&` chain (git commit -m x -> git commit:*), or Bash(<program>:*) for
//                       a one-segment command without a plain subcommand (ls -la -> ls:*); none
//                       when any segment cannot be generalised, starts with an environment
//                       assignment, or its program is a shell or launcher
//   anything else       none
// For a Bash question the "allow_always" option is relabelled "allow always exact command" and an
// "allow_always_generalized" option ("allow always git commit commands") follows it; without an
// exact rule the option itself becomes the generalised one. A question about a call no rule can be
// stored for is not offered "allow always" at all.
//
// The terminal interface's person answers through `remembering_asker`: before the answer goes
// back to the broker, an allow-always answer stores the chosen suggestion's rules, and
// "allow_always_generalized" is passed on as "allow_always". An allow-always answer to a question
// that did not offer that option stores nothing. An editor over the protocol
// remembers its own answers; its questions do not pass through here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-core/permission/front_end_request.hpp"
#include "permissions/permission.hpp"
#include "permissions/policy_store.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions::allow_always {

inline constexpr std::string_view kExactId = "allow_always";
inline constexpr std::string_view kGeneralizedId = "allow_always_generalized";

struct AllowAlwaysSuggestion {
  std::string id;
  std::vector<PermissionRuleValue> rules;

  friend bool operator==(const AllowAlwaysSuggestion&, const AllowAlwaysSuggestion&) = default;
};

// The exact suggestion first, the generalised one (Bash only) second; empty when the call cannot
// be allowed always.
std::vector<AllowAlwaysSuggestion> generalize_allow_rule(std::string_view tool_name,
                                                         const std::optional<json::Value>& tool_input,
                                                         std::string_view project_dir,
                                                         PathStyle style = kHostPathStyle);

// "allow always npm test + git push commands" for a generalised suggestion, else
// "allow always exact command".
std::string allow_always_option_label(const AllowAlwaysSuggestion& suggestion);

// For a question that offers "allow_always": removes it when the call has no suggestion; for a
// Bash question relabels it and inserts the generalised option after it.
void prepare_allow_always_options(std::string_view tool_name, const std::optional<json::Value>& tool_input,
                                  std::vector<PermissionOption>& options, std::string_view project_dir);

// "allow_always" and "allow_always_generalized" exactly.
bool is_allow_always_option(std::string_view option_id);

// Stores the rules of the suggestion chosen by `option_id` in `store` and appends every one of
// them to the project's settings file (a rule the store refuses too). Blocks on the file system;
// failures are logged ("skipping unsafe or unsupported allow_always rule" when the choice stores
// nothing, "failed to persist allow_always rule to settings" when the file cannot be written).
// Returns the rule texts added to the store.
std::vector<std::string> persist_allow_always_rule(PolicyStore& store, std::string_view tool_name,
                                                   const std::optional<json::Value>& tool_input,
                                                   const std::filesystem::path& project_dir,
                                                   std::string_view option_id);

// An asker that offers and remembers allow-always answers for the project at `project_dir`.
SharedClientPermissionAsker remembering_asker(SharedClientPermissionAsker inner, SharedPolicyStore store,
                                              std::filesystem::path project_dir);

}  // namespace tavik::permissions::allow_always
