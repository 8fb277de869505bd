/*
 * Turns a sub-agent request into one model name and an optional reasoning effort, or an error
 * text. DefaultModelRouter::route drives the path: select_route finds a configured route and the
 * provider and model it implies, provider_matches refuses a provider other than the session's, and
 * choose_served_model checks the profile before resolve_worker_model makes the final choice. That
 * last step looks the route up again from the request's keys, so it must get the same model text
 * as the first lookup when a route was found. The tables are only read, and no state is kept
 * between calls.
 */
#include "coordinator/model_routing.hpp"

#include <array>
#include <tuple>

#include "platform/text/text.hpp"

namespace tavik::coordinator::routing {
namespace {

// Folds blank text into absence: "  " gives none and " m " gives "m", so callers test one
// condition and never see outer spaces.
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out(text::trim(*value));
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_inherit(std::string_view model) { return text::ascii_iequals(text::trim(model), "inherit"); }

// The family words of agent files (the agents dialog offers them as model choices) name no model a
// provider knows: sent as they are, every worker of such an agent would fail at the provider.
// Without a route for them they mean the session's own model.
bool is_family_word(std::string_view model) {
  const std::string word = text::ascii_lower(text::trim(model));
  return word == "zodiro" || word == "zevo" || word == "vevaz";
}

std::string table_key(std::string_view name) { return text::ascii_lower(text::trim(name)); }

std::optional<SubAgentRoute> find_in(const std::map<std::string, SubAgentRoute>& table,
                                     const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // The search is exact after this step, so the table's keys must already be trimmed and
  // lower-cased: " Fast " finds the key "fast", but a key stored as "Fast" is out of reach.
  const std::string key = table_key(*name);
  if (key.empty()) return std::nullopt;
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<ReasoningEffort> effort_of(const std::optional<config::ReasoningEffort>& effort) {
  if (!effort) return std::nullopt;
  switch (*effort) {
    case config::ReasoningEffort::Low: return ReasoningEffort::Low;
    case config::ReasoningEffort::Medium: return ReasoningEffort::Medium;
    case config::ReasoningEffort::High: return ReasoningEffort::High;
    case config::ReasoningEffort::XHigh: return ReasoningEffort::XHigh;
  }
  // Reached only by a value outside the four enumerators, which then counts as no effort.
  return std::nullopt;
}

std::optional<ReasoningEffort> effort_text(const std::optional<std::string>& text) {
  return text ? parse_reasoning_effort(*text) : std::nullopt;
}

// Compares exactly, so the caller must have passed the text through normalize_identifier_token
// first.
bool is_openai_kind(std::string_view normalized) {
  return normalized == "openai" || normalized == "openai-compatible" || normalized == "openai-responses";
}

}  // namespace

std::optional<ReasoningEffort> parse_reasoning_effort(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim(text));
  if (word == "low") return ReasoningEffort::Low;
  if (word == "medium") return ReasoningEffort::Medium;
  if (word == "high") return ReasoningEffort::High;
  if (word == "xhigh") return ReasoningEffort::XHigh;
  return std::nullopt;
}

std::optional<ReasoningEffort> resolve_task_reasoning_effort(const json::Value& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  for (const char* key : {"reasoning_effort", "reasoningEffort", "effort", "variant"}) {
    auto it = metadata.find(key);
    // A value that is not a string does not end the search: {"effort": 3, "variant": "high"} gives
    // High.
    if (it == metadata.end() || !it->is_string()) continue;
    if (auto effort = parse_reasoning_effort(it->get_ref<const std::string&>())) return effort;
  }
  return std::nullopt;
}

bool provider_matches(std::string_view router_name, std::string_view client_name, std::string_view requested) {
  const std::string router = config::normalize_identifier_token(router_name);
  const std::string client = config::normalize_identifier_token(client_name);
  const std::string wanted = config::normalize_identifier_token(requested);
  if (wanted == router || wanted == client) return true;
  // This widening works one way: a request for "openai" accepts an "openai-responses" client,
  // while a request for "openai-responses" needs the router or client name to equal it.
  return wanted == "openai" && is_openai_kind(client);
}

std::pair<std::optional<std::string>, std::optional<std::string>> split_provider_model(
    const std::optional<std::string>& provider, const std::optional<std::string>& model) {
  std::optional<std::string> given = non_blank(provider);
  std::optional<std::string> trimmed = non_blank(model);
  if (!trimmed) return {given, std::nullopt};
  // Only the first slash separates, so with no provider given "a/b/c" becomes provider "a" and
  // model "b/c".
  const std::size_t slash = trimmed->find('/');
  if (slash == std::string::npos) return {given, trimmed};
  const std::string prefix(text::trim(std::string_view(*trimmed).substr(0, slash)));
  const std::string rest(text::trim(std::string_view(*trimmed).substr(slash + 1)));
  // With one side blank, as in "/m" or "p/", the slash separates nothing and the text stays whole
  // as the model.
  if (prefix.empty() || rest.empty()) return {given, trimmed};
  if (!given) return {prefix, rest};
  if (text::ascii_iequals(*given, prefix)) return {given, rest};
  // Given provider "q", the model "p/m" keeps its slash; given "P", it would have become "m" with
  // the caller's spelling "P" kept.
  return {given, trimmed};
}

std::string strip_model_provider_prefix(std::string_view model, std::string_view provider_name,
                                        std::string_view kind_label) {
  const std::string_view trimmed = text::trim(model);
  const std::size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) return std::string(trimmed);
  const std::string_view rest = text::trim(trimmed.substr(slash + 1));
  if (rest.empty()) return std::string(trimmed);
  // Both sides are normalized before comparing, but the returned text is cut from the original, so
  // the model name keeps its letter case. An unrecognized prefix is left on, as it may be part of
  // the model's own name.
  const std::string prefix = config::normalize_identifier_token(trimmed.substr(0, slash));
  const std::string name = config::normalize_identifier_token(provider_name);
  const std::string kind = config::normalize_identifier_token(kind_label);
  if (prefix == name || prefix == kind || (prefix == "openai" && is_openai_kind(kind))) return std::string(rest);
  return std::string(trimmed);
}

