#pragma once
// What the UserPromptSubmit hooks said about a prompt typed while no turn runs, read before the
// prompt is sent:
//
//   auto ran = local_session::run_prompt_submit_hooks_blocking(session, runtime, "fix the build");
//   PromptHookVerdict verdict = read_prompt_submit_effects(ran, text, model_text);
//   if (verdict.refusal) ...  // show the prompt, the hooks' messages and the refusal; send nothing
//
// A refusal (or a hook asking that nothing go on) keeps the prompt from the model; context a hook
// adds follows the prompt's text inside an <additional_context> element, in what the model reads
// and what the session stores as the prompt. The row drawn as it is sent was recorded before the
// hooks ran and the history holds what was typed. A hook's message is shown as an info line. A
// hook runtime that failed is logged and the prompt goes on unchanged: a broken hook never keeps
// the user from working.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hooks/runtime.hpp"
#include "hooks/settings.hpp"
#include "platform/base/error.hpp"

namespace tavik::tui {
struct App;
}

namespace tavik::tui::runner {

struct PromptHookVerdict {
  std::optional<std::string> refusal;  // the reason the prompt must not be sent
  std::vector<std::string> messages;   // the hooks' messages for the user, in order
};

// `display_text` is the prompt as typed; `model_text`, when set, what the model reads instead. The
// context the hooks add is appended to `display_text`, and to `model_text` when it is set. The
// effects after a refusal are not read.
PromptHookVerdict read_prompt_submit_effects(const Result<std::vector<hooks::HookEffect>>& ran,
                                             std::string& display_text, std::optional<std::string>& model_text);

// The hook settings faults the transcript has shown, and the record's generation when last looked.
struct HookFaultsTold {
  std::uint64_t generation = 0;
  std::vector<hooks::HookSettingsFault> faults;
};

// Shows a warning line for each hook settings file that newly failed to load (its hooks are off),
// once while the fault lasts; cheap when nothing changed, so the loop calls it on every pass.
// True when a line was added.
bool tell_hook_settings_faults(App& app, HookFaultsTold& told);

}  // namespace tavik::tui::runner
