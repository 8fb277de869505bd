/*
 * Assembles the system prompt of a session. A prompt set for the turn wins over a configured one;
 * failing both, the text is generated from the environment, the tool names and the workspace
 * context, in that order, because the workspace step needs the names. The generated prompt leaves
 * either as one joined text or as three parts, with the base part taken from a cache. Tool
 * projections run on a pool over owned copies of their inputs, and the note on generated images is
 * added last, whatever the source of the text.
 */
#include "engine-core/prompt/session_prompt.hpp"

#include <algorithm>

#include "engine-core/prompt/base_prompt.hpp"
#include "engine-core/prompt/env_switch.hpp"
#include "platform/text/join.hpp"
#include "tool/sub_agents_switch.hpp"

namespace tavik::engine::prompt {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Takes the list by value, so the caller's order is untouched. Sorting makes the text depend on
// the set of names alone: {Read, Bash} and {Bash, Read} give the same lines, and the prompt does
// not change when tools are merely listed in another order.
std::string sorted_lines(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return text::join(names, "\n");
}

// Facts that may be unknown, the display name and the knowledge cutoff, change or drop their line
// instead of leaving a blank. The date comes from the workspace context and not from a clock read
// here, so the text follows from the arguments alone.
std::string environment_section(const PromptEnvironment& env, const WorkspacePromptContext& ws) {
  std::vector<std::string> lines;
  lines.push_back(" - Primary working directory: " + ws.cwd);
  lines.push_back(std::string("  - Is a git repository: ") + (ws.is_git_repo ? "true" : "false"));
  lines.push_back(" - Platform: " + env.platform);
  if (env.platform == "win32") {
    lines.push_back(" - Shell: " + env.shell +
                    " (use Unix shell syntax, not Windows \u2014 e.g., /dev/null not NUL, forward slashes in paths)");
  } else {
    lines.push_back(" - Shell: " + env.shell);
  }
  lines.push_back(" - OS Version: " + env.os_version);
  if (env.model_display_name) {
    lines.push_back(" - You are powered by the model named " + *env.model_display_name + ". The exact model ID is " +
                    env.model_id + ".");
  } else {
    lines.push_back(" - You are powered by the model " + env.model_id + ".");
  }
  if (env.knowledge_cutoff) lines.push_back(" - Assistant knowledge cutoff is " + *env.knowledge_cutoff + ".");
  lines.push_back(" - Today's date is " + ws.date + ".");
  return "# Environment\nYou have been invoked in the following environment: \n" + text::join(lines, "\n");
}

constexpr std::string_view kParallelBullet =
    " - You can call multiple tools in a single response. If you intend to call multiple tools and there are no "
    "dependencies between them, make all independent tool calls in parallel. Maximize use of parallel tool calls "
    "where possible to increase efficiency. However, if some tool calls depend on previous calls to inform "
    "dependent values, do NOT call these tools in parallel and instead call them sequentially. For instance, if "
    "one operation must complete before another starts, run these operations sequentially instead.";

constexpr std::string_view kDeferredHeader =
    "Deferred tools listed below are available in this turn after ToolSearch discovery. They are not preloaded "
    "as provider-visible tool names, so calling one of them directly by name fails with InputValidationError "
    "unless it has become provider-visible. Never tell the user that a listed deferred tool is unavailable just "
    "because it is missing from the provider-visible list. When a task needs a capability that matches one of "
    "them, first call ToolSearch with a query of the form \"select:<name>[,<name>...]\" to load its schema, "
    "record the discovery, and receive invocation hints; then follow those hints:\n";

// Gives up to three blocks: visible tools, usage rules, deferred tools. With neither kind of tool
// there is no block at all; with deferred tools only, the usage rules are still written, though
// without the bullets for dedicated tools.
std::optional<std::string> tool_block(const PromptEnvironment& env) {
  const auto& visible = env.provider_visible_tools;
  const auto& deferred = env.deferred_tools;
  if (visible.empty() && deferred.empty()) return std::nullopt;
  std::vector<std::string> parts;
  if (!visible.empty()) {
    // The longer header is used only when a deferred list really follows, as it points the model
    // to the text below.
    std::string header = deferred.empty()
                             ? "Provider-visible tools preloaded for this turn:\n"
                             : "Provider-visible tools preloaded for this turn (not exhaustive; deferred tools listed "
                               "below are also part of this turn's toolkit after ToolSearch discovery):\n";
    parts.push_back(header + sorted_lines(visible));
  }

  std::vector<std::string> lines;
  lines.emplace_back(
      " - Do NOT use the Bash to run commands when a relevant dedicated tool is provided. Using dedicated tools "
      "allows the user to better understand and review your work. This is CRITICAL to assisting the user:");
  // The order here is the order of the bullets. Each one appears only when its tool is visible, so
  // the model is not sent to a tool it cannot call directly.
  static constexpr std::pair<std::string_view, std::string_view> kDedicated[] = {
      {"Read", "  - To read files use Read instead of cat, head, tail, or sed"},
      {"Edit", "  - To edit files use Edit instead of sed or awk"},
      {"Write", "  - To create files use Write instead of cat with heredoc or echo redirection"},
      {"Glob", "  - To search for files use Glob instead of find or ls"},
      {"Grep", "  - To search the content of files, use Grep instead of grep or rg"},
  };
  for (const auto& [name, line] : kDedicated) {
    if (contains(visible, name)) lines.emplace_back(line);
  }
  lines.emplace_back(
      "  - Reserve using the Bash exclusively for system commands and terminal operations that require shell "
      "execution. If you are unsure and there is a relevant dedicated tool, default to using the dedicated tool "
      "and only fallback on using the Bash tool for these if it is absolutely necessary.");
  const char* task_tool = contains(visible, "TodoWrite")    ? "TodoWrite"
                          : contains(visible, "TaskCreate") ? "TaskCreate"
                                                            : nullptr;
  if (task_tool) {
    lines.push_back(std::string(" - Break down and manage your work with the ") + task_tool +
                    " tool. These tools are helpful for planning your work and helping the user track your progress. "
                    "Mark each task as completed as soon as you are done with the task. Do not batch up multiple "
                    "tasks before marking them as completed.");
  }
  lines.emplace_back(kParallelBullet);
  parts.push_back("# Using your tools\n" + text::join(lines, "\n"));

  if (!deferred.empty()) parts.push_back(std::string(kDeferredHeader) + sorted_lines(deferred));
  return text::join(parts, "\n\n");
}

// Looks at visible tools only: a deferred Skill or Agent adds no bullet here. The bullet on the
// `!` prefix has no condition, so the section is never just a heading.
std::string session_guidance(const PromptEnvironment& env) {
  const auto& visible = env.provider_visible_tools;
  std::vector<std::string> lines;
  if (contains(visible, "AskUserQuestion")) {
    lines.emplace_back(
        " - If you do not understand why the user has denied a tool call, use the AskUserQuestion to ask them.");
  }
  lines.emplace_back(
      " - If you need the user to run a shell command themselves (e.g., an interactive login like `gcloud auth "
      "login`), suggest they type `! <command>` in the prompt \u2014 the `!` prefix runs the command in this "
      "session so that its output lands directly in the conversation.");
  // Both conditions count: the tool must be visible and the sub-agent switch on. The switch is
  // read at build time, so turning it off changes the next prompt built.
  if (contains(visible, "Agent") && sub_agents_enabled()) {
    lines.emplace_back(
        " - Use the Agent tool with specialized agents when the task at hand matches the agent's description. "
        "Subagents are valuable for parallelizing independent queries or for protecting the main context window "
        "from excessive results, but they should not be used excessively when not needed. Importantly, avoid "
        "duplicating work that subagents are already doing - if you delegate research to a subagent, do not also "
        "perform the same searches yourself.");
    // Both search tools are required. With Grep but no Glob the advice falls back to `find` or
    // `grep` through Bash.
    const bool glob_grep = contains(visible, "Glob") && contains(visible, "Grep");
    lines.push_back(
        std::string(" - For simple directed codebase searches where the scope is already known (exact file, symbol, "
                    "error message, or small known file set), use ") +
        (glob_grep ? "the Glob or Grep" : "`find` or `grep` via the Bash tool") + " directly.");
    lines.emplace_back(
        " - For broader codebase exploration and deep research whose scope is unknown, use the Agent tool with "
        "subagent_type=Explore early, before you spend many turns searching yourself. This is slower than a "
        "direct search, so use it when a simple directed search is not enough.");
    lines.emplace_back(
        " - If there is one concrete lead, you may make at most one cheap targeted probe yourself; if the scope is "
        "still unclear, delegate to Explore instead of continuing broad parent searches.");
  }
  if (contains(visible, "Skill")) {
    lines.emplace_back(
        " - When the user types `/<skill-name>` (e.g. `/commit`), invoke it via Skill. Only use skills listed in "
        "the user-invocable skills section \u2014 don't guess.");
  }
  return "# Session-specific guidance\n" + text::join(lines, "\n");
}

// Coordinator text replaces the standard base text and is not added to it. When the services have
// none to offer, the standard text is used even in coordinator mode.
std::string base_text(const WorkspacePromptContext& ws, const PromptServices& services) {
  if (ws.coordinator_mode) {
    if (auto coordinator = services.coordinator_prompt(simple_prompt_enabled(), ws.use_worktree)) return *coordinator;
  }
  return std::string(base_system_prompt());
}

}  // namespace

