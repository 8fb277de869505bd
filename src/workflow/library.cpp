/*
 * Collects workflow scripts and looks them up by name. build_library parses the built-in sources,
 * appends what list_workflow_dir finds in the two directories, then removes repeated names in that
 * order. A script that cannot be read or parsed is left out without an error, so find_in_library
 * reports it as absent.
 */
#include "workflow/library.hpp"

#include <set>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/text/text.hpp"
#include "workflow/builtin_workflows.hpp"

namespace tavik::workflow {

std::vector<WorkflowScript> list_workflow_dir(const std::filesystem::path& dir, std::string_view label) {
  std::vector<WorkflowScript> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A directory that is missing or cannot be opened gives an empty list, so neither workflow
  // directory has to exist.
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const std::string file = path.filename().string();
    const std::size_t dot = file.rfind('.');
    // The last dot decides: a.b.js is taken, while a file named just .js, with its dot at 0, is
    // not.
    if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "js") continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    auto text = fs::read_stored_file_required(path, fs::kStoredFileLimit, "a workflow script");
    if (!text || !text::is_valid_utf8(*text)) continue;
    auto parsed = parse_meta(*text);
    if (!parsed) continue;
    out.push_back(WorkflowScript{std::move(*text), std::move(parsed->meta), std::string(label), path});
  }
  return out;
}

std::vector<WorkflowScript> build_library(const std::filesystem::path& config_dir, const std::filesystem::path& cwd) {
  std::vector<WorkflowScript> all;
  for (const auto& source : builtin_workflow_sources()) {
    auto parsed = parse_meta(source);
    // The built-ins ship with the program; one that does not parse is a defect caught by tests.
    if (!parsed) continue;
    all.push_back(WorkflowScript{std::string(source), std::move(parsed->meta), "built-in", std::nullopt});
  }
  for (auto& entry : list_workflow_dir(config_dir / "workflows", "user")) all.push_back(std::move(entry));
  for (auto& entry : list_workflow_dir(cwd / ".tavik" / "workflows", "project")) all.push_back(std::move(entry));
  std::vector<WorkflowScript> out;
  std::set<std::string, std::less<>> seen;
  for (auto& entry : all) {
    // Names met twice within one directory are settled by listing order, which the file system
    // decides.
    if (seen.insert(entry.meta.name).second) out.push_back(std::move(entry));
  }
  return out;
}

// The pointer leads into the caller's vector and holds until that vector is changed or destroyed.
const WorkflowScript* find_in_library(const std::vector<WorkflowScript>& library, std::string_view name) {
  for (const auto& entry : library) {
    if (entry.meta.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace tavik::workflow
