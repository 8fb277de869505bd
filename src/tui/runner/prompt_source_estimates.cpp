/*
 * Estimates how many tokens each source of a prompt costs: tools, agents, instruction files and
 * the system prompt. `resolve_system_prompt` collects the session's parts into one
 * `PromptSourceServices`, and `estimate_prompt_sources` goes through them, passing over parts that
 * are null or empty. Tools listed by the MCP client are handled first, because registry tools are
 * then checked against their names. The client is read on the runtime loop, the other parts on the
 * calling thread.
 */
#include "tui/runner/prompt_source_estimates.hpp"

#include <future>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "engine-core/prompt/tool_projection.hpp"
#include "engine/executor/turn_tool_context.hpp"
#include "mcp/descriptors.hpp"
#include "platform/json/json.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {
namespace {

namespace projection = engine::tool_projection;

// A rough count of four bytes a token, rounded down: 7 bytes give 1 and 3 bytes give 0. `size()`
// counts bytes, so text outside ASCII weighs more than its number of characters suggests.
std::uint64_t tokens_of(std::string_view text) { return text.size() / 4; }

// Each part is rounded down on its own: 7 bytes of description and 7 of schema give 1 + 1 = 2, not
// 14 / 4 = 3.
std::uint64_t tool_tokens(std::string_view description, const json::Value& input_schema) {
  return tokens_of(description) + tokens_of(json::dump(input_schema));
}

// A model-facing MCP name: "mcp__" then at least a server part after it.
bool is_mcp_name(std::string_view name) {
  constexpr std::string_view kPrefix = "mcp__";
  return name.starts_with(kPrefix) && name.size() > kPrefix.size();
}

// The estimates are built inside the posted task and come back through the future, so the calling
// thread blocks until the loop has run it. Called from the loop's own thread, this could wait for
// a task that cannot start.
std::vector<ToolEstimate> read_client_on_loop(const mcp::SharedMcpClient& client, const async::LoopHandle& runtime) {
  if (!client) return {};
  auto promise = std::make_shared<std::promise<std::vector<ToolEstimate>>>();
  auto done = promise->get_future();
  if (!runtime.post([promise, client] { promise->set_value(mcp_client_tool_estimates(*client)); })) return {};
  try {
    return done.get();
  } catch (const std::future_error&) {
    return {};  // the loop stopped before it ran the read
  }
}

// Whether the turn is offered the tool: a tool its filter holds back costs the prompt nothing.
bool offered(const tool::ToolFilter* offer, const projection::ProjectedTool& tool) {
  if (!offer) return true;
  // The views point into `tool.aliases`, so this vector is good only while `tool` lives, which
  // covers the call below.
  const std::vector<std::string_view> aliases(tool.aliases.begin(), tool.aliases.end());
  return projection::filter_allows(*offer, tool.name, aliases);
}

}  // namespace

std::vector<ToolEstimate> mcp_client_tool_estimates(const mcp::McpClient& client) {
  std::vector<ToolEstimate> out;
  for (const std::string& server : client.server_names()) {
    const auto tools = client.cached_tools(server);
    // A server without a cached list adds no entry at all, not one of zero tokens.
    if (!tools) continue;
    for (const mcp::McpToolDescriptor& tool : *tools)
      out.push_back({mcp::dynamic_tool_name(server, tool.name), tool_tokens(tool.description, tool.input_schema), true});
  }
  return out;
}

