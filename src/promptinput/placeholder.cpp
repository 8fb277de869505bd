#include "promptinput/placeholder.hpp"

namespace tavik::promptinput::prompt_input_placeholder {

std::optional<std::string> empty_composer_hint(std::string_view composer_text,
                                               const std::optional<std::string>& placeholder, bool queue_has_body,
                                               std::uint64_t queued_so_far) {
  if (!composer_text.empty()) return std::nullopt;
  // After a few queued messages the user knows the way back to them; the reminder gives way.
  if (queue_has_body && queued_so_far < 3) return std::string(kQueuedMessagesHint);
  if (placeholder && !placeholder->empty()) return placeholder;
  return std::nullopt;
}

}  // namespace tavik::promptinput::prompt_input_placeholder