bool stable_base_system() { return env_switch_default_on("TAVIK_STABLE_BASE_SYSTEM"); }
bool simple_prompt_enabled() { return env_switch_default_off("TAVIK_SIMPLE"); }
// Forwards to the tool component's switch, so the guidance written here and the code that reads
// that switch directly follow one setting.
bool sub_agents_enabled() { return tool::sub_agents_enabled(); }
void set_sub_agents_enabled(bool on) { tool::set_sub_agents_enabled(on); }

// Places the note after the prompt with a blank line between them. A missing or empty prompt
// yields the note alone, with no leading blank lines.
std::string generated_images_note(const std::optional<std::string>& prompt_text, std::string_view directory,
                                  std::string_view file_pattern) {
  std::string note = "Generated images are saved to ";
  note += directory;
  note += " as ";
  note += file_pattern;
  note +=
      " by default.\nIf you need to use a generated image at another path, copy it and leave the original in "
      "place unless the user explicitly asks you to delete it.";
  if (prompt_text && !prompt_text->empty()) return *prompt_text + "\n\n" + note;
  return note;
}

// An empty list gives no value instead of an empty string, so callers can tell that there is
// nothing to send.
std::optional<std::string> join_sections(const std::vector<std::string>& sections) {
  if (sections.empty()) return std::nullopt;
  return text::join(sections, "\n\n");
}

