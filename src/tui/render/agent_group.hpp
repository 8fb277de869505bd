#pragma once
// A run of background-agent launches drawn as one small tree: a header that counts the agents
// and blinks while any still runs, then two rows per agent (its type and description with its
// tool uses and tokens, then what it is doing or how it ended), read from the live records.
//
//   ● Running 2 agents… (Ctrl+O to expand)
//   ├ Explore(Find the config loader) · 4 tool uses · 1.2k tokens
//   │ ⎿  Reading src/config.rs
//   └ Agent(Check the tests)
//     ⎿  Launched

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/transcript_row.hpp"
#include "term/buffer.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"

namespace tavik::tui::transcript_segments {

// Draws the group of entries `indices` into `area` and returns the rows used. With `verbose` the
// entries are drawn one by one instead. Only (rows left under the header) / 2 agents are listed,
// all of them when the area's height is 65535.
std::uint16_t render_agent_group(std::span<const protocol::Message> entries, std::span<const std::size_t> indices,
                                 term::Rect area, term::Buffer& buf, const ThemeStyles& styles, std::uint8_t verbose,
                                 bool leading_gap, const TranscriptRenderOptions& options);

}  // namespace tavik::tui::transcript_segments
