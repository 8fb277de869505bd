#pragma once
// The one entry of message rendering: a message view becomes a tree of styled rows (one dedicated
// node, a stack of them, or glyph-prefixed lines as the fallback), measured and drawn by the
// terminal interface. Pure: nothing is kept between calls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/message_view.hpp"
#include "message/shared.hpp"
#include "messages/palette.hpp"

namespace tavik::message::render {

using messages::MessagePalette;

// The palette of the current theme.
MessagePalette theme_colors();
messages::NodeStyles node_styles(const MessagePalette& palette);

shared::RenderedMessage render_message(MessageView view, const MessagePalette& palette, std::uint16_t width,
                                       const std::optional<std::string>& left_header = std::nullopt,
                                       const std::optional<std::string>& right_header = std::nullopt);

// The fallback: every message as glyph-prefixed styled lines.
term::Text render_message_blocks(const MessageView& view, const MessagePalette& palette);

// The bullet of a tool use: failed, blinking while running (every second, by the view's clock),
// or plain.
term::Style tool_bullet_style(const std::optional<std::string>& id, const MessageView& view,
                              const MessagePalette& palette);

// Removes the system-reminder blocks at the start of a text (and its leading whitespace).
std::string strip_system_reminders(std::string_view text);

std::vector<term::Line> prefix_lines(std::string_view glyph, std::vector<term::Line> lines,
                                     const term::Style& glyph_style);
std::vector<term::Line> glyph_lines(std::string_view glyph, std::string_view text, const term::Style& glyph_style);
// The glyph and a space in front of the first row only (one bare glyph row when there are none).
std::vector<term::Line> glyph_rows(std::string_view glyph, std::vector<term::Line> rows,
                                   const term::Style& glyph_style);
// Rows whose texts hold line feeds, broken into one row per line with each piece's style kept; a
// carriage return before a line feed is dropped and a final line feed opens no empty row.
std::vector<term::Line> split_rows(std::vector<term::Line> rows);
term::Text glyph_line(std::string_view glyph, std::string_view text, const term::Style& glyph_style);

// ---- Edit preview ---------------------------------------------------------------------------------

struct EditPreview {
  std::string path;
  std::vector<std::vector<std::string>> hunks;
  std::optional<std::string> pending_text;
  std::uint64_t width = 0;
  bool collapsed = false;
  bool expanded = false;
};
struct EditPending {
  std::string header;
};
struct EditNote {
  std::string header;
};
struct EditDiff {
  std::string header;
  std::string path;
  std::vector<std::vector<std::string>> hunks;
  std::uint64_t content_width = 0;
};
using Edit = std::variant<EditPending, EditNote, EditDiff>;

Edit build_edit_preview(const EditPreview& preview);
std::vector<term::Line> edit_preview_lines(const Edit& edit, const MessagePalette& palette);
// The one hunk of a proposed change: the old lines removed, the new lines added.
std::vector<std::string> edit_hunk(const DiffContent& diff);

// ---- Node builders ----------------------------------------------------------------------------------

// `api_error`: the text is a failed request's notice (its row is marked so), not a model answer.
WidgetNode build_bullet_paragraph(std::string_view text, bool add_margin, const messages::NodeStyles& styles,
                                  const term::Style& glyph_style, std::uint16_t content_width, bool api_error);
WidgetNode build_thinking_node(std::string_view text, bool add_margin, bool hidden, bool collapsed, bool show_hint,
                               const messages::NodeStyles& styles, const term::Style& glyph_style);
WidgetNode build_tool_use_node(const std::optional<std::string>& id, const std::optional<std::string>& name,
                               const std::optional<std::string>& detail, const std::vector<std::string>& summary,
                               bool add_margin, const messages::NodeStyles& styles, const term::Style& glyph_style);
WidgetNode build_user_text_node(std::string_view text, bool add_margin, bool verbose,
                                const std::optional<std::string>& plan, const std::optional<std::string>& timestamp,
                                bool is_transcript_mode, const messages::NodeStyles& styles,
                                const term::Style& glyph_style);
// An attachment's rows; a listed directory hangs under its prompt ("⎿"), any other kind is a bullet.
WidgetNode build_attachment_node(const TranscriptAttachment& attachment, bool verbose, bool is_transcript_mode,
                                 bool add_margin, const messages::NodeStyles& styles, const term::Style& glyph_style);
WidgetNode build_tool_result_node(messages::common::ToolResultView view, const messages::NodeStyles& styles,
                                  const term::Style& glyph_style);

}  // namespace tavik::message::render
