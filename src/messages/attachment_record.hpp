#pragma once
// A stored attachment row (the JSON object under "attachment" in a transcript) as the attachment
// it describes, for the kinds the transcript keeps in a form this program can show.
#include <optional>

#include "messages/attachment.hpp"
#include "platform/json/json.hpp"

namespace tavik::messages {

// "directory" {displayPath or path} and "teammate_mailbox" {messages: [{from, text, color,
// summary}], visible}; nothing for any other kind or a row without the members it needs.
std::optional<TranscriptAttachment> attachment_from_record(const json::Value& record);

}  // namespace tavik::messages
