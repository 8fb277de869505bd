#pragma once
// How a turn records what the lead's teammates sent while no turn ran, taken in with the prompt:
// it reaches the model beside the prompt, as the user's own words do, so it is written as a
// visible user entry after the prompt (a resumed session shows the teammates' rows again and its
// model reads them again) and announced to the front end as a message the turn took in, so the
// rows show while the turn runs. What a running turn takes in between its requests is recorded
// as the loop's other injections are, as a meta entry nothing is announced for.

#include <cstdint>

#include "api/request.hpp"
#include "engine/executor/turn_record.hpp"

namespace tavik::engine::executor {

// Writes the message as a user entry of the turn and tells the front end.
async::Task<void> record_teammate_messages(TurnRecord& turn, const api::ModelMessage& message,
                                           std::uint64_t iteration);

}  // namespace tavik::engine::executor
