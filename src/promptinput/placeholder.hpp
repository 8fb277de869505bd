#pragma once
// What the empty composer says besides the text being typed: a reminder that queued messages can
// be edited, while the user is still new to queueing, else the placeholder of the moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::promptinput::prompt_input_placeholder {

inline constexpr std::string_view kQueuedMessagesHint = "Press up to edit queued messages";

// The hint line of an empty composer, the first rule that applies: none while there is text; the
// queued-messages hint while a message waits and fewer than three were queued in the session;
// the placeholder when it is there and not empty; else none.
std::optional<std::string> empty_composer_hint(std::string_view composer_text,
                                               const std::optional<std::string>& placeholder, bool queue_has_body,
                                               std::uint64_t queued_so_far);

}  // namespace tavik::promptinput::prompt_input_placeholder
