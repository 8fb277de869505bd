#pragma once
// Which model, and with which reasoning effort, a sub-agent runs. The user routes agent types,
// agent categories and model names to models in agents.json (and the top-level keys of
// config.json); a provider's `modelProfiles` name models per role ("small", "explore", ...).
// The router reads both and answers for one request; it never changes them.
//
// Rules a caller relies on:
// - A request naming another provider than the one the session's client serves is refused with
//   a sentence saying so (the worker is not silently sent to the session's provider instead).
// - An unknown profile name is refused with the profile names the provider has.
// - "inherit" (any letter case) means the session's own model.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "api/request.hpp"
#include "config/agent_aliases.hpp"
#include "config/custom_provider.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "config/model_roles.hpp"

namespace tavik::coordinator::routing {

using ReasoningEffort = api::ReasoningEffort;

using ModelRoleTable = config::model_roles::ModelRoleTable;

// Routes by agent type, by category and by requested model name (trimmed, lower-cased keys).
using SubAgentRoutes = config::AgentAliasTables;
using SubAgentRoute = config::AgentModelProfile;

// "low", "medium", "high", "xhigh" (trimmed, any ASCII case); anything else is none.
std::optional<ReasoningEffort> parse_reasoning_effort(std::string_view text);

// The first of the metadata keys "reasoning_effort", "reasoningEffort", "effort", "variant" whose
// text names an effort; a key whose text names none is skipped.
std::optional<ReasoningEffort> resolve_task_reasoning_effort(const json::Value& metadata);

// Whether `requested` names the provider the router (or its client) serves; "openai" also names
// the OpenAI-compatible and Responses clients.
bool provider_matches(std::string_view router_name, std::string_view client_name, std::string_view requested);

// A model written "provider/model" supplies the provider when none was given or the same one was;
// with another provider given, the slash belongs to the model name.
std::pair<std::optional<std::string>, std::optional<std::string>> split_provider_model(
    const std::optional<std::string>& provider, const std::optional<std::string>& model);

// The model with a leading "<prefix>/" removed when the prefix names `provider_name` or
// `kind_label` (or is "openai" for an OpenAI-kind provider); else the trimmed text.
std::string strip_model_provider_prefix(std::string_view model, std::string_view provider_name,
                                        std::string_view kind_label);

// The role lookup, as the rest of the program finds a role's model.
using config::model_roles::find_role_entry;
using config::model_roles::resolve_role_model;

// Accepts no profile, a blank one, any profile when the provider has none, a known profile and
// a role name with a fallback profile; else "unknown modelProfile `X` for provider `P`
// (available: [a, b])".
Status check_model_profile(const std::optional<std::string>& profile, const ModelRoleTable& roles,
                           std::string_view provider_name);

// The route for a request: by agent type, else by category, else by the (trimmed) model name.
std::optional<SubAgentRoute> find_route(const SubAgentRoutes& routes, const std::optional<std::string>& agent_type,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& model);

struct ModelRouteRequest {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> agent_type;
  std::optional<std::string> category;
  std::optional<ReasoningEffort> reasoning_effort;
  // A profile the agent's built-in type suggests: taken in place of an absent `model_profile`,
  // but only where the serving provider has it (or a fallback role for it).
  std::optional<std::string> model_profile_hint = std::nullopt;
};

struct ModelChoice {
  std::string model;
  std::optional<ReasoningEffort> reasoning_effort;
};

// What a request asks for before anyone knows which provider serves it: the route its agent
// type, category or model name finds, and the provider and model it selects (a model written
// "provider/model" may supply the provider).
struct RouteSelection {
  std::optional<SubAgentRoute> found;
  std::optional<std::string> provider;
  std::optional<std::string> model;
};
RouteSelection select_route(const SubAgentRoutes& routes, const ModelRouteRequest& request);

// The provider a router settled on for a request, as the model rules need it.
struct ServingProvider {
  std::string_view provider_name;
  std::string_view client_name;
  std::string_view default_model;
  const ModelRoleTable& roles;
};

// The model and effort once the serving provider is known (its provider check already passed):
// the profile is checked against the provider's role table, then `resolve_worker_model` chooses
// (agent type and category as its keys, the provider's model as the fallback); without an
// effort of the route or the profile, the request's.
Result<ModelChoice> choose_served_model(const RouteSelection& selection, const ModelRouteRequest& request,
                                        const ServingProvider& serving, const SubAgentRoutes& routes);

// The router of a session whose client serves one provider.
struct DefaultModelRouter {
  std::string provider_name;
  std::string client_name;
  std::string default_model;
  SubAgentRoutes routes;
  ModelRoleTable roles;

  // The model and effort for a request, or why it cannot be served.
  Result<ModelChoice> route(const ModelRouteRequest& request) const;
};

// The model and effort a worker or teammate runs with, the one place they are decided. The
// catalogue's entry is found by `first_key` (in its agent-type table), else `second_key` (its
// category table), else the model text (its model-name table). An entry naming a model gives it
// ("inherit": the fallback; a prefix naming this provider removed) with the entry's effort; one
// naming a role tier gives the role table's model, with the entry's effort or else the role's.
// Otherwise: the model text ("inherit" or a family word of agent files: the fallback), else the
// role tier through the role table (with its effort), else the fallback; an entry's effort, when
// it has one, replaces the effort found.
ModelChoice resolve_worker_model(const std::optional<std::string>& model, const std::optional<std::string>& role,
                                 const std::optional<std::string>& first_key,
                                 const std::optional<std::string>& second_key, std::string_view fallback_model,
                                 std::string_view provider_name, std::string_view kind_label,
                                 const SubAgentRoutes& catalogue, const ModelRoleTable& roles);

}  // namespace tavik::coordinator::routing