// Always yields a value: the environment, the guidance and the closing advice are added without
// condition. Instructions, memory and tools are skipped when absent or empty, which avoids runs of
// blank lines between sections.
std::optional<std::string> turn_sections(const PromptEnvironment& env, const WorkspacePromptContext& ws) {
  std::vector<std::string> sections;
  sections.push_back(environment_section(env, ws));
  if (ws.instructions && !ws.instructions->empty()) sections.push_back(*ws.instructions);
  if (ws.memory_section && !ws.memory_section->empty()) sections.push_back(*ws.memory_section);
  if (auto tools = tool_block(env)) sections.push_back(std::move(*tools));
  sections.push_back(session_guidance(env));
  sections.emplace_back(
      "When working with tool results, write down any important information you might need later in your "
      "response, as the original tool result may be cleared later.");
  return join_sections(sections);
}

// Yields no value when there are neither worker capabilities nor a git status.
std::optional<std::string> workspace_sections(const WorkspacePromptContext& ws) {
  std::vector<std::string> sections;
  if (ws.worker_capabilities && !ws.worker_capabilities->empty()) sections.push_back(*ws.worker_capabilities);
  if (ws.git_status && !ws.git_status->empty()) sections.push_back("gitStatus: " + *ws.git_status);
  return join_sections(sections);
}

