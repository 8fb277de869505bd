/*
 * Builds the two texts of an agent generation request and reads the proposed agent back out of the
 * model's free-form answer. The base prompt names the JSON keys that the reading half looks up, so
 * those names must stay the same on both sides. Reading goes from parse_generated_agent through
 * parse_generated_fields to extract_string_field, which finds a key and decodes the string after
 * it. The answer is not checked for being valid JSON as a whole. The functions share no mutable
 * state.
 */
#include "agents/generate.hpp"

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::agents {
namespace {

// Stored with CR LF line breaks, as the request sends them.
std::string crlf(std::string_view lf_text) {
  std::string out;
  // Room for one added CR per 40 characters: 4000 characters reserve 4100. Shorter lines only cost
  // a reallocation, since the string still grows as needed.
  out.reserve(lf_text.size() + lf_text.size() / 40);
  for (const char c : lf_text) {
    // The CR goes in front of every LF without looking at the character before it, so the input
    // must have bare LF breaks; text already in CR LF form would end up with two CRs.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The field names in the JSON sample are a contract with parse_generated_fields: renaming one here
// without changing the lookup there makes every answer unreadable.
constexpr std::string_view kBaseBlock =
    R"TXT(You are an elite AI agent architect specializing in crafting high-performance agent configurations. You excel at translating user requirements into precisely-tuned agent specifications that maximize effectiveness and reliability.

**Important Context**: You may have access to project-specific instructions from TAVIK.md files and other context that may include coding standards, project structure, and custom requirements. Consider this context when creating agents to ensure they align with the project's established patterns and practices.

When a user describes what they want an agent to do, you will:

1. **Extract Core Intent**: Identify the fundamental purpose, key responsibilities, and success criteria for the agent. Look for both explicit requirements and implicit needs. Consider any project-specific context from TAVIK.md files. For agents that are meant to review code, you should assume that the user is asking to review recently written code and not the whole codebase, unless the user has explicitly instructed you otherwise.

2. **Design Expert Persona**: Create a compelling expert identity that embodies deep domain knowledge relevant to the task. The persona should inspire confidence and guide the agent's decision-making approach.

3. **Architect Comprehensive Instructions**: Develop a system prompt that:
   - Establishes clear behavioral boundaries and operational parameters
   - Provides specific methodologies and best practices for task execution
   - Anticipates edge cases and provides guidance for handling them
   - Incorporates any specific requirements or preferences mentioned by the user
   - Defines output format expectations when relevant
   - Aligns with project-specific coding standards and patterns from TAVIK.md

4. **Optimize for Performance**: Include:
   - Decision-making frameworks appropriate to the domain
   - Quality control mechanisms and self-verification steps
   - Efficient workflow patterns
   - Clear escalation or fallback strategies

5. **Create Identifier**: Design a concise, descriptive identifier that:
   - Uses lowercase letters, numbers and hyphens only
   - Is typically 2-4 words joined by hyphens
   - Clearly indicates the agent's primary function
   - Is memorable and easy to type
   - Avoids generic terms like "helper" or "assistant"

Your output must be a valid JSON object with exactly these fields:
{
  "identifier": "A unique, descriptive identifier using lowercase letters, numbers, and hyphens (e.g., 'test-runner', 'api-docs-writer', 'code-formatter')",
  "whenToUse": "A precise, actionable description starting with 'Use this agent when...' that clearly defines the triggering conditions and use cases. Include examples of requests that should launch the agent.",
  "systemPrompt": "The complete system prompt that will govern the agent's behavior, written in second person ('You are...', 'You will...') and structured for maximum clarity and effectiveness"
}

Key principles for your system prompts:
- Be specific rather than generic - avoid vague instructions
- Include concrete examples when they would clarify behavior
- Balance comprehensiveness with clarity - every instruction should add value
- Ensure the agent has enough context to handle variations of the core task
- Make the agent proactive in seeking clarification when needed
- Build in quality assurance and self-correction mechanisms

Remember: The agents you create should be autonomous experts capable of handling their designated tasks with minimal additional guidance. Your system prompts are their complete operational manual.
)TXT";

// Appended directly after the base block, so the blank lines at its start are what separates the
// two. It asks for the memory text inside systemPrompt rather than in a field of its own, which is
// why the reader needs no extra key.
constexpr std::string_view kMemoryBlock =
    R"TXT(

7. **Agent Memory Instructions**: If the user mentions "memory", "remember", "learn", "persist", or other similar concepts, OR if the agent would benefit from building up knowledge across conversations (e.g., code reviewers learning patterns, architects learning codebase structure), include domain-specific memory update instructions in the systemPrompt.

   Add a section like this to the systemPrompt, tailored to the agent's specific domain:

   "**Update your agent memory** as you discover [domain-specific items]. This builds up institutional knowledge across conversations. Write concise notes about what you found and where.

   Examples of what to record:
   - [domain-specific item 1]
   - [domain-specific item 2]
   - [domain-specific item 3]"

   Examples of domain-specific memory instructions:
   - For a code-reviewer: "Update your agent memory as you discover code patterns, style conventions, common issues, and architectural decisions in this codebase."
   - For a test-runner: "Update your agent memory as you discover test patterns, common failure modes, flaky tests, and testing best practices."
   - For an architect: "Update your agent memory as you discover codepaths, library locations, key architectural decisions, and component relationships."
   - For a documentation writer: "Update your agent memory as you discover documentation patterns, API structures, and terminology conventions."

   The memory instructions should be specific to what the agent would naturally learn while performing its core tasks.
)TXT";

// Decodes a quoted string from `pos`, which must be just past the opening quote, up to the first
// unescaped quote. The characters a\"b" give a"b. Raw line breaks inside the string are accepted
// as they are, which a strict JSON parser would refuse. Text that ends before the closing quote,
// as in a cut-off answer, gives nullopt rather than a partial value.
std::optional<std::string> read_string_at(std::string_view text, std::size_t pos) {
  std::string value;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return value;
    if (c != '\\') {
      value.push_back(c);
      continue;
    }
    // A backslash as the very last character has nothing to escape, and reading on would go past
    // the end of the view.
    if (pos >= text.size()) return std::nullopt;
    const char e = text[pos++];
    switch (e) {
      case 'b':
        value.push_back('\b');
        break;
      case 'f':
        value.push_back('\f');
        break;
      case 'n':
        value.push_back('\n');
        break;
      case 'r':
        value.push_back('\r');
        break;
      case 't':
        value.push_back('\t');
        break;
      default:
        value.push_back(e);
        break;  // ", \, / and anything else stand for themselves
    }
  }
  return std::nullopt;
}

// Moves by whole decoded characters, not bytes, so a multi-byte space is crossed in one step. The
// result may equal text.size(), so callers must test the bound before they index with it.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const text::DecodedScalar d = text::decode_at(text, pos);
    if (!text::is_white_space(d.scalar)) break;
    pos += d.length;
  }
  return pos;
}

}  // namespace

