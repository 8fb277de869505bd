#pragma once
// A tool call's content items as text: one item's text, the line-by-line view of a content list,
// blank-line removal, the whole-text diff lines of an edit and their change summary, and the
// test for a Read whose result is an image.
//
// Diff lines are strings with a marker first: " " unchanged, "-" removed, "+" added.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::tui {

namespace tool_helpers {

// "[image]", "[audio]", "[resource]", "[resource link]", "terminal <id>", a diff's path with its
// change summary, or the text itself; tabs become two spaces.
std::string content_text(const protocol::ToolCallContent& item);
std::string expand_tabs(std::string_view text);
// Every item's text split at line feeds (a final empty piece kept, carriage returns kept).
std::vector<std::string> content_lines(const std::vector<protocol::ToolCallContent>& content);
// The lines of one item's `content_text`, in order, each handed to `add`.
void for_each_content_line(const protocol::ToolCallContent& item, const std::function<void(std::string_view)>& add);

bool is_image_payload(const json::Value* type_value, const json::Value* file_value);
// A "Read" whose output names an image file.
bool is_image_read(std::string_view name, const std::optional<json::Value>& raw_output);

}  // namespace tool_helpers

namespace measure_render {
// Trailing blank lines removed; inner ones too unless `keep_inner_blank`.
std::vector<std::string> drop_blank_lines(std::vector<std::string> lines, bool keep_inner_blank);
}  // namespace measure_render

namespace edit_diff {
std::vector<std::string> whole_text_diff_lines(const std::optional<std::string>& old_text, std::string_view new_text);
// "Added 2 lines, removed 1 line", "Removed 3 lines", "No changes".
std::string change_summary(const std::vector<std::string>& lines);
// The pieces between line feeds: a carriage return before a line feed removed, no final empty piece.
std::vector<std::string_view> text_lines(std::string_view text);
}  // namespace edit_diff

}  // namespace tavik::tui
