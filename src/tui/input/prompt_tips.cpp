/*
 * Builds tip records and maintains a notice list owned by the caller, in which upsert_notice drops
 * the old entry before it decides whether to add the new one.
 */
#include "tui/input/prompt_tips.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/text.hpp"

namespace tavik::tui::input::prompt_tips {

PromptTip idle_default_tip(std::string_view first, std::string_view second, std::string_view third) {
  return {"idle-default", {std::string(first), std::string(second), std::string(third)}};
}

PromptTip make_tip(std::string_view id, std::string_view first, std::string_view second) {
  return {std::string(id), {std::string(first), std::string(second)}};
}

void upsert_notice(std::vector<PromptNotice>& notices, PromptNotice notice) {
  auto same = std::find_if(notices.begin(), notices.end(), [&](const PromptNotice& n) { return n.id == notice.id; });
  if (same != notices.end()) notices.erase(same);
  // The old entry is already gone here, so returning early is what withdraws it.
  if (text::trim(notice.text).empty()) return;
  notices.push_back(std::move(notice));
}

}  // namespace tavik::tui::input::prompt_tips
