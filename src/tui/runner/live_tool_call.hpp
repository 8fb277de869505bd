#pragma once
// The live row of the call a permission question is about: the first tool row of the running
// turn whose call id is the question's, byte for byte. Its name stands in for a question without
// one, and the modal's body describes the call as the row does.

#include <optional>
#include <string_view>

#include "tui/input/permission_answer.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {

std::optional<input::LiveToolCall> live_tool_call(const TranscriptState& transcript, std::string_view call_id);

}  // namespace tavik::tui::runner