// The split follows what the parts depend on: the base text on mode switches and the services, the
// turn sections on environment, tools, instructions and memory, the workspace sections on worker
// capabilities and git status. Only the base text is a candidate for the cache in
// build_session_prompt.
PromptParts build_prompt_parts(const PromptEnvironment& env, const WorkspacePromptContext& ws,
                               const PromptServices& services) {
  return {base_text(ws, services), turn_sections(env, ws), workspace_sections(ws)};
}

// Same parts in the same order as the split form, joined by blank lines. Empty parts are dropped
// first, so an empty base text does not leave the prompt starting with blank lines.
std::string build_joined_prompt(const PromptEnvironment& env, const WorkspacePromptContext& ws,
                                const PromptServices& services) {
  PromptParts parts = build_prompt_parts(env, ws, services);
  std::vector<std::string> present;
  if (!parts.base.empty()) present.push_back(std::move(parts.base));
  if (parts.turn_sections && !parts.turn_sections->empty()) present.push_back(std::move(*parts.turn_sections));
  if (parts.workspace_sections && !parts.workspace_sections->empty()) {
    present.push_back(std::move(*parts.workspace_sections));
  }
  return text::join(present, "\n\n");
}

namespace {

// Copies of what the projection reads, so that a caller cancelled while the pool works leaves
// nothing dangling.
struct OwnedToolSetInputs {
  // The one input held by address: the registry must outlive the job on the pool.
  const tool::ToolRegistry* registry;
  bool deferral;
  std::optional<tool::ToolFilter> filter;
  std::optional<tool_projection::LoadedTools> loaded;
  std::optional<std::vector<std::string>> fallback;
  std::optional<std::vector<tool_projection::McpToolListing>> mcp;

  // A null pointer becomes an empty optional, and project turns it back into null. The difference
  // between no filter and a filter that is present but empty survives the copy.
  explicit OwnedToolSetInputs(const tool_projection::TurnToolSetInputs& inputs)
      : registry(&inputs.registry), deferral(inputs.deferral) {
    if (inputs.filter) filter = *inputs.filter;
    if (inputs.loaded) loaded = *inputs.loaded;
    if (inputs.fallback_deferred_names) fallback = *inputs.fallback_deferred_names;
    if (inputs.mcp_tools) mcp = *inputs.mcp_tools;
  }

  tool_projection::TurnToolSet project() const {
    return tool_projection::turn_tool_set({*registry, deferral, filter ? &*filter : nullptr,
                                           loaded ? &*loaded : nullptr, fallback ? &*fallback : nullptr,
                                           mcp ? &*mcp : nullptr});
  }
};

// Only the names of a projection: the set itself, schemas and catalogue, is let go of on the
// pool as well, where it was built.
async::Task<ToolSetNames> turn_tool_names_on_pool(const tool_projection::TurnToolSetInputs& inputs) {
  // The copy is made before the first suspension, and the lambda shares its ownership. If the
  // waiting coroutine is destroyed, the job still holds all it reads until it ends.
  auto owned = std::make_shared<const OwnedToolSetInputs>(inputs);
  co_return co_await async::blocking([owned] { return tool_set_names(owned->project()); });
}

}  // namespace

// Visible names keep the order of the definitions; sorting is left to the code that prints them.
ToolSetNames tool_set_names(const tool_projection::TurnToolSet& set) {
  ToolSetNames names;
  names.visible.reserve(set.definitions.size());
  for (const auto& d : set.definitions) names.visible.push_back(d.name);
  names.deferred = set.deferred_names;
  return names;
}

// For callers that need the definitions themselves and not just the names; it uses the same owned
// copies as turn_tool_names_on_pool.
async::Task<tool_projection::TurnToolSet> turn_tool_set_on_pool(const tool_projection::TurnToolSetInputs& inputs) {
  auto owned = std::make_shared<const OwnedToolSetInputs>(inputs);
  co_return co_await async::blocking([owned] { return owned->project(); });
}

