/*
 * Gathers the facts a system prompt states about the model, the machine and the working directory.
 * Model facts come from ordered substring tests on the id, machine facts from the SHELL variable
 * and one `uname` run. For the workspace, git is asked first, because the memory section needs the
 * repository root it names; the services are then read away from the loop thread. What a probe
 * cannot find becomes a fallback text or an absent field.
 */
#include "engine-core/prompt/environment.hpp"

#include <algorithm>
#include <cstdlib>

#include "engine-core/prompt/env_switch.hpp"
#include "engine-core/prompt/git_context.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine {

std::optional<std::string> model_display_name(std::string_view id) {
  if (id.find("verado-zevo-4-6") != std::string_view::npos) return "Verado Zevo 4.6 (1M context)";
  if (id.find("verado-zodiro-4-6") != std::string_view::npos) return "Verado Zodiro 4.6";
  if (id.find("verado-zevo-4-5") != std::string_view::npos) return "Verado Zevo 4.5";
  if (id.find("verado-haiku-4") != std::string_view::npos) return "Verado Vevaz 4.5";
  return std::nullopt;
}

// The order of the tests matters: an id with a minor version also contains its bare major-version
// prefix. If the last rule came first, a 4-6 id would get January 2025 instead of its own date.
std::optional<std::string> knowledge_cutoff_for_model(std::string_view id) {
  auto has = [&](std::string_view s) { return id.find(s) != std::string_view::npos; };
  if (has("verado-zodiro-4-6")) return "August 2025";
  if (has("verado-zevo-4-6") || has("verado-zevo-4-5")) return "May 2025";
  if (has("verado-haiku-4")) return "February 2025";
  if (has("verado-zevo-4") || has("verado-zodiro-4")) return "January 2025";
  return std::nullopt;
}

// Searches the whole value, not just its last path part: "/usr/bin/zsh" gives "zsh", while
// "/usr/bin/fish" matches neither name and comes back as the full path.
std::string shell_name(const char* shell_env) {
  if (!shell_env) return "unknown";
  std::string_view v(shell_env);
  // A value that is not text names no shell the prompt could show.
  if (!text::is_valid_utf8(v)) return "unknown";
  if (v.find("zsh") != std::string_view::npos) return "zsh";
  if (v.find("bash") != std::string_view::npos) return "bash";
  return text::to_valid_utf8(v);
}

async::Task<PromptEnvironment> detect_prompt_environment(std::string model_id) {
  PromptEnvironment env;
  env.platform = "linux";
  const std::optional<std::string> shell = tavik::env::get("SHELL");
  env.shell = shell_name(shell ? shell->c_str() : nullptr);
  process::Command uname;
  uname.program = "uname";
  uname.args = {"-sr"};
  uname.timeout = std::chrono::milliseconds(5000);
  auto outcome = co_await process::run(std::move(uname));
  // Set before the result is looked at, so a run that fails or prints only blanks leaves this
  // value standing.
  env.os_version = "linux";
  if (outcome && outcome->success()) {
    std::string version = text::to_valid_utf8(outcome->out.bytes);
    std::string_view trimmed = text::trim(version);
    if (!trimmed.empty()) env.os_version = std::string(trimmed);
  }
  env.model_display_name = model_display_name(model_id);
  env.knowledge_cutoff = knowledge_cutoff_for_model(model_id);
  // Moved last, as both lookups above still read the id.
  env.model_id = std::move(model_id);
  co_return env;
}

std::optional<std::string> PromptServices::instructions(const std::filesystem::path&) const { return std::nullopt; }
bool PromptServices::auto_memory_enabled(const std::filesystem::path&) const { return false; }
std::optional<std::string> PromptServices::memory_section(const std::filesystem::path&, const MemoryOptions&) const {
  return std::nullopt;
}
std::optional<std::string> PromptServices::coordinator_prompt(bool, bool) const { return std::nullopt; }
std::optional<std::string> PromptServices::worker_capabilities(bool, bool) const { return std::nullopt; }

// One shared object, built on the first call and kept until the program ends, so the reference can
// be held for any session.
const PromptServices& no_prompt_services() {
  static const PromptServices none;
  return none;
}

// Rounds down to the day instead of towards zero, which matters before 1970: one second before the
// epoch gives 1969-12-31, not 1970-01-01.
std::string utc_date(std::chrono::system_clock::time_point now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

async::Task<WorkspacePromptContext> build_workspace_context(std::string cwd, std::vector<std::string> tool_names,
                                                            bool coordinator, bool use_worktree,
                                                            const PromptServices& services,
                                                            std::chrono::system_clock::time_point now,
                                                            std::optional<git_context::WorkspaceGit> git) {
  WorkspacePromptContext ctx;
  const std::filesystem::path dir(cwd);
  if (!git) git = co_await git_context::probe_workspace(dir);
  // A caller that asked without the snapshot still gets one.
  if (git->is_git_repo && !git->status_snapshot) {
    git->status_snapshot = co_await git_context::git_status_snapshot(dir, true);
  }
  ctx.is_git_repo = git->is_git_repo;
  ctx.git_status = std::move(git->status_snapshot);

  auto has = [&](std::string_view name) {
    return std::find(tool_names.begin(), tool_names.end(), name) != tool_names.end();
  };
  const bool has_save_memory = has("SaveMemory");
  // A coordinator counts as unable to write even when Write or Edit is among the session's tools,
  // since its workers do the editing.
  const bool can_write = !coordinator && (has("Write") || has("Edit"));
  const bool simple = env_switch_default_off("TAVIK_SIMPLE");
  // The instruction and memory files are read on the blocking pool: turns that start together
  // read theirs side by side instead of each in turn on the loop thread. The services live as
  // long as the engine.
  struct Read {
    std::optional<std::string> instructions;
    std::optional<std::string> memory_section;
    std::optional<std::string> worker_capabilities;
  };
  // `services` is captured by reference and must outlive the read, while the path is copied. The
  // repository root is moved in here and moved again inside, which is why the lambda is `mutable`;
  // `git` no longer holds it afterwards.
  Read read = co_await async::blocking([&services, dir, coordinator, can_write, has_save_memory, simple,
                                        root = std::move(git->repository_root)]() mutable {
    Read r;
    r.instructions = services.instructions(dir);
    // With automatic memory off the section is not asked for and stays absent.
    if (services.auto_memory_enabled(dir)) {
      r.memory_section = services.memory_section(dir, {coordinator, can_write, has_save_memory, 1200, std::move(root)});
    }
    r.worker_capabilities = services.worker_capabilities(coordinator, simple);
    return r;
  });
  ctx.instructions = std::move(read.instructions);
  ctx.memory_section = std::move(read.memory_section);
  ctx.worker_capabilities = std::move(read.worker_capabilities);
  ctx.date = utc_date(now);
  ctx.cwd = std::move(cwd);
  ctx.coordinator_mode = coordinator;
  ctx.use_worktree = use_worktree;
  co_return ctx;
}

}  // namespace tavik::engine
