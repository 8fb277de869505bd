#pragma once
// A stored attachment row (the JSON object under "attachment" in a transcript) as the attachment
// it describes, for the kinds the transcript keeps in a form this program can show.
#include <optional>

#include "messages/attachment.hpp"
#include "platform/json/json.hpp"

namespace tavik::messages {

// The kinds read, with their members:
//   "directory" {displayPath or path}
//   "teammate_mailbox" {messages: [{from, text, color, summary}], visible}
//   "recalled_memories" {memories: [{path, content}]}
//   "prompt_images" {text, imageNumbers: [n]}
//   "ide_diagnostics" {root, files: [{uri, diagnostics: [{message, line, column (0-based),
//                      severity ("error", "warning", "information", "hint"), code, source}]}]}
//   "task_status" {taskType, status, description, teammateName, teammateColor, isTeammate}
// Nothing for any other kind or a row without the members it needs.
std::optional<TranscriptAttachment> attachment_from_record(const json::Value& record);

}  // namespace tavik::messages
