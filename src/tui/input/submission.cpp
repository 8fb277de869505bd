#include "tui/input/submission.hpp"

#include <set>

#include "platform/text/text.hpp"
#include "promptinput/prompt_surface.hpp"

namespace tavik::tui::input {

std::string apply_input_mode(std::string_view text, std::string_view mode_name) {
  if (mode_name == kBashMode && !text::is_blank(text) && !text.starts_with('!')) return "!" + std::string(text);
  return std::string(text);
}

std::string expand_prompt_placeholders(std::string_view text,
                                       const std::vector<protocol::StoredPastedContent>& contents) {
  const auto matches = promptinput::expand_placeholders(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const auto& m : matches) {
    // A match that starts inside the previous one would splice backwards: it stays plain text.
    if (m.start < pos) continue;
    out.append(text.substr(pos, m.start - pos));
    const protocol::StoredPastedContent* stored = nullptr;
    for (const auto& c : contents) {
      if (c.id == m.id && c.type == "text") {
        stored = &c;
        break;
      }
    }
    if (stored && stored->content) {
      out.append(*stored->content);
    } else {
      out.append(m.label);
    }
    pos = m.start + m.label.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<promptinput::PromptSubmission> build_prompt_submission(
    std::string_view text, const std::vector<protocol::StoredPastedContent>& contents,
    const MentionExpander& expander) {
  std::set<std::uint32_t> named;
  for (const auto& m : promptinput::expand_placeholders(text)) named.insert(m.id);
  std::vector<protocol::StoredPastedContent> taking_part;
  for (const auto& c : contents) {
    if (c.type != "image" || text.empty() || named.contains(c.id)) taking_part.push_back(c);
  }
  promptinput::PromptSubmission s;
  s.display_text = expand_prompt_placeholders(text, taking_part);
  MentionExpansion expansion;
  if (expander) expansion = expander(s.display_text);
  for (const auto& c : taking_part) {
    if (c.type == "image") s.images.push_back(c);
  }
  if (!expansion.mentions.empty()) s.model_text = s.display_text + expansion.listing_block;
  s.directory_mentions = std::move(expansion.mentions);
  if (s.display_text.empty() && s.images.empty() && s.directory_mentions.empty()) return std::nullopt;
  return s;
}

std::optional<promptinput::PromptSubmission> build_prompt_content(ComposerState& composer, std::string_view text,
                                                                  const MentionExpander& expander) {
  const std::string moded = apply_input_mode(text, composer.mode);
  auto submission = build_prompt_submission(moded, composer.pasted_contents, expander);
  if (!submission) return std::nullopt;
  composer.pasted_contents.clear();
  composer.next_paste_id = 1;
  composer.text.clear();
  composer.mode = kPromptMode;
  composer.cursor = 0;
  return submission;
}

}  // namespace tavik::tui::input
