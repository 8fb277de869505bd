#pragma once
// The user-side records of a turn: payloads of the user entries the turn executor writes to the
// transcript, writing one entry without ever failing the turn, folding user input that was
// queued while the turn ran into the conversation, the generated-images follow-up message, and
// small conversions the turn executor needs.
//
// Queued input, as the front ends build it: the typed text (left out when empty), one image per
// pasted image, the marker text block `<tavik-queued-user-input uuid="..." imagePasteIds="1,2" />`
// and, when the front end has a separate text for the model, a block that starts with
// "<tavik-queued-user-model-text>\n" followed by that text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/prompt_executor.hpp"
#include "session/transcript_entry.hpp"
#include "session/transcript_writer.hpp"
#include "api/content.hpp"
#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "protocol/content_block.hpp"

namespace tavik::engine::transcript {

using session::TranscriptEntry;

// {"message": {"role": "user", "content": content}} plus "isMeta", "runtimeContext" and
// "isVisibleInTranscriptOnly" set to true for each flag given (a flag not set is absent).
json::Value user_message_entry(json::Value content, bool is_meta, bool runtime_context,
                               bool visible_in_transcript_only);

// {"message": {"role": "user", "content": content}} plus, when `results` is not empty,
// "toolUseResults": tool-use id -> structured result (a later pair for the same id wins).
json::Value tool_results_entry(json::Value content, const std::vector<std::pair<std::string, json::Value>>& results);

// Appends `entry` to the session's transcript through the turn's writer (which knows the
// projects root, the session's working directory and its id). The entry as written goes onto
// `written` at once, whatever the disk later does, so the list always grows by one and the turn
// goes on; a write that fails is logged at warn as "tavik-engine failed to persist transcript
// entry" with `label` naming the entry.
void persist_entry(session::TranscriptWriter& writer, const TranscriptEntry& entry,
                   std::vector<TranscriptEntry>& written, std::string_view label);

using session::SkillInvocation;
// "" for none; "/name" (+ " args" when the arguments are not blank) for one;
// "[N skill invocation(s) requested]" for more.
std::string skill_invocation_label(const std::vector<SkillInvocation>& invocations);

// The prompt's blocks as model content, in order: text and images as they are; a resource link
// as a text block (`resource_link_text`); an embedded resource as an image when it holds a
// picture of a `readable_image_type` and nothing else, else as a text block
// (`embedded_resource_text`); audio as a text block saying it was left out (`audio_text`).
// No block is dropped.
std::vector<api::ContentBlock> prompt_blocks_to_model(const std::vector<protocol::acp::ContentBlock>& blocks);

// "resource <name> (<uri>)": a resource link as the model reads it.
std::string resource_link_text(const protocol::acp::ResourceLinkContent& link);

// An embedded resource as the model reads it: "resource <uri>", a line break and the text when it
// holds text; "resource <uri> (<mime type>, binary contents not included: they cannot be read)"
// when it holds only binary contents (the mime type and its comma left out when not given);
// "resource <uri>" when it holds neither.
std::string embedded_resource_text(const protocol::acp::ResourceBody& body);

// "audio (<mime type>, not included: audio cannot be heard)".
std::string audio_text(const protocol::acp::AudioContent& audio);

// The picture types every model provider here takes inline.
bool readable_image_type(std::string_view mime_type);

// The readable items of a stored tool result's "content" array (text, image, base64 document).
std::vector<api::ToolResultContentBlock> tool_result_blocks_from_json(const std::vector<json::Value>& values);

// A copy in which a tool result keeps only its text items, each image or document replaced by a
// text standing for it; other blocks are copied unchanged.
inline constexpr std::string_view kStoredImageStandIn = "[image shown to the model; not kept in the transcript]";
inline constexpr std::string_view kStoredDocumentStandIn = "[document shown to the model; not kept in the transcript]";
api::ContentBlock text_only_tool_result(const api::ContentBlock& block);

// The uuid of the first complete queued-input marker.
std::optional<std::string> queued_input_uuid(const api::ModelMessage& message);
// The message without its marker blocks.
api::ModelMessage strip_queued_markers(const api::ModelMessage& message);
// What the model should read of a queued message: the model text and the images when there is
// a model-text block, else the message without markers.
api::ModelMessage queued_model_view(const api::ModelMessage& message);
// Wraps every text block in the queued-input reminder (inserting one around "" when there is
// no text block).
void wrap_queued_reminder(api::ModelMessage& message);
// The model view, wrapped in the reminder when the message carries a marker with a uuid.
api::ModelMessage queued_message_for_model(const api::ModelMessage& message);

// The follow-up naming the saved files of the answer's generated images; none without any.
std::optional<api::ModelMessage> generated_images_message(const std::vector<api::ContentBlock>& blocks);

// The readable unsigned 32-bit numbers of a comma-separated list (others skipped).
std::vector<std::uint32_t> parse_paste_ids(std::string_view text);

// Nanoseconds since the Unix epoch (0 before it).
unsigned __int128 now_unix_nanos();

}  // namespace tavik::engine::transcript
