/*
 * Builds one body of text from the hand-off settings, line by line, then hashes that body and
 * wraps it in the capsule tag. Since the id covers the finished body, a change to the wording or
 * the order of the lines below gives a new id for the same settings.
 */
#include "tool/handoff_capsule.hpp"

#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace tavik::tool {

std::string worker_handoff_instructions(const ContextRequest& settings) {
  std::string body =
      "Handoff model: fresh worker runtime with curated semantic context. Do not replay prior tool calls or side "
      "effects; treat any observations as facts only.\n";
  body += "Context mode: " + std::string(context_mode_name(settings.mode)) + "\n";
  // Tests that a count was given, not its size: a request for 0 turns still gets its line.
  if (settings.include_recent_turns) {
    body += "Requested recent turns: " + std::to_string(*settings.include_recent_turns) + "\n";
  }
  body += "Tool results: " + std::string(tool_results_mode_name(settings.include_tool_results)) + "\n";
  body += "File context: " + std::string(file_context_mode_name(settings.include_files)) + "\n";
  if (settings.instructions) {
    body += "Additional handoff instructions:\n" + std::string(text::trim(*settings.instructions)) + "\n";
  }
  switch (settings.mode) {
    case ContextMode::PlanOnly:
      body += "Expected context: use only the explicit task prompt and any plan/instructions included there.\n";
      break;
    case ContextMode::Compact:
    case ContextMode::CompactWithRecentTurns:
      body +=
          "Expected context: compact semantic handoff only. The parent did not attach a raw transcript in this "
          "MVP.\n";
      break;
    case ContextMode::None:
    // These modes add no expectation of their own; the context mode line above still names them.
    case ContextMode::TranscriptSlice:
      break;
  }
  if (settings.include_tool_results != ToolResultsMode::None) {
    body +=
        "Tool fact policy: previously observed tool outputs may be summarized as facts, but historical "
        "Bash/Edit/Write/MCP/HTTP mutations must not be re-executed unless explicitly needed for this task.\n";
  }
  if (settings.include_files != FileContextMode::None) {
    body +=
        "File context policy: rely on explicit file paths and snippets in the task prompt; inspect current files "
        "before editing.\n";
  }
  // The hash covers the body without the tag, which could not hold its own digest. The body ends
  // in a newline, so the closing tag starts its own line.
  return "<ContextCapsule id=\"sha256:" + text::sha256_hex(body) + "\" version=\"1\">\n" + body + "</ContextCapsule>";
}

}  // namespace tavik::tool
