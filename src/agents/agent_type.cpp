#include "agents/agent_type.hpp"

namespace tavik::agents {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> validate_agent_type(std::string_view agent_type) {
  if (agent_type.empty()) return "Agent type is required";
  bool shape_ok = agent_type.size() > 1 && ascii_alnum(agent_type.front()) && ascii_alnum(agent_type.back());
  for (std::size_t i = 1; shape_ok && i + 1 < agent_type.size(); ++i) {
    shape_ok = ascii_alnum(agent_type[i]) || agent_type[i] == '-';
  }
  if (!shape_ok) {
    return "Agent type must start and end with alphanumeric characters and contain only letters, numbers, and "
           "hyphens";
  }
  if (agent_type.size() < 3) return "Agent type must be at least 3 characters long";
  if (agent_type.size() >= 50) return "Agent type must be less than 50 characters";
  return std::nullopt;
}

}  // namespace tavik::agents