Status check_model_profile(const std::optional<std::string>& profile, const ModelRoleTable& roles,
                           std::string_view provider_name) {
  const std::optional<std::string> name = non_blank(profile);
  if (!name || roles.empty()) return {};
  if (config::model_roles::find_exact_role_entry(roles, *name)) return {};
  const std::string key = config::normalize_identifier_token(*name);
  // Only these names may be satisfied through find_role_entry; any other name needs its exact
  // entry above, so a misspelt profile is reported instead of being quietly served by another
  // entry.
  static constexpr std::array<std::string_view, 7> kRoles{"small",     "general",  "explore",  "builder",
                                                          "reviewer", "librarian", "reasoning"};
  for (std::string_view role : kRoles) {
    if (key == role && find_role_entry(roles, key)) return {};
  }
  std::string available;
  for (const auto& [k, _] : roles) available += available.empty() ? k : ", " + k;
  return Error("unknown modelProfile `" + *name + "` for provider `" + std::string(provider_name) +
               "` (available: [" + available + "])");
}

std::optional<SubAgentRoute> find_route(const SubAgentRoutes& routes, const std::optional<std::string>& agent_type,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& model) {
  // The first hit ends the search even if that entry names no model, so a category route never
  // fills the gaps of an agent-type route.
  if (auto r = find_in(routes.agents, agent_type)) return r;
  if (auto r = find_in(routes.categories, category)) return r;
  return find_in(routes.aliases, model);
}

RouteSelection select_route(const SubAgentRoutes& routes, const ModelRouteRequest& request) {
  RouteSelection out;
  out.found = find_route(routes, request.agent_type, request.category, request.model);
  // Precedence differs between the two values: the request's provider beats the route's, but below
  // the route's model beats the request's. With neither provider set, a route model "p/m" still
  // yields provider "p" through the split.
  const std::optional<std::string> provider_candidate =
      request.provider ? request.provider : (out.found ? out.found->provider : std::nullopt);
  const std::optional<std::string> model_candidate =
      out.found && non_blank(out.found->model) ? out.found->model : request.model;
  std::tie(out.provider, out.model) = split_provider_model(provider_candidate, model_candidate);
  return out;
}

