#pragma once
// Finished tool calls as the transcript keeps them: each finished call adds a tool_result block
// (and, for a success, its structured result) to the turn's pending batch; the batch is written
// as one user entry right before the next entry that must follow the results.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/content.hpp"
#include "engine-core/query/query_event.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {

struct PendingToolResults {
  std::vector<api::ContentBlock> blocks;                        // tool_result blocks, in finish order
  std::vector<std::pair<std::string, json::Value>> structured;  // (tool_use_id, result) of successes
  std::vector<std::string> call_order;                          // the calls announced, as the model listed them
};

// The content of a successful call's result (with the approval note of a "permissionExtraText"
// string in the output), or the failure text; is_error set for a failure.
void add_finished_call(PendingToolResults& pending, std::string tool_use_id, std::string_view tool_name,
                       const ToolOutcome& outcome);

// Adds "User note after approving this tool call: <note>" (the note trimmed) unless the note is
// blank: after a blank line to a non-empty text, as the whole of an empty one, as one more part
// of a list.
void append_user_note(api::ToolResultContent& content, std::string_view note);

// The structured result kept for a call. A Read keeps no file data: an image, a PDF or extracted
// pages become a compact object (path, media type, sizes and counts), a text read loses its
// "content". Other tools' results are kept as they are.
json::Value render_file_tool_output(std::string_view tool_name, const json::Value& output);

// The user entry of a batch: {"message": {"content": [...], "role": "user"}} plus
// "toolUseResults" when any call succeeded. Tool results keep only their text parts, in the
// order of the calls (a result of a call not announced goes after them).
json::Value tool_result_batch_value(const PendingToolResults& batch);

}  // namespace tavik::engine::executor