// Both pointers may be null, and they are read only when the names have to be worked out here,
// that is, for a generated prompt whose request brings no tool_names.
async::Task<SessionPrompt> build_session_prompt(SessionPromptRequest request, const tool::ToolFilter* filter,
                                                const tool_projection::LoadedTools* loaded) {
  const PromptServices& services = request.services ? *request.services : no_prompt_services();
  SessionPrompt out;
  // Presence decides, not content: an empty prompt set for the turn still overrides the configured
  // one and prevents generation. When none of the three sources is present, system_text stays
  // unset here.
  if (request.turn_system_prompt) {
    out.system_text = request.turn_system_prompt;
  } else if (request.configured_system_prompt) {
    out.system_text = request.configured_system_prompt;
  } else if (request.environment) {
    // Static because the pool job keeps only the address of its registry; a local one could be
    // gone before the job ends.
    static const tool::ToolRegistry kNoTools;
    PromptEnvironment env = *request.environment;
    // Names supplied by the caller save the projection on the pool. Otherwise the deferred tools
    // already listed in the environment go in as the fallback names.
    ToolSetNames names = request.tool_names
                             ? std::move(*request.tool_names)
                             : co_await turn_tool_names_on_pool({request.registry ? *request.registry : kNoTools,
                                                                 request.deferral, filter, loaded,
                                                                 &request.environment->deferred_tools,
                                                                 request.mcp_tools});
    env.provider_visible_tools = std::move(names.visible);
    env.deferred_tools = std::move(names.deferred);

    // Joins both lists without duplicates: visible [Read, Bash] and deferred [Bash, Glob] give
    // [Read, Bash, Glob]. It has to be a copy, as env still needs the two lists apart for the tool
    // block.
    std::vector<std::string> all_names = env.provider_visible_tools;
    for (const auto& name : env.deferred_tools) {
      if (!contains(all_names, name)) all_names.push_back(name);
    }
    // Must come after the names are settled, since it receives all of them. A caller that sets
    // request.now fixes the time handed on; otherwise the clock is read at this point.
    WorkspacePromptContext ws = co_await build_workspace_context(
        request.cwd, std::move(all_names), request.coordinator_mode, request.use_worktree, services,
        request.now.value_or(std::chrono::system_clock::now()), std::move(request.git));

    // The split form needs both the stable base and a cache. Without either one, everything goes
    // into system_text and the two section fields are not filled.
    if (!request.stable_base || !request.cache) {
      out.system_text = build_joined_prompt(env, ws, services);
    } else {
      // Coordinator mode, worktree use and the simple switch decide what base_text returns, so
      // they must be part of the key. Any further setting that base_text comes to read belongs
      // here too, or a text built under another setting would be returned. Date, directory, git
      // status and tool names stay out, because they appear only in the sections built afresh
      // below.
      PromptCacheKey key{env.model_id,           env.platform,         env.shell,           env.os_version,
                         env.model_display_name, env.knowledge_cutoff, ws.coordinator_mode, ws.use_worktree,
                         simple_prompt_enabled(), sub_agents_enabled()};
      auto lookup = request.cache->get_or_build(key, [&] { return base_text(ws, services); });
      out.turn_sections = turn_sections(env, ws);
      out.workspace_sections = workspace_sections(ws);
      out.system_text = *lookup.text;
      if (request.cache_hit_log) request.cache_hit_log->push_back(lookup.hit ? 1 : 0);
    }
  }

  // Applies to every branch above, including a prompt the caller supplied. In the split form the
  // note lands at the end of the base text, ahead of the separate sections, and is added to this
  // result's text and not to the key.
  if (request.image_generation) {
    // Each session gets its own folder: a directory of /data/img and session s1 give /data/img/s1.
    // Without a configured directory the note names the relative generated_images, with no session
    // part.
    const std::string directory = request.generated_images_dir
                                      ? (*request.generated_images_dir / request.session_id).string()
                                      : std::string("generated_images");
    out.system_text = generated_images_note(out.system_text, directory, "<image_id>.png");
  }
  co_return out;
}

}  // namespace tavik::engine::prompt
