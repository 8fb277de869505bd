#pragma once
// The transcript rows that stand for an in-process agent's own conversation (a sub-agent or a
// teammate of the session), so the ordinary transcript renderers draw it like any session: its
// replies as assistant rows, its tool activity as "agent_tool" system rows. Each row is stamped
// with the time it is made; the caller's ids keep rows of one millisecond apart.
//
//   auto reply = agent_rows::assistant_text_row("a-agent-" + id + "-3", "Done.");
//   auto tool  = agent_rows::agent_tool_row("s-agent-tool-start-" + id + "-4", "Read src/main.cpp");

#include <string>

#include "protocol/transcript_row.hpp"

namespace tavik::promptinput::agent_rows {

// An assistant row holding exactly one text block with `text` (empty text included).
protocol::Message assistant_text_row(std::string id, std::string text);

// A system row of subtype "agent_tool" whose content is `text`; no level, not marked meta.
protocol::Message agent_tool_row(std::string id, std::string text);

}  // namespace tavik::promptinput::agent_rows
