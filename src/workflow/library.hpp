#pragma once
// The named workflows a launch or a nested workflow() call may name: the built-ins, then the
// user's `workflows` directory of the configuration directory, then the project's
// `.tavik/workflows`. A name is kept at its first occurrence, so built-ins cannot be shadowed and
// a user workflow hides a project one. Built afresh on every launch; a run keeps its own copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/meta.hpp"

namespace tavik::workflow {

// A resolved script, or an entry of the library.
struct WorkflowScript {
  std::string script;  // the whole text, meta statement included
  WorkflowMeta meta;
  std::string source;  // "scriptPath", "inline", "resume", "built-in", "user" or "project"
  std::optional<std::filesystem::path> path;
};

// The `.js` files of one directory (not its subdirectories) whose metadata reads, in listing
// order; unreadable entries are skipped.
std::vector<WorkflowScript> list_workflow_dir(const std::filesystem::path& dir, std::string_view label);

std::vector<WorkflowScript> build_library(const std::filesystem::path& config_dir, const std::filesystem::path& cwd);

// The first entry whose metadata name is exactly `name`.
const WorkflowScript* find_in_library(const std::vector<WorkflowScript>& library, std::string_view name);

}  // namespace tavik::workflow
