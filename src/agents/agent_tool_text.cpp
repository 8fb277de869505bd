#include "agents/agent_tool_text.hpp"

namespace tavik::agents {

std::string agent_tool_listing(const AgentRegistry& registry, bool use_worktree) {
  return use_worktree ? agent_listing_text(registry) : agent_listing_text_without_worktree(registry);
}

std::string agent_tool_prompt(std::string_view listing) {
  return "Launch specialized sub-agents for complex tasks. Use subagent_type for a matching agent; omit for "
         "general-purpose.\n\nAvailable agent types:\n" +
         std::string(listing);
}

std::string agent_tool_description(std::string_view listing) {
  std::string text =
      "Launch a new agent to handle complex, multi-step tasks autonomously.\n"
      "\n"
      "The Agent tool launches specialized agents (subprocesses) that autonomously handle complex tasks. Each agent "
      "type has specific capabilities and tools available to it.\n"
      "\n"
      "Available agent types and the tools they have access to:\n";
  text += listing;
  text +=
      "\n"
      "\n"
      "When using the Agent tool, specify a subagent_type parameter to select which agent type to use. Prefer a "
      "listed specialized agent whenever one matches the task; if you omit subagent_type, the general-purpose "
      "agent is used.\n"
      "\n"
      "## When NOT to use the Agent tool:\n"
      "- If you want to read a specific file path, use the Read or Glob tool instead of the Agent tool, to find "
      "the match more quickly\n"
      "- If you are searching for a specific class definition like \"class Foo\", use the Grep tool instead, to "
      "find the match more quickly\n"
      "- If you are searching for code within a specific file or set of 2-3 files, use the Read tool instead of "
      "the Agent tool, to find the match more quickly\n"
      "- Other tasks that are not related to the agent descriptions above\n"
      "\n"
      "## Usage notes\n"
      "- Always include a short description (3-5 words) summarizing what the agent will do\n"
      "- Launch multiple agents concurrently whenever possible, to maximize performance; to do that, use a single "
      "message with multiple tool uses\n"
      "- When the agent is done, it will return a single message back to you. The result returned by the agent is "
      "not visible to the user. To show the user the result, you should send a text message back to the user with "
      "a concise summary of the result.\n"
      "- You can optionally run agents in the background using the run_in_background parameter. When an agent "
      "runs in the background, you will be automatically notified when it completes - do NOT sleep, poll, or "
      "proactively check on its progress. Continue with other work or respond to the user instead.\n"
      "- Run an agent in the foreground when you need its result before you can proceed; run it in the background "
      "when you have genuinely independent work to do in parallel.\n"
      "- Clearly tell the agent whether you expect it to write code or just to do research (search, file reads, "
      "web fetches, etc.), since it is not aware of the user's intent\n"
      "- If the agent description mentions that it should be used proactively, then you should try your best to "
      "use it without the user having to ask for it first. Use your judgement.\n"
      "\n"
      "## Writing the prompt\n"
      "Brief the agent like a smart colleague who just walked into the room - it hasn't seen this conversation, "
      "doesn't know what you've tried, and doesn't understand why this task matters.\n"
      "- Explain what you're trying to accomplish and why.\n"
      "- Describe what you've already learned or ruled out.\n"
      "- Give enough context about the surrounding problem that the agent can make judgement calls rather than "
      "just following a narrow instruction.\n"
      "- If you need a short response, say so (\"report in under 200 words\").\n"
      "- Lookups: hand over the exact command. Investigations: hand over the question - prescribed steps become "
      "dead weight when the premise is wrong.\n"
      "\n"
      "Never delegate understanding. Don't write \"based on your findings, fix the bug\" or \"based on the "
      "research, implement it.\" Those phrases push synthesis onto the agent instead of doing it yourself. Write "
      "prompts that prove you understood: include file paths, line numbers, what specifically to change.\n"
      "\n"
      "Example usage:\n"
      "\n"
      "<example>\n"
      "user: \"Where are the permission rules for each tool registered?\"\n"
      "assistant: <thinking>The registration could live in several places and I don't know the file set. This "
      "is an open-ended search, so the Explore agent fits.</thinking>\n"
      "I'll use the Agent tool to launch the Explore agent to find where the tool permission rules are "
      "registered.\n"
      "<commentary>\n"
      "The location is unknown and will take several searches, so the read-only Explore agent is the right "
      "choice.\n"
      "</commentary>\n"
      "</example>\n"
      "\n"
      "<example>\n"
      "user: \"The streaming overlay flickers while an answer arrives. Can you find out why?\"\n"
      "assistant: <thinking>One quick Grep for the overlay's name tells me where to point the agent; the trace "
      "across components is the long part.</thinking>\n"
      "First a Grep for the overlay, then I'll launch the Explore agent with a precise prompt: trace how a "
      "streamed delta travels from tavik-engine through tavik-message to the redraw in tavik-tui, and report "
      "every place that clears or redraws the overlay, with file paths and line numbers.\n"
      "<commentary>\n"
      "A probe first keeps the brief precise; the tracing across three components is work for the agent.\n"
      "</commentary>\n"
      "</example>\n"
      "\n"
      "<example>\n"
      "user: \"Read the engine's query loop source file and explain its loop.\"\n"
      "assistant: <thinking>The user named the file; reading it directly is faster than any agent.</thinking>\n"
      "I'll read the file with the Read tool and explain the loop.\n"
      "<commentary>\n"
      "A single known file needs no agent: Read is the direct path.\n"
      "</commentary>\n"
      "</example>\n";
  return text;
}

json::Value agent_tool_input_schema() {
  const auto string_type = [] { return json::Value{{"type", "string"}}; };
  const auto string_enum = [](std::initializer_list<const char*> values) {
    json::Value e = json::Value::array();
    for (const char* v : values) e.push_back(v);
    return json::Value{{"type", "string"}, {"enum", e}};
  };
  const auto string_array = [] { return json::Value{{"type", "array"}, {"items", {{"type", "string"}}}}; };
  const std::initializer_list<const char*> kinds = {"research", "implementation", "verification", "other"};

  json::Value context = {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"mode", string_enum({"none", "plan_only", "compact", "compact_with_recent_turns", "transcript_slice"})},
        {"include_recent_turns", {{"type", "integer"}, {"minimum", 0}}},
        {"include_tool_results", string_enum({"none", "facts", "summary"})},
        {"include_files", string_enum({"none", "references", "contents"})},
        {"instructions", string_type()}}},
  };
  json::Value properties = {
      {"prompt", string_type()},
      {"subagent_type", string_type()},
      {"provider", string_type()},
      {"model", string_type()},
      {"modelProfile", string_type()},
      {"context", context},
      {"cacheStrategy", string_enum({"auto", "fresh", "stable_context_capsule", "provider_native",
                                     "provider_native_continuation", "no_cache"})},
      {"reasoningEffort", string_enum({"xhigh", "high", "medium", "low"})},
      {"description", string_type()},
      {"system", string_type()},
      {"name", string_type()},
      {"team_name", string_type()},
      {"mode", string_type()},
      {"allowed_tools", string_array()},
      {"task_kind", string_enum(kinds)},
      {"coordinator_task_kind", string_enum(kinds)},
      {"metadata", {{"type", "object"}}},
      {"run_in_background", {{"type", "boolean"}}},
      {"isolation", string_type()},
      {"cwd", string_type()},
      {"allowed_roots", string_array()},
  };
  return json::Value{{"type", "object"},
                     {"required", json::Value::array({"prompt"})},
                     {"additionalProperties", false},
                     {"properties", properties}};
}

}  // namespace tavik::agents
