#pragma once
// A message reduced to what the line renderer needs: each user block to its own item, each
// assistant item to a class saying how (and whether) it is shown.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "message/message_view.hpp"

namespace tavik::message::project {

// How an assistant item is shown. `code`: 0/1 thinking (1 with a blank row above), 2 tool use,
// 3 text, 4 redacted thinking, 6 note, 7 advisor, 8 hidden; the flags depend on the kind.
struct ItemClass {
  std::uint8_t code = 8;
  bool first_flag = false;
  bool second_flag = false;
  bool hidden = false;
  friend bool operator==(const ItemClass&, const ItemClass&) = default;
};

struct PasteId {
  std::string text;
};
struct Ordinal {
  std::uint64_t n = 0;
};
struct NotImage {};
using ImageLabel = std::variant<PasteId, Ordinal, NotImage>;

struct ProjectedText {
  std::optional<std::string> plan_content;
  std::optional<std::string> timestamp;
  bool add_margin = false;
  bool verbose = false;
  bool is_transcript_mode = false;
};
struct ProjectedImage {
  ImageLabel label;
  bool add_margin = false;
};
struct ProjectedToolResult {
  std::int32_t width_value = 0;
  bool full_output = false;
  bool transcript_mode = false;
};
using ProjectedBlock = std::variant<ProjectedText, ProjectedImage, ProjectedToolResult>;

struct HiddenBoundary {};
struct CompactBoundary {};
struct LocalCommandOutput {
  std::string text;
  std::optional<std::string> level;
};
struct Attachment {
  std::optional<TranscriptAttachment> attachment;
  bool add_margin = false, verbose = false, is_transcript_mode = false;
};
struct AssistantItems {
  std::vector<ItemClass> classes;
};
struct CompactSummary {
  bool is_transcript_mode = false;
};
struct UserBlocks {
  std::vector<ProjectedBlock> blocks;
};
struct SystemMessage {
  std::optional<std::string> content;
  std::optional<std::string> subtype;
  std::optional<std::string> level;
  bool add_margin = false, verbose = false;
};
struct ToolGroupProjection {};
struct CollapsedGroupProjection {};
using ProjectedMessage =
    std::variant<HiddenBoundary, CompactBoundary, LocalCommandOutput, Attachment, AssistantItems, CompactSummary,
                 UserBlocks, SystemMessage, ToolGroupProjection, CollapsedGroupProjection>;

ProjectedMessage project_blocks(const MessageView& view);
ProjectedBlock project_block(const UserBlock& block, const MessageView& view, const ImageLabel& label);
ItemClass classify_item(const AssistantItem& item, bool add_margin, bool verbose, bool is_transcript_mode,
                        const std::optional<std::string>& expanded_key, std::string_view item_key);
std::vector<ImageLabel> derive_image_labels(const std::vector<UserBlock>& blocks,
                                            const std::vector<std::optional<std::string>>& image_paste_ids);
// The message id, a colon and the item's index.
std::string item_key(std::string_view message_id, std::size_t index);

}  // namespace tavik::message::project
