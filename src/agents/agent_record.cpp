#include "agents/agent_record.hpp"

#include "agents/definition_file.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::agents {
namespace {

// The colour is not part of the definition; the dialog reads it from the file.
std::optional<std::string> front_matter_color(const std::filesystem::path& path) {
  Result<std::string> bytes = fs::read_stored_file_required(path, fs::kStoredFileLimit, "an agent file");
  if (!bytes.ok()) return std::nullopt;
  return front_matter_value(*bytes, "color");
}

}  // namespace

std::string_view memory_scope_name(AgentMemoryScope scope) {
  switch (scope) {
    case AgentMemoryScope::User:
      return "user";
    case AgentMemoryScope::Project:
      return "project";
  }
  return "user";
}

std::optional<AgentMemoryScope> memory_scope_from_name(std::string_view name) {
  if (name == "user") return AgentMemoryScope::User;
  if (name == "project") return AgentMemoryScope::Project;
  return std::nullopt;
}

AgentRecord agent_record_of(const AgentDefinition& d) {
  AgentRecord r;
  r.agent_type = d.name;
  r.description = d.description;
  r.system_prompt = d.system_prompt;
  r.tools = tool::filter::allowed_tool_names(d.tool_filter);
  r.model = d.model;
  r.effort = d.effort;
  r.source = d.source;
  if (d.memory) r.memory = memory_scope_from_name(*d.memory);
  if (d.file_path) {
    r.file_stem = d.file_path->stem().string();
    r.color = front_matter_color(*d.file_path);
  }
  return r;
}

}  // namespace tavik::agents
