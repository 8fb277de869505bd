/*
 * Looks up a skill by name and returns its expanded prompt as JSON for the caller to act on; the
 * call itself runs nothing the prompt describes. Both validate_input and call go through
 * parse_input, so the same input gets the same message from either. The registry comes from the
 * tool context, and expand_prompt fills in the variables and arguments.
 */
#include "skills/skill_tool.hpp"

#include <variant>

#include "platform/text/text.hpp"
#include "skills/skill_expansion.hpp"
#include "skills/skill_registry.hpp"
#include "tool/tool_context.hpp"

namespace tavik::skills {
namespace {

struct SkillToolInput {
  std::string skill;
  std::optional<std::string> args;
  // Starts as an empty object rather than null, so expand_prompt receives an object even when the
  // caller sends no variables.
  json::Value variables = json::Value::object();
};

// Returns the parsed input, or the error text as a plain string; callers tell them apart by asking
// the variant for a string first.
std::variant<SkillToolInput, std::string> parse_input(const json::Value& input) {
  if (!input.is_object()) return std::string("SkillTool input must be a JSON object");
  auto skill = input.find("skill");
  if (skill == input.end() || !skill->is_string()) return std::string("`skill` is required");
  // Accepts the name as a user would type it: " /commit " becomes "commit". The view points into
  // `input`, so it is copied before being stored.
  std::string_view name = text::trim(skill->get_ref<const std::string&>());
  while (name.starts_with('/')) name.remove_prefix(1);
  // Tested after the slashes are removed, so "/" alone is refused as empty too.
  if (name.empty()) return std::string("`skill` must not be empty");
  SkillToolInput out;
  out.skill = std::string(name);
  if (auto v = input.find("variables"); v != input.end()) {
    if (!v->is_object()) return std::string("`variables` must be an object");
    out.variables = *v;
  }
  // When the key is absent, args stays empty, which expand_prompt can tell from an empty string
  // the caller did send. An explicit null is not a string and is refused.
  if (auto a = input.find("args"); a != input.end()) {
    if (!a->is_string()) return std::string("`args` must be a string");
    out.args = a->get<std::string>();
  }
  return out;
}

}  // namespace

std::string_view SkillTool::description() const {
  return "Execute a skill within the main conversation.\n"
         "\n"
         "When users ask you to perform tasks, check if any of the available skills match. Skills provide specialized "
         "capabilities and domain knowledge.\n"
         "\n"
         "When users reference a \"slash command\" or \"/<something>\" (e.g., \"/commit\", \"/review-pr\"), they are "
         "referring to a skill. Use this tool to invoke it.\n"
         "\n"
         "How to invoke:\n"
         "- Use this tool with the skill name and optional arguments\n"
         "- Examples: `skill: \"commit\"`, `skill: \"commit\", args: \"-m 'Fix bug'\"`\n"
         "\n"
         "Important:\n"
         "- Available skills are listed in system-reminder messages in the conversation\n"
         "- When a skill matches the user's request, invoke the relevant Skill tool BEFORE generating any other "
         "response about the task\n"
         "- NEVER mention a skill without actually calling this tool\n"
         "- Do not invoke a skill that is already running";
}

json::Value SkillTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"skill", {{"type", "string"}, {"description", "Skill id."}}},
        {"variables", {{"type", "object"}, {"description", "Variables substituted into the skill prompt template."}}},
        {"args", {{"type", "string"}, {"description", "Optional slash-command arguments for the skill."}}}}},
      {"required", {"skill"}},
      {"additionalProperties", false}};
}

// Checks the form of the input only; whether the skill exists is first found out in call.
async::Task<tool::ToolResult<tool::ValidationResult>> SkillTool::validate_input(const json::Value& input) const {
  auto parsed = parse_input(input);
  if (auto* message = std::get_if<std::string>(&parsed)) co_return tool::ValidationResult::invalid(400, *message);
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> SkillTool::call(json::Value input, const tool::ToolContext& context) const {
  // Parsed again because call receives the raw JSON, not the result of validate_input, and so does
  // not depend on that having run.
  auto parsed = parse_input(input);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    co_return tool::ToolError::invalid_input("Skill", *message, 400);
  }
  // The context holds the tool layer's base type, which is cast down to reach find_skill. The cast
  // yields null both for no registry and for one of another type, and both end in the error below.
  auto registry = std::dynamic_pointer_cast<SkillRegistry>(context.skill_registry);
  if (!registry) {
    co_return tool::ToolError::execution_failed("Skill", "SkillTool requires a SkillRegistry on the ToolContext");
  }
  const auto& in = std::get<SkillToolInput>(parsed);
  // find_skill hands out a copy, so the entry stays valid here even if the skill is registered
  // anew meanwhile.
  auto entry = registry->find_skill(in.skill);
  if (!entry) co_return tool::ToolError::invalid_input("Skill", "unknown skill: " + in.skill, 400);
  // The stored content is left as it is; each call expands it afresh with its own arguments. The
  // allowed tools are only reported, as suggestions.
  co_return json::Value{{"skill", entry->name},
                        {"title", entry->display_name},
                        {"description", entry->description},
                        {"prompt", expand_prompt(*entry, in.args, in.variables)},
                        {"suggested_tools", entry->allowed_tools}};
}

}  // namespace tavik::skills