PromptSourceEstimates estimate_prompt_sources(const PromptSourceServices& services) {
  PromptSourceEstimates out;
  // Null means that no filter applies and every tool counts as offered.
  const tool::ToolFilter* offer = services.offer ? &*services.offer : nullptr;
  for (const ToolEstimate& tool : services.mcp_client_tools) {
    if (offer && !projection::filter_allows(*offer, tool.name, {})) continue;
    out.mcp_tools.push_back({tool.name, tool.tokens, true});
  }
  // A tool the registry holds under an MCP name that the client listed too is offered once; it is
  // counted once, or the report would charge its definition twice.
  std::set<std::string, std::less<>> listed;
  for (const ToolEstimate& tool : out.mcp_tools) listed.insert(tool.name);

  if (services.tools) {
    const tool::ToolRegistry& registry = *services.tools;
    const std::vector<std::string> deferred_names = offer ? projection::filtered_deferred_names(registry, *offer, nullptr)
                                                          : projection::deferred_tool_names(registry);
    // The turn sends every enabled tool whole when nothing is deferred, and then drops ToolSearch:
    // there is nothing to search.
    const bool deferral = projection::tool_search_enabled() && !deferred_names.empty();
    std::vector<projection::ProjectedTool> active =
        deferral ? projection::active_tool_definitions(registry, nullptr) : projection::tool_definitions(registry);
    for (const projection::ProjectedTool& tool : active) {
      if (!deferral && tool.name == "ToolSearch") continue;
      if (!offered(offer, tool)) continue;
      const std::uint64_t tokens = tool_tokens(tool.description, tool.input_schema);
      if (is_mcp_name(tool.name)) {
        // `insert` reports false for a name the client already gave, and likewise if the registry
        // itself repeats an MCP name.
        if (listed.insert(tool.name).second) out.mcp_tools.push_back({tool.name, tokens, true});
      } else {
        out.builtin_tools.push_back({tool.name, tokens});
      }
    }
    if (deferral) {
      // Sizes are looked up in the registry's full definitions rather than in `active`. A deferred
      // name without a definition there is still reported, with 0 tokens.
      std::map<std::string, std::uint64_t, std::less<>> by_name;
      for (const projection::ProjectedTool& tool : projection::tool_definitions(registry))
        by_name[tool.name] = tool_tokens(tool.description, tool.input_schema);
      for (const std::string& name : deferred_names) {
        const auto it = by_name.find(name);
        out.deferred_tools.push_back({name, it == by_name.end() ? 0 : it->second, false});
      }
    }
  }

  // An agent is charged for its description and its whole system prompt, each rounded down
  // separately.
  if (services.agents) {
    for (const agents::AgentDefinition& agent : agents::resolve_enabled_agents(*services.agents))
      out.custom_agents.push_back({agent.name, tokens_of(agent.description) + tokens_of(agent.system_prompt),
                                   agents::agent_source_code(agent.source)});
  }

  if (!services.project_dir.empty()) out.instruction_files = instruction_files_for_project(services.project_dir);

  if (services.system_prompt) {
    // A load that gives nothing, or an empty text, adds no entry, so the result has no zero-token
    // line for it.
    if (auto text = services.system_prompt->load(); text && !text->empty())
      out.system_prompt.push_back({"Resolved system prompt", tokens_of(*text)});
  }
  return out;
}

// Returns the estimates for all the sources, the system prompt being just one of them. The
// services borrow raw pointers from `session`, which must therefore keep its parts alive until
// this returns.
PromptSourceEstimates resolve_system_prompt(const local_session::LocalEngineSession& session,
                                            const async::LoopHandle& runtime) {
  PromptSourceServices services;
  services.mcp_client_tools = read_client_on_loop(session.mcp_client, runtime);
  // Each part may be absent: no coordinator means a null conversation filter, and no model client
  // counts as not using that backend. The last argument only says whether there is an MCP client,
  // whatever tools it listed.
  services.offer = engine::executor::session_turn_tool_filter(
      session.coordinator ? session.coordinator->conversation_filter() : nullptr,
      session.model_client && session.model_client->uses_chatgpt_backend(), session.mcp_client != nullptr);
  services.tools = session.tools.get();
  services.agents = session.agent_types.get();
  services.project_dir = session.working_dir;
  services.system_prompt = session.system_prompt_cell.get();
  return estimate_prompt_sources(services);
}

}  // namespace tavik::tui::runner
