#pragma once
// The short tip line under the composer and the notices other parts post (an available update, a
// missing background supervisor). A notice is replaced by the next one posted with its
// identifier, and withdrawn by posting that identifier with a blank text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tui::input::prompt_tips {

struct PromptTip {
  std::string id;
  std::vector<std::string> lines;
};

struct PromptNotice {
  std::string id;
  std::string text;
  std::uint16_t priority = 0;
  std::uint8_t level = 0;

  friend bool operator==(const PromptNotice&, const PromptNotice&) = default;
};

// The idle tip ("idle-default") with its three lines in the order given.
PromptTip idle_default_tip(std::string_view first, std::string_view second, std::string_view third);

// A two-line tip; every situation's tip but the idle one is built this way.
PromptTip make_tip(std::string_view id, std::string_view first, std::string_view second);

// Removes the first notice with the same identifier (compared byte for byte), then appends the
// new one unless its text is blank: re-posting moves a notice to the end of the list.
void upsert_notice(std::vector<PromptNotice>& notices, PromptNotice notice);

}  // namespace tavik::tui::input::prompt_tips
