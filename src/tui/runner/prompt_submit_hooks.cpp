#include "tui/runner/prompt_submit_hooks.hpp"

#include <variant>

#include "hooks/engine_effects.hpp"
#include "platform/log/log.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::submit";

}  // namespace

PromptHookVerdict read_prompt_submit_effects(const Result<std::vector<hooks::HookEffect>>& ran,
                                             std::string& display_text, std::optional<std::string>& model_text) {
  PromptHookVerdict verdict;
  if (!ran) {
    log::warn(kTarget, "UserPromptSubmit hook runtime failed; continuing submit", {{"error", ran.error().message()}});
    return verdict;
  }
  hooks::PromptSubmitEffects read = hooks::prompt_submit_effects(*ran);
  verdict.messages = std::move(read.messages);
  if (read.refusal) {
    verdict.refusal = std::move(read.refusal);
    return verdict;
  }
  for (const std::string& context : read.added_context) {
    const std::string block = "<additional_context>\n" + context + "\n</additional_context>";
    auto append = [&block](std::string& text) {
      if (!text.empty()) text += "\n\n";
      text += block;
    };
    append(display_text);
    // A prompt the model reads in another form (a command's expansion) gets the context too:
    // the model never reads the display text then, and the hook's words would be lost.
    if (model_text) append(*model_text);
  }
  for (const std::string& title : read.titles)
    log::info(kTarget, "UserPromptSubmit hook requested session title; TUI title mutation is not wired yet",
              {{"title", title}});
  return verdict;
}

bool tell_hook_settings_faults(App& app, HookFaultsTold& told) {
  if (hooks::hook_settings_faults_generation() == told.generation) return false;
  hooks::HookSettingsFaults now = hooks::current_hook_settings_faults();
  told.generation = now.generation;
  auto untold = hooks::untold_hook_settings_faults(told.faults, now.faults);
  for (const auto& fault : untold) app::push_system_message(app, protocol::SystemMessageLevel::Warning, fault.notice());
  if (!untold.empty()) app.transcript_follow = true;
  return !untold.empty();
}

}  // namespace tavik::tui::runner
