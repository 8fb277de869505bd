#pragma once
// Closing the image-generation tool calls of an answer: once the assistant message is written,
// each generated image of it is reported as a completed tool call (with the file it was saved
// to, or a note when it was not saved), and each image generation announced during the turn
// that the message does not hold is reported completed without details.

#include <string>
#include <vector>

#include "api/content.hpp"
#include "protocol/session_update.hpp"

namespace tavik::engine::executor {

// The updates for one assistant message's `content`, given the image-generation call ids the
// turn's stream announced, in the order they go out.
std::vector<protocol::SessionUpdate> generated_image_updates(const std::vector<api::ContentBlock>& content,
                                                             const std::vector<std::string>& announced);

}  // namespace tavik::engine::executor
