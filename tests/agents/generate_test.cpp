/*
 * Checks both ends of generating an agent with a model: the prompts sent out and the reading of
 * the answer. The answer table runs free text through parse_generated_agent and compares the three
 * fields, or the error text, as one string. The request test fixes the user message in full, but
 * the long system prompt only by its start, its size, its line endings and the place of the
 * optional memory block.
 */
#include <gtest/gtest.h>

#include "agents/generate.hpp"

namespace tavik::agents {
namespace {

std::string outcome(std::string_view answer) {
  // The result is a variant, so once get_if finds no error the std::get below can take the agent
  // without throwing.
  const auto r = parse_generated_agent(answer);
  if (const auto* e = std::get_if<GenerateError>(&r)) return generate_error_text(*e);
  const auto& g = std::get<GeneratedAgent>(r);
  return g.identifier + " | " + g.when_to_use + " | " + g.system_prompt;
}

TEST(AgentGeneration, ReadsTheAnswer) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"systemPrompt":"You test.","extra":1,"identifier":"test-runner","whenToUse":"Use this agent when tests run"})",
       "test-runner | Use this agent when tests run | You test."},
      {"Here it is:\n```json\n{\n  \"identifier\" : \"doc-writer\",\n  \"whenToUse\":\t\"Use this agent when docs\",\n"
       "  \"systemPrompt\": \"Line one\\nSay \\\"hi\\\" \\/ \\u0041\"\n}\n```\nEnjoy!",
       "doc-writer | Use this agent when docs | Line one\nSay \"hi\" / u0041"},
      {"I chose the \"identifier\" field "
       "carefully.\n{\"identifier\":\"a-b\",\"whenToUse\":\"w\",\"systemPrompt\":\"s\"}",
       "a-b | w | s"},
      {"No object at all.", "No JSON object found in model response."},
      {"} backwards {", "No JSON object found in model response."},
      {R"({"identifier":null,"whenToUse":"w","systemPrompt":"s"})",
       "Invalid JSON in model response: could not parse fallback JSON object"},
      {R"({"identifier":"x","whenToUse":"w","systemPrompt":"unterminated})",
       "Invalid JSON in model response: could not parse fallback JSON object"},
      {R"({"identifier":"x","whenToUse":"","systemPrompt":"s"})", "Generated agent is missing required fields."},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(outcome(answer), expected) << answer;
}

TEST(AgentGeneration, RequestTexts) {
  // The request is placed between quotes as it is, so its own quotes appear unescaped in the
  // message. With no existing identifiers the whole IMPORTANT paragraph is left out.
  const GenerationPrompt none = build_agent_generation_prompt("review \"my\" code", {}, false);
  EXPECT_EQ(none.user_message,
            "Create an agent configuration based on this request: \"review \"my\" code\".\n  Return ONLY the JSON "
            "object, no other text.");
  const GenerationPrompt two = build_agent_generation_prompt("x", {"a", "b"}, true);
  EXPECT_EQ(two.user_message,
            "Create an agent configuration based on this request: \"x\".\n\nIMPORTANT: The following identifiers "
            "already exist and must NOT be used: a, b\n  Return ONLY the JSON object, no other text.");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(none.system_prompt.rfind("You are an elite AI agent architect specializing in crafting "
                                     "high-performance agent configurations.",
                                     0),
            0u);
  EXPECT_TRUE(none.system_prompt.ends_with("\r\n"));
  // The two stored blocks keep their sizes: the base alone, then the memory block after it.
  EXPECT_EQ(none.system_prompt.size(), 3635u);
  // Sizes are in bytes and count each line break as two, so any edit to a stored block must change
  // its number here: 3635 + 1560 = 5195.
  EXPECT_EQ(two.system_prompt.size(), 3635u + 1560u);
  EXPECT_EQ(none.system_prompt.find("7. **Agent Memory Instructions**"), std::string::npos);
  EXPECT_EQ(two.system_prompt.substr(0, none.system_prompt.size()), none.system_prompt);
  EXPECT_TRUE(
      two.system_prompt.substr(none.system_prompt.size()).starts_with("\r\n\r\n7. **Agent Memory Instructions**"));
  // Every line break is CR LF.
  for (std::size_t i = 0; i < two.system_prompt.size(); ++i) {
    // Looking one back is valid because the prompt starts with a letter, so a line feed can't be
    // at index 0.
    if (two.system_prompt[i] == '\n') ASSERT_EQ(two.system_prompt[i - 1], '\r') << i;
  }
}

}  // namespace
}  // namespace tavik::agents
