#pragma once
// How a turn records what the lead's teammates sent: the model reads it as a reminder, and the
// user sees it too, as the teammates' rows of the transcript. It is written as a visible user
// entry (so a resumed session shows it again and the model reads it again) and announced to the
// front end as a message the turn took in, so the rows show while the turn runs.

#include <cstdint>

#include "api/request.hpp"
#include "engine/executor/turn_record.hpp"

namespace tavik::engine::executor {

// Whether the message holds messages of teammates ("<teammate-message teammate_id=...>").
bool carries_teammate_messages(const api::ModelMessage& message);

// Writes the message as a user entry of the turn and tells the front end.
async::Task<void> record_teammate_messages(TurnRecord& turn, const api::ModelMessage& message,
                                           std::uint64_t iteration);

}  // namespace tavik::engine::executor
