#pragma once
// Agent generation: the request that asks the model to propose a new agent from the user's plain
// description, and the reading of its answer.
//
// The answer is never parsed as one JSON document: models wrap the object in prose or code fences.
// The three string fields are looked up by key in the whole answer, then, failing that, inside
// the span from its first "{" to its last "}".

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::agents {

struct GeneratedAgent {
  std::string identifier;     // becomes the agent type
  std::string when_to_use;    // becomes the description ("whenToUse")
  std::string system_prompt;  // "systemPrompt"

  friend bool operator==(const GeneratedAgent&, const GeneratedAgent&) = default;
};

struct GenerationPrompt {
  std::string user_message;
  std::string system_prompt;
};

enum class GenerateErrorKind { NoJsonObject, InvalidJson, MissingFields };
struct GenerateError {
  GenerateErrorKind kind;
  std::string message;  // InvalidJson only
};

GenerationPrompt build_agent_generation_prompt(std::string_view request, const std::vector<std::string>& existing_types,
                                               bool with_memory_instructions);

// The string value of `"key"`: the first occurrence of the quoted key, then ":" and a string.
std::optional<std::string> extract_string_field(std::string_view text, std::string_view key);

std::optional<GeneratedAgent> parse_generated_fields(std::string_view text);

std::variant<GeneratedAgent, GenerateError> parse_generated_agent(std::string_view answer);

// The notice for a failed generation ("No JSON object found in model response.", ...).
std::string generate_error_text(const GenerateError& error);

}  // namespace tavik::agents