Result<ModelChoice> choose_served_model(const RouteSelection& selection, const ModelRouteRequest& request,
                                        const ServingProvider& serving, const SubAgentRoutes& routes) {
  const std::optional<SubAgentRoute>& found = selection.found;
  std::optional<std::string> requested_profile = request.model_profile;
  // A hint is tried quietly: if the check refuses it, it is dropped and the request goes on
  // without a profile, whereas an unknown explicit profile is an error further down.
  if (!requested_profile && request.model_profile_hint &&
      check_model_profile(request.model_profile_hint, serving.roles, serving.provider_name)) {
    requested_profile = request.model_profile_hint;
  }
  // The route's profile counts only when the route names no model, matching the order in
  // resolve_worker_model. Otherwise the requested profile is still checked, even though the
  // route's model will win.
  const std::optional<std::string> profile =
      found && !non_blank(found->model) && non_blank(found->model_profile) ? found->model_profile : requested_profile;
  if (auto st = check_model_profile(profile, serving.roles, serving.provider_name); !st) return std::move(st).error();
  // With a route, the request's own text is passed because it may be the alias key. If "fast"
  // routes to "p/m", selection.model is "m", and looking that up could miss the route and its
  // effort.
  ModelChoice choice = resolve_worker_model(found ? request.model : selection.model, profile, request.agent_type,
                                            request.category, serving.default_model, serving.provider_name,
                                            serving.client_name, routes, serving.roles);
  // The request's effort only fills a gap; one set by the route or the role stays.
  if (!choice.reasoning_effort) choice.reasoning_effort = request.reasoning_effort;
  return choice;
}

Result<ModelChoice> DefaultModelRouter::route(const ModelRouteRequest& request) const {
  const RouteSelection selection = select_route(routes, request);
  // Without a selected provider there is nothing to compare, and the session's provider serves the
  // request.
  if (selection.provider && !provider_matches(provider_name, client_name, *selection.provider)) {
    return Error("sub-agent requested provider `" + *selection.provider + "`, but this runtime only has provider `" +
                 provider_name + "` (client `" + client_name + "`)");
  }
  return choose_served_model(selection, request, ServingProvider{provider_name, client_name, default_model, roles},
                             routes);
}

ModelChoice resolve_worker_model(const std::optional<std::string>& model, const std::optional<std::string>& role,
                                 const std::optional<std::string>& first_key,
                                 const std::optional<std::string>& second_key, std::string_view fallback_model,
                                 std::string_view provider_name, std::string_view kind_label,
                                 const SubAgentRoutes& catalogue, const ModelRoleTable& roles) {
  const std::optional<SubAgentRoute> entry = find_route(catalogue, first_key, second_key, model);
  const std::optional<ReasoningEffort> entry_effort = entry ? effort_of(entry->effort) : std::nullopt;
  if (entry) {
    if (auto named = non_blank(entry->model)) {
      // "inherit" has to be caught before prefix handling, or the word itself would be returned as
      // a model name.
      if (is_inherit(*named)) return {std::string(fallback_model), entry_effort};
      return {strip_model_provider_prefix(*named, provider_name, kind_label), entry_effort};
    }
    if (auto tier = non_blank(entry->model_profile)) {
      auto [chosen, effort] = resolve_role_model(roles, *tier, fallback_model);
      // The role's effort arrives as text; if it names no known effort the result stays empty,
      // which lets choose_served_model apply the request's.
      return {std::move(chosen), entry_effort ? entry_effort : effort_text(effort)};
    }
  }
  // Reached without an entry, or with one that names neither model nor profile, such as an entry
  // holding only an effort.
  ModelChoice out;
  // Any non-blank model text outranks the role: "inherit" together with role "small" gives the
  // fallback model, and the role table is not consulted.
  if (auto named = non_blank(model)) {
    // The family words of agent files name no model a provider knows: the fallback, like inherit.
    out.model = is_inherit(*named) || is_family_word(*named)
                    ? std::string(fallback_model)
                    : strip_model_provider_prefix(*named, provider_name, kind_label);
  } else if (auto tier = non_blank(role)) {
    auto [chosen, effort] = resolve_role_model(roles, *tier, fallback_model);
    out = {std::move(chosen), effort_text(effort)};
  } else {
    out.model = std::string(fallback_model);
  }
  // Comes last because the role branch overwrites the whole result; an effort-only entry with High
  // thus turns a role's Low into High while the model stays.
  if (entry_effort) out.reasoning_effort = entry_effort;
  return out;
}

}  // namespace tavik::coordinator::routing
