#include "tui/runner/prompt_submit_hooks.hpp"

#include <variant>

#include "platform/log/log.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::submit";

}  // namespace

PromptHookVerdict read_prompt_submit_effects(const Result<std::vector<hooks::HookEffect>>& ran,
                                             std::string_view display_text, std::optional<std::string>& model_text) {
  PromptHookVerdict verdict;
  if (!ran) {
    log::warn(kTarget, "UserPromptSubmit hook runtime failed; continuing submit", {{"error", ran.error().message()}});
    return verdict;
  }
  namespace effect = hooks::effect;
  for (const hooks::HookEffect& e : *ran) {
    if (const auto* block = std::get_if<effect::BlockToolCall>(&e)) {
      verdict.refusal = block->reason;
      return verdict;
    }
    // A hook that asks that nothing go on stops the prompt as a refusal does.
    if (const auto* stop = std::get_if<effect::PreventContinuation>(&e)) {
      verdict.refusal = stop->reason.value_or("a UserPromptSubmit hook stopped the prompt");
      return verdict;
    }
    if (const auto* context = std::get_if<effect::InjectContext>(&e)) {
      std::string text = model_text ? std::move(*model_text) : std::string(display_text);
      if (!text.empty()) text += "\n\n";
      text += "<additional_context>\n" + context->text + "\n</additional_context>";
      model_text = std::move(text);
    } else if (const auto* title = std::get_if<effect::SetSessionTitle>(&e)) {
      log::info(kTarget, "UserPromptSubmit hook requested session title; TUI title mutation is not wired yet",
                {{"title", title->title}});
    } else if (const auto* message = std::get_if<effect::SystemMessage>(&e)) {
      verdict.messages.push_back(message->text);
    } else {
      log::debug(kTarget, "unsupported UserPromptSubmit hook effect ignored", {{"effect", hooks::effect_debug(e)}});
    }
  }
  return verdict;
}

}  // namespace tavik::tui::runner
