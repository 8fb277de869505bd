// What the UserPromptSubmit hooks of a typed prompt do to it: a refusal stops it, added context
// follows its display text (and the text the model reads instead) inside an additional_context
// element, messages are kept for the user, and a hook runtime that failed changes nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tui/runner/prompt_submit_hooks.hpp"

namespace tavik::tui::runner {
namespace {

namespace effect = hooks::effect;

// One row gives what the hooks returned and the two texts of the prompt going in, then the verdict
// and the texts expected afterwards.
struct Case {
  const char* name;
  // Holds either the effects in the order they were returned or the error of a failed run, so both
  // outcomes go through the same call.
  Result<std::vector<hooks::HookEffect>> ran;
  std::string display;
  // Set only where the model reads something other than the display text, as with the reminder put
  // ahead of /ulw.
  std::optional<std::string> model_text;
  // What comes out.
  std::optional<std::string> refusal;
  std::vector<std::string> messages;
  std::optional<std::string> display_after;  // unset: unchanged
  std::optional<std::string> model_after;    // unset: unchanged
};

// Gives a braced list its vector type before it becomes a Result, so an empty list reads as a
// successful run with no effects.
std::vector<hooks::HookEffect> effects(std::vector<hooks::HookEffect> e) { return e; }

// Effects are read in order up to the first refusal. With "looked", a block and "never read", the
// block's reason becomes the refusal and only "looked" is kept. A stop without a reason gets a
// fixed sentence, so a refusal still has text to show. Effects that have no bearing on the prompt,
// such as a session title, are passed over.
TEST(PromptSubmitHooks, TheEffectsOfATypedPromptsHooks) {
  const std::vector<Case> cases = {
      {"no hook said anything", effects({}), "fix the build", std::nullopt, std::nullopt, {}, std::nullopt,
       std::nullopt},
      {"a failed hook runtime changes nothing", Error("failed to load hook settings: bad json"), "fix the build",
       std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
      {"context follows the prompt after a blank line", effects({effect::InjectContext{"the build is red"}}),
       "fix the build", std::nullopt, std::nullopt, {},
       "fix the build\n\n<additional_context>\nthe build is red\n</additional_context>", std::nullopt},
      {"context into an empty prompt has no blank line first", effects({effect::InjectContext{"ctx"}}), "",
       std::nullopt, std::nullopt, {}, "<additional_context>\nctx\n</additional_context>", std::nullopt},
      {"context follows the display text and what the model reads instead", effects({effect::InjectContext{"ctx"}}),
       "/ulw", "reminder\n\n/ulw", std::nullopt, {}, "/ulw\n\n<additional_context>\nctx\n</additional_context>",
       "reminder\n\n/ulw\n\n<additional_context>\nctx\n</additional_context>"},
      {"two hooks' contexts in their order",
       effects({effect::InjectContext{"one"}, effect::InjectContext{"two"}}), "go", std::nullopt, std::nullopt, {},
       "go\n\n<additional_context>\none\n</additional_context>\n\n<additional_context>\ntwo\n</additional_context>",
       std::nullopt},
      {"a message is kept for the user and the prompt goes on",
       effects({effect::SystemMessage{"checked"}, effect::SetSessionTitle{"Build"}}), "go", std::nullopt,
       std::nullopt, {"checked"}, std::nullopt, std::nullopt},
      {"a refusal stops the prompt; what came before it is still shown",
       effects({effect::SystemMessage{"looked"}, effect::BlockToolCall{"no forbidden words", {}},
                effect::SystemMessage{"never read"}}),
       "go", std::nullopt, "no forbidden words", {"looked"}, std::nullopt, std::nullopt},
      {"a hook asking that nothing go on stops it too", effects({effect::PreventContinuation{std::nullopt}}), "go",
       std::nullopt, "a UserPromptSubmit hook stopped the prompt", {}, std::nullopt, std::nullopt},
      {"other effects are ignored", effects({effect::RetryDeniedTool{}}), "go", std::nullopt, std::nullopt, {},
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The call edits both texts in place, so it works on copies and the row keeps the originals to
    // compare with.
    std::string display = c.display;
    std::optional<std::string> model_text = c.model_text;
    const PromptHookVerdict verdict = read_prompt_submit_effects(c.ran, display, model_text);
    // A failed hook run must leave this unset: the prompt goes on as if no hook had spoken.
    EXPECT_EQ(verdict.refusal, c.refusal) << c.name;
    EXPECT_EQ(verdict.messages, c.messages) << c.name;
    EXPECT_EQ(display, c.display_after.value_or(c.display)) << c.name;
    // Choosing between the optionals themselves lets a row expect an unset text. Context added to
    // a prompt without a model text must go into the display text alone and not create a second
    // text.
    EXPECT_EQ(model_text, c.model_after ? c.model_after : c.model_text) << c.name;
  }
}

}  // namespace
}  // namespace tavik::tui::runner
