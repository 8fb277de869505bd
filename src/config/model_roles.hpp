#pragma once
// Which of a provider's model profiles serves a role. A provider names models per role in its
// `modelProfiles` ("small", "explore", "reviewer", ...); a role it does not name is served by the
// roles it falls back to, "general" last, so one "general" profile serves every role.
//
//   auto [model, effort] = config::model_roles::resolve_role_model(provider.model_profiles, "small", provider.model);

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/custom_provider.hpp"

namespace tavik::config::model_roles {

// A provider's model profiles by normalised name (`config::normalize_identifier_token`).
using ModelRoleTable = std::map<std::string, ModelProfile>;

// The profile of `name` or, failing that, of its fallback roles (small -> general; explore ->
// small, general; builder -> general; reviewer -> reasoning, general; librarian -> small,
// general; reasoning -> general; any other name -> general).
const ModelProfile* find_role_entry(const ModelRoleTable& roles, std::string_view name);

// The model stored under exactly the normalised `name`, without the fallback roles.
std::optional<std::string> find_exact_role_entry(const ModelRoleTable& roles, std::string_view name);

// The role's model and effort text; without a profile the trimmed fallback and no effort.
std::pair<std::string, std::optional<std::string>> resolve_role_model(const ModelRoleTable& roles,
                                                                      std::string_view role,
                                                                      std::string_view fallback_model);

}  // namespace tavik::config::model_roles
