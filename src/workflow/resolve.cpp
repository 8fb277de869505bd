/*
 * Turns a launch request into one workflow script, together with its parsed meta, a label for
 * where it came from and, where known, its path. The request is checked first, then the sources
 * are tried in a fixed order and the first non-blank field decides: a failure there is returned,
 * not passed on to the next source. The session id and path helpers keep what a caller supplies
 * from naming a file outside the intended directories. Nothing is cached, so each launch reads its
 * script, library or snapshot again.
 */
#include "workflow/resolve.hpp"

#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/text/text.hpp"
#include "workflow/run_files.hpp"

namespace tavik::workflow {

namespace {

// Compares whole path components, not characters: `/a/bc` is not under `/a/b`, while `/a/b` itself
// and `/a/b/c` are.
bool has_prefix(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A null context, or one without a tool policy, counts as unrestricted.
bool restricted(const tool::ToolContext* context) { return context && context->tool_policy.has_value(); }

// The UTF-8 error carries no path; the caller puts the path in front of it.
Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = fs::read_stored_file_required(path, fs::kStoredFileLimit, "a workflow script");
  if (!text) return std::move(text).error();
  if (!text::is_valid_utf8(*text)) return Error("stream did not contain valid UTF-8");
  return std::move(*text);
}

}  // namespace

Result<std::string> launch_session_id(const LauncherPaths& paths, const tool::ToolContext* context) {
  std::optional<std::string> id;
  // A context id that is set but empty still wins over the launcher's id; only an unset one falls
  // back.
  if (context && context->session_id) {
    id = context->session_id;
  } else {
    id = paths.session_id;
  }
  if (!id) return Error("Workflow launcher requires a session id");
  // An empty id is taken as it is. Any other id names a folder of the run files under the
  // projects directory, so one that would lead out of it ("..", a "/") is refused.
  if (!id->empty()) {
    if (auto bad = path_component_error(*id, "session id")) return Error(*bad);
  }
  return *id;
}

std::string read_error_reason(const Error& error, const std::filesystem::path& path) {
  const std::string lead = "failed to read " + fs::path_display(path) + ": ";
  const std::string& message = error.message();
  // A message with another start, such as the UTF-8 one from `read_text`, is returned whole.
  if (message.starts_with(lead)) return message.substr(lead.size());
  return message;
}

bool within_workflow_dirs(const std::filesystem::path& path, const LauncherPaths& paths) {
  // Normalising first folds `workflows/../x.js` to `x.js`, so dot segments cannot pass the
  // component comparison.
  const std::filesystem::path normal = path.lexically_normal();
  const std::filesystem::path roots[] = {(paths.config_dir / "workflows").lexically_normal(),
                                         (paths.working_dir / ".tavik" / "workflows").lexically_normal()};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(normal, ec);
  for (const auto& root : roots) {
    if (!has_prefix(normal, root)) continue;
    // A link inside the directory must not lead out of it.
    std::error_code root_ec;
    // The root is resolved as well: if the configuration directory is itself reached through a
    // link, a resolved script path would not match the unresolved root.
    const std::filesystem::path real_root = std::filesystem::weakly_canonical(root, root_ec);
    if (ec || root_ec || has_prefix(real, real_root)) return true;
  }
  return false;
}

Result<WorkflowScript> resolve_launch_request(const LauncherPaths& paths, const coordinator::TaskRegistry* registry,
                                              const WorkflowLaunchSpec& spec, const tool::ToolContext* context,
                                              const ScriptReadCheck& read_check) {
  // Runs before any file, library or registry access.
  if (auto refused = check_launch_spec(spec)) return Error(*refused);
  if (spec.is_running_status_query()) {
    return Error("status: \"running\" is a query and does not resolve a workflow script");
  }
  // A blank field counts as absent, so a blank `scriptPath` falls through to `name`.
  if (!blank_field(spec.script_path)) {
    std::filesystem::path path(*spec.script_path);
    // Relative paths start at the launcher's working directory, which need not be the process's
    // current one. Both checks below need the full path.
    if (!path.is_absolute()) path = paths.working_dir / path;
    if (restricted(context) && !within_workflow_dirs(path, paths)) return Error(std::string(kRestrictedScriptPath));
    if (read_check) {
      if (auto refused = read_check(path)) return Error("Failed to read workflow at " + fs::path_display(path) + ": " + *refused);
    }
    auto text = read_text(path);
    if (!text) return Error("Failed to read workflow at " + fs::path_display(path) + ": " + read_error_reason(text.error(), path));
    auto parsed = parse_meta(*text);
    if (!parsed) return std::move(parsed).error();
    return WorkflowScript{std::move(*text), std::move(parsed->meta), "scriptPath", path};
  }
  if (!blank_field(spec.name)) {
    const auto library = build_library(paths.config_dir, paths.working_dir);
    // The entry points into the local `library`, so it is returned as a copy.
    if (const WorkflowScript* entry = find_in_library(library, *spec.name)) return *entry;
    return Error("Workflow \"" + *spec.name + "\" not found");
  }
  if (!blank_field(spec.script)) {
    auto parsed = parse_meta(*spec.script);
    if (!parsed) return std::move(parsed).error();
    return WorkflowScript{*spec.script, std::move(parsed->meta), "inline", std::nullopt};
  }
  if (!blank_field(spec.resume_from_run_id)) {
    const std::string& id = *spec.resume_from_run_id;
    // Without a registry the running check is skipped. With one, a run that is still in progress
    // is refused before its snapshot is read.
    if (registry) {
      for (const auto& task : registry->list_task_snapshots()) {
        if (task.status != coordinator::TaskStatus::Running || !task.metadata || !task.metadata->is_object()) continue;
        auto run = task.metadata->find("workflow_run_id");
        // Metadata is free-form JSON, so the type is tested before the value is compared.
        if (run != task.metadata->end() && run->is_string() && *run == id) {
          return Error("Cannot resume running workflow run " + id + "; stop it first");
        }
      }
    }
    auto session = launch_session_id(paths, context);
    if (!session) return std::move(session).error();
    // The id becomes part of a file name below, so it must be a single path component before the
    // path is built.
    if (auto bad = path_component_error(id, "run id")) return Error(*bad);
    const std::filesystem::path snapshot = session_workflows_dir(paths.projects_dir, *session) / (id + ".json");
    auto text = fs::read_stored_file_required(snapshot, fs::kStoredFileLimit, "a workflow snapshot");
    if (!text) {
      return Error("Failed to read workflow snapshot " + fs::path_display(snapshot) + ": " + read_error_reason(text.error(), snapshot));
    }
    auto doc = json::parse(*text);
    if (!doc) return Error("Invalid workflow snapshot " + fs::path_display(snapshot) + ": " + doc.error().message());
    auto script = doc->is_object() ? doc->find("script") : doc->end();
    if (!doc->is_object() || script == doc->end() || !script->is_string()) {
      return Error("Workflow snapshot " + id + " has no script");
    }
    std::string source = script->get<std::string>();
    // The meta is parsed again from the stored source; the snapshot only has to hold the script.
    auto parsed = parse_meta(source);
    if (!parsed) return std::move(parsed).error();
    std::optional<std::filesystem::path> path;
    // A missing or non-string `scriptPath` is no error; the resumed script just has no path.
    if (auto p = doc->find("scriptPath"); p != doc->end() && p->is_string()) path = p->get<std::string>();
    return WorkflowScript{std::move(source), std::move(parsed->meta), "resume", std::move(path)};
  }
  return Error("Must provide script, name, scriptPath, or resumeFromRunId");
}

}  // namespace tavik::workflow
