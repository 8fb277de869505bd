#pragma once
// How a turn records a message the front end queued while it ran (the marker form is described in
// engine-core/query/transcript.hpp): a user entry under the message's own uuid, flagged
// "queuedCommand", holding what the user sees; "modelContent" when the model read something else
// (a separate model text); "imagePasteIds" when images were pasted.

#include <cstdint>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "protocol/content_block.hpp"

namespace tavik::engine::executor {

// The `imagePasteIds` of the first complete marker that has the attribute; unreadable pieces are
// skipped. Empty when no marker carries it.
std::vector<std::uint32_t> queued_image_paste_ids(const api::ModelMessage& message);

// The entry's value: {"imagePasteIds"?, "iteration", "message": {"content", "role": "user"},
// "modelContent"?, "queuedCommand": true}.
json::Value queued_input_entry(const api::ModelMessage& message, std::uint64_t iteration);

// The message without its markers, as protocol blocks for the front end: texts and images only.
std::vector<protocol::acp::ContentBlock> queued_visible_blocks(const api::ModelMessage& message);

}  // namespace tavik::engine::executor
