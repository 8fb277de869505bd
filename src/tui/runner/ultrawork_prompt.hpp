#pragma once
// Ultrawork: `/ultrawork <request>` (or `/ulw`), and an ordinary prompt that names the word
// "ultrawork" on its own, ask the model to orchestrate the request as a workflow. The model is
// sent the request behind a reminder that says so, and the turn runs under the workflow
// controller's policy (its tools offered directly, every other call refused with the reason);
// the transcript shows the request as typed.

#include <optional>
#include <string>
#include <string_view>

#include "session/prompt_executor.hpp"

namespace tavik::tui::runner {

// What an ultrawork turn is sent.
struct UltraworkPrompt {
  std::string display;     // what the transcript shows
  std::string model_text;  // the reminder, a blank line, then the request
  session::TurnToolPolicy tool_policy;
};

// The command's request: "/ultrawork" or "/ulw" alone (the command's name is then the request),
// or followed by one blank and the request, trimmed. `text` is trimmed at its end.
std::optional<std::string> parse_ultrawork_command(std::string_view text);

// The prompt for a request, from the command or the keyword.
UltraworkPrompt ultrawork_prompt(std::string request);

// The ultrawork prompt a typed text asks for: the command, or the word "ultrawork" standing on
// its own outside quotes, paths and slash commands. None for any other text.
std::optional<UltraworkPrompt> ultrawork_for_text(std::string_view text);

}  // namespace tavik::tui::runner
