/*
 * Recognises an ultrawork request in typed text and builds the prompt for it. ultrawork_for_text
 * tries the slash command first and the bare keyword second, and both ways end in
 * ultrawork_prompt, so the reminder and the tool policy are the same for either.
 */
#include "tui/runner/ultrawork_prompt.hpp"

#include "platform/text/text.hpp"
#include "tui/runner/ultraplan/run.hpp"

namespace tavik::tui::runner {
namespace {

// Ends with an empty line, so the request appended to it starts a paragraph of its own.
constexpr std::string_view kReminder =
    "<system-reminder>\n"
    "The user explicitly requested ultrawork workflow orchestration. Use the Workflow tool to fulfill this request. "
    "This opt-in is a quality dial, not just permission: aim for the most exhaustive, correct result the task "
    "allows, and lean toward adversarially verifying findings rather than trusting a single pass. Scout first with "
    "Read/Glob/Grep when you need a work-list, then orchestrate. For research/review/audit-style requests, include "
    "a verification stage — adversarial verifiers prompted to REFUTE each finding, a multi-lens judge vote, or a "
    "completeness critic — and scale it to the request: a quick check earns a single-vote verify, a thorough audit "
    "earns a 3-5 vote adversarial pass plus a synthesis stage. Workflow waits for completion and returns the final "
    "result directly; do not call Sleep, poll task state, or read workflow journal files after Workflow unless the "
    "tool result reports an error requiring artifact inspection. Keep workflow meta as a static object literal "
    "only, with no functions or computed values.\n"
    "</system-reminder>\n\n";

}  // namespace

std::optional<std::string> parse_ultrawork_command(std::string_view text) {
  for (std::string_view word : {std::string_view("/ultrawork"), std::string_view("/ulw")}) {
    if (text == word) return std::string(word);
    // The blank after the word is required, so "/ulwx" is no command. The size test guards the
    // index that follows it. "/ulw fix tests" yields "fix tests".
    if (text.starts_with(word) && text.size() > word.size() && text[word.size()] == ' ') {
      const std::string request(text::trim(text.substr(word.size() + 1)));
      return request.empty() ? std::string(word) : request;
    }
  }
  return std::nullopt;
}

UltraworkPrompt ultrawork_prompt(std::string request) {
  UltraworkPrompt prompt;
  // Copies the request, so it has to run before the move into `display` empties it.
  prompt.model_text = std::string(kReminder) + request;
  prompt.display = std::move(request);
  prompt.tool_policy = session::workflow_controller_policy();
  return prompt;
}

std::optional<UltraworkPrompt> ultrawork_for_text(std::string_view text) {
  // Only the command test sees the text trimmed at its end. The keyword branch passes the text on
  // whole, with the word "ultrawork" still in it, whereas the command's own name is cut from the
  // request.
  if (auto request = parse_ultrawork_command(text::trim_end(text))) return ultrawork_prompt(std::move(*request));
  if (ultraplan_cmd::contains_trigger_word(text, "ultrawork", false)) return ultrawork_prompt(std::string(text));
  return std::nullopt;
}

}  // namespace tavik::tui::runner