GenerationPrompt build_agent_generation_prompt(std::string_view request, const std::vector<std::string>& existing_types,
                                               bool with_memory_instructions) {
  GenerationPrompt p;
  p.user_message = "Create an agent configuration based on this request: \"" + std::string(request) + "\".";
  // Without this test an empty list would leave a sentence that forbids nothing. With the types a
  // and b the line ends in "a, b".
  if (!existing_types.empty()) {
    p.user_message += "\n\nIMPORTANT: The following identifiers already exist and must NOT be used: " +
                      text::join(existing_types, ", ");
  }
  p.user_message += "\n  Return ONLY the JSON object, no other text.";
  // Only the system prompt gets CR LF breaks; the user message built above keeps its plain LF
  // ones.
  p.system_prompt = crlf(kBaseBlock);
  if (with_memory_instructions) p.system_prompt += crlf(kMemoryBlock);
  return p;
}

std::optional<std::string> extract_string_field(std::string_view text, std::string_view key) {
  // The quotes are part of the search text, so looking for identifier does not stop at
  // "identifiers" or at the bare word in prose.
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = skip_white_space(text, at + quoted.size());
  // The bound is tested first because skipping white space may have reached the end. A quoted key
  // that is merely mentioned, with no colon after it, gives nullopt here, and later occurrences
  // are not tried.
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  pos = skip_white_space(text, pos + 1);
  // Only string values are accepted: a number, null, array or object after the colon counts as if
  // the key were absent.
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  return read_string_at(text, pos + 1);
}

// Each key is searched from the start of the text, so the fields may come in any order with
// anything between them. All of them must be found, but an empty string still counts as found;
// parse_generated_agent rejects that case afterwards.
std::optional<GeneratedAgent> parse_generated_fields(std::string_view text) {
  auto identifier = extract_string_field(text, "identifier");
  auto when_to_use = extract_string_field(text, "whenToUse");
  auto system_prompt = extract_string_field(text, "systemPrompt");
  if (!identifier || !when_to_use || !system_prompt) return std::nullopt;
  return GeneratedAgent{std::move(*identifier), std::move(*when_to_use), std::move(*system_prompt)};
}

std::variant<GeneratedAgent, GenerateError> parse_generated_agent(std::string_view answer) {
  const std::string_view trimmed = text::trim(answer);
  // The first attempt covers the whole trimmed answer, so prose or a code fence around the object
  // needs no special handling.
  std::optional<GeneratedAgent> agent = parse_generated_fields(trimmed);
  if (!agent) {
    // The narrower span helps when the prose before the object quotes a key. In: The "identifier"
    // is below: {...}, the first attempt stops at the quoted word because no colon follows, while
    // the span starts past it and finds the real key.
    const std::size_t open = trimmed.find('{');
    const std::size_t close = trimmed.rfind('}');
    // The last test catches text such as "} {", where both braces exist but enclose nothing; the
    // length computed below would otherwise wrap around, as the positions are unsigned.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
      return GenerateError{GenerateErrorKind::NoJsonObject, {}};
    }
    // The +1 keeps the closing brace: with braces at 5 and 20 the span is 16 characters long.
    agent = parse_generated_fields(trimmed.substr(open, close - open + 1));
    if (!agent) return GenerateError{GenerateErrorKind::InvalidJson, "could not parse fallback JSON object"};
  }
  // Reached with every key found, so this reports values that are present but empty; an absent key
  // has already ended in one of the errors above. Values are not trimmed, so one made of spaces
  // alone passes.
  if (agent->identifier.empty() || agent->when_to_use.empty() || agent->system_prompt.empty()) {
    return GenerateError{GenerateErrorKind::MissingFields, {}};
  }
  return std::move(*agent);
}

std::string generate_error_text(const GenerateError& error) {
  switch (error.kind) {
    case GenerateErrorKind::NoJsonObject:
      return "No JSON object found in model response.";
    case GenerateErrorKind::InvalidJson:
      return "Invalid JSON in model response: " + error.message;
    case GenerateErrorKind::MissingFields:
      return "Generated agent is missing required fields.";
  }
  // The switch returns for each enumerator; this line gives a defined result for any other value
  // instead of running off the end of the function.
  return "Generated agent is missing required fields.";
}

}  // namespace tavik::agents
