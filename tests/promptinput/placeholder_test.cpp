// What an empty composer says: the queued-messages reminder while the user is new to queueing,
// else the placeholder, never anything over typed text.
#include "promptinput/placeholder.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput::prompt_input_placeholder {
namespace {

TEST(EmptyComposerHint, FirstRuleThatApplies) {
  const std::optional<std::string> tip = std::string("Try /help");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> placeholder;
    bool queued;
    std::uint64_t queued_so_far;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"typed text hides everything", "x", tip, true, 0, std::nullopt},
      {"a blank is typed text too", " ", tip, false, 0, std::nullopt},
      {"queued, new to queueing", "", tip, true, 2, std::string(kQueuedMessagesHint)},
      {"queued, learned after three", "", tip, true, 3, tip},
      {"queued, learned, no placeholder", "", std::nullopt, true, 3, std::nullopt},
      {"nothing queued", "", tip, false, 0, tip},
      {"empty placeholder is none", "", std::string(), false, 0, std::nullopt},
      {"the count never wraps", "", tip, true, UINT64_MAX, tip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(empty_composer_hint(c.text, c.placeholder, c.queued, c.queued_so_far), c.hint) << c.name;
  }
}

}  // namespace
}  // namespace tavik::promptinput::prompt_input_placeholder
