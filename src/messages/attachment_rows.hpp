#pragma once
// The rows an attachment's display shows, with the five row styles: the words were decided by
// `render_attachment`; here each becomes a row in its slot. The line renderer and the
// transcript's attachment node both start from these rows.
//
//   render_attachment_rows(d::MemoryRecall{..., "memory", 1, /*collapsed*/ true, ...}, styles)
//     -> {"Recalled 1 memory (Ctrl+O to expand)" dim}
#include <vector>

#include "messages/attachment.hpp"
#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages {

// Per file: its path and scheme followed by ":" (dim), then each of its lines.
std::vector<term::Line> activity_item_rows(const std::vector<FileDiagnostics>& files, const RowStyles& styles);

// Lines in the slot of their tone (a text with line feeds stays one row); a memory recall's
// header with the expand hint while collapsed and, expanded, "name: content" per memory; a text
// with one "[image #N]" row per image; diagnostics counted in the warning slot or listed per file;
// a task's or teammate's status; an inbox's entries.
std::vector<term::Line> render_attachment_rows(const AttachmentDisplay& display, const RowStyles& styles);

}  // namespace tavik::messages
