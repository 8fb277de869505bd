/*
 * Decides how the parts of a message are shown, without drawing anything. project_blocks picks the
 * result by the kind of message: user blocks are first labelled by derive_image_labels and then
 * projected one by one, while assistant items go through classify_item. The results keep the order
 * and count of their source, because the line renderer in render.cpp pairs them with the original
 * blocks and items by index. The node path calls classify_item directly with a margin of its own
 * choosing. The functions share no state and leave their input unchanged.
 */
#include "message/project.hpp"

#include <array>
#include <string_view>

#include "protocol/tagged_union.hpp"

namespace tavik::message::project {
namespace {

// Tools whose calls the transcript shows elsewhere (task lists, plan mode, questions, search).
// ExitPlanMode is not among them: the plan a user approved stays readable in the transcript.
constexpr std::array<std::string_view, 9> kHiddenTools = {"TaskGet",    "TaskList",   "TaskStop",
                                                          "TodoWrite",  "TaskCreate", "TaskUpdate",
                                                          "ToolSearch", "EnterPlanMode", "AskUserQuestion"};

// An exact, case-sensitive match; classify_item passes an empty string for a call without a name,
// which matches no entry and so stays visible.
bool hidden_tool(std::string_view name) {
  for (std::string_view h : kHiddenTools) {
    if (h == name) return true;
  }
  return false;
}

}  // namespace

// classify_item compares this key with the expanded thinking key, so both must be written the same
// way: id "m1" and index 2 give "m1:2".
std::string item_key(std::string_view message_id, std::size_t index) {
  return std::string(message_id) + ":" + std::to_string(index);
}

// The flags a, b and c are the margin, verbose and transcript mode of the declaration. What
// first_flag and second_flag mean changes with the code, so a reader of the result must check the
// code first.
ItemClass classify_item(const AssistantItem& item, bool a, bool b, bool c,
                        const std::optional<std::string>& expanded_key, std::string_view key) {
  return std::visit(protocol::Overloaded{
                        [&](const ToolUseItem& t) {
                          return hidden_tool(t.name.value_or(std::string())) ? ItemClass{8, false, false, false}
                                                                             : ItemClass{2, a, false, false};
                        },
                        [&](const TextItem&) {
                          return ItemClass{3, a, b, false};
                        },
                        [&](const RedactedThinkingItem&) {
                          // For redacted thinking the first flag means "leave it out": it is set
                          // when neither verbose nor transcript mode is on. The margin moves to
                          // the second flag.
                          return ItemClass{4, !(b || c), a, false};
                        },
                        [&](const ThinkingItem&) {
                          // Thinking is hidden only in transcript mode with an expanded key set:
                          // "no-thinking" hides it outright, another item's key hides all but that
                          // item. Without a key nothing is hidden here.
                          const bool hidden =
                              c && expanded_key && (*expanded_key == "no-thinking" || *expanded_key != key);
                          return ItemClass{std::uint8_t(a ? 1 : 0), c, b, hidden};
                        },
                        [&](const NoteItem&) {
                          return ItemClass{6, a, b, false};
                        },
                        [&](const AdvisorItem&) {
                          return ItemClass{7, a, b || c, false};
                        },
                        [](const UndrawnItem&) {
                          return ItemClass{8, false, false, false};
                        },
                    },
                    item);
}

// Returns one label per block, so labels and blocks share indexes, while the paste ids are counted
// over images alone. Text, image, image with the single id "7" gives NotImage, PasteId "7",
// Ordinal 2.
std::vector<ImageLabel> derive_image_labels(const std::vector<UserBlock>& blocks,
                                            const std::vector<std::optional<std::string>>& ids) {
  std::vector<ImageLabel> labels;
  labels.reserve(blocks.size());
  std::size_t j = 0;
  for (const UserBlock& b : blocks) {
    if (!std::holds_alternative<UserImageBlock>(b)) {
      labels.emplace_back(NotImage{});
      continue;
    }
    if (j < ids.size() && ids[j]) {
      labels.emplace_back(PasteId{*ids[j]});
    } else {
      // The ordinal is the image's place among the images, counted from 1; images that do have an
      // id are counted too.
      labels.emplace_back(Ordinal{j + 1});
    }
    ++j;
  }
  return labels;
}

ProjectedBlock project_block(const UserBlock& block, const MessageView& view, const ImageLabel& label) {
  return std::visit(
      protocol::Overloaded{
          [&](const UserToolResultBlock&) -> ProjectedBlock {
            // Signed arithmetic: a width of 80 gives 75, and a width below 5 gives a negative
            // number instead of wrapping round.
            return ProjectedToolResult{std::int32_t(view.width) - 5, view.verbose, view.is_transcript_mode};
          },
          [&](const UserTextBlock&) -> ProjectedBlock {
            const auto* u = std::get_if<UserView>(&view.kind);
            return ProjectedText{u ? u->plan_content : std::nullopt, u ? u->timestamp : std::nullopt, view.add_margin,
                                 view.verbose, view.is_transcript_mode};
          },
          [&](const UserImageBlock&) -> ProjectedBlock {
            return ProjectedImage{label, view.add_margin};
          },
      },
      block);
}

ProjectedMessage project_blocks(const MessageView& view) {
  return std::visit(
      protocol::Overloaded{
          [&](const UserView& u) -> ProjectedMessage {
            // Checked before the blocks are projected: a compact summary is drawn as one text, so
            // its blocks get no projection of their own.
            if (u.is_compact_summary) return CompactSummary{view.is_transcript_mode};
            const auto labels = derive_image_labels(u.blocks, u.image_paste_ids);
            UserBlocks out;
            for (std::size_t i = 0; i < u.blocks.size(); ++i)
              out.blocks.push_back(project_block(u.blocks[i], view, labels[i]));
            return out;
          },
          [&](const AssistantView& a) -> ProjectedMessage {
            AssistantItems out;
            for (std::size_t i = 0; i < a.items.size(); ++i) {
              out.classes.push_back(classify_item(a.items[i], view.add_margin, view.verbose, view.is_transcript_mode,
                                                  view.expanded_thinking_key, item_key(a.id, i)));
            }
            return out;
          },
          [&](const AttachmentView& a) -> ProjectedMessage {
            return Attachment{a.attachment, view.add_margin, view.verbose, view.is_transcript_mode};
          },
          [&](const SystemView& s) -> ProjectedMessage {
            switch (s.subtype_code) {
              case 0:
                return CompactBoundary{};
              case 1:
                return HiddenBoundary{};
              case 2:
                return LocalCommandOutput{s.content.value_or(std::string()), s.level};
              default:
                return SystemMessage{s.content, s.subtype, s.level, view.add_margin, view.verbose};
            }
          },
          [](const ToolGroupView&) -> ProjectedMessage { return ToolGroupProjection{}; },
          [](const CollapsedGroupView&) -> ProjectedMessage { return CollapsedGroupProjection{}; },
      },
      view.kind);
}

}  // namespace tavik::message::project
