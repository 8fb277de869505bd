#include "config/model_roles.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace tavik::config::model_roles {

const ModelProfile* find_role_entry(const ModelRoleTable& roles, std::string_view name) {
  const std::string key = normalize_identifier_token(name);
  if (auto it = roles.find(key); it != roles.end()) return &it->second;
  static const std::map<std::string, std::vector<std::string>> fallbacks{
      {"small", {"general"}},          {"explore", {"small", "general"}}, {"builder", {"general"}},
      {"reviewer", {"reasoning", "general"}}, {"librarian", {"small", "general"}}, {"reasoning", {"general"}},
  };
  static const std::vector<std::string> others{"general"};
  auto f = fallbacks.find(key);
  for (const std::string& role : f != fallbacks.end() ? f->second : others) {
    if (auto it = roles.find(role); it != roles.end()) return &it->second;
  }
  return nullptr;
}

std::optional<std::string> find_exact_role_entry(const ModelRoleTable& roles, std::string_view name) {
  if (auto it = roles.find(normalize_identifier_token(name)); it != roles.end()) return it->second.model;
  return std::nullopt;
}

std::pair<std::string, std::optional<std::string>> resolve_role_model(const ModelRoleTable& roles,
                                                                      std::string_view role,
                                                                      std::string_view fallback_model) {
  if (const ModelProfile* profile = find_role_entry(roles, role)) {
    return {profile->model, profile->reasoning_effort};
  }
  return {std::string(text::trim(fallback_model)), std::nullopt};
}

}  // namespace tavik::config::model_roles
