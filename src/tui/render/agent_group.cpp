#include "tui/render/agent_group.hpp"

#include "design-system/shortcut_hint.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "tui/render/agent_report.hpp"
#include "tui/render/message_items.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"

namespace tavik::tui::transcript_segments {

namespace {

using protocol::AssistantToolUseBlock;

std::string_view state_text(BackgroundAgentState s) {
  switch (s) {
    case BackgroundAgentState::Running: return "Running";
    case BackgroundAgentState::Done: return "Done";
    case BackgroundAgentState::Failed: return "Failed";
    case BackgroundAgentState::Stopped: return "Stopped";
    case BackgroundAgentState::Launched: return "Launched";
  }
  return "Launched";
}

bool is_finished(BackgroundAgentState s) {
  return s == BackgroundAgentState::Done || s == BackgroundAgentState::Failed || s == BackgroundAgentState::Stopped;
}

std::optional<json::Value> input_map(const AssistantToolUseBlock& use) {
  if (!use.input.is_object()) return std::nullopt;
  return use.input;
}

// "Explore(Find the config loader) · 4 tool uses · 1.2k tokens"
std::string title_of(const AssistantToolUseBlock& use, const BackgroundAgentInfo* rec) {
  const std::optional<json::Value> input = input_map(use);
  std::string description;
  if (rec && rec->description && !text::trim(*rec->description).empty())
    description = std::string(text::trim(*rec->description));
  else if (auto d = transcript::agent_description(input))
    description = *d;
  else
    description = "background agent";
  std::string title = transcript::tool_display_name("Agent", input) + "(" + description + ")";
  if (rec && rec->tool_use_count)
    title += " \u00b7 " + std::to_string(*rec->tool_use_count) + (*rec->tool_use_count == 1 ? " tool use" : " tool uses");
  if (rec && rec->total_tokens) title += " \u00b7 " + tool_helpers::token_figure(*rec->total_tokens);
  // The agent's type and description are the model's: a hidden or reordering character in them
  // is shown as its escape, as the agent's own call row shows it.
  return text::escape_format_characters(title);
}

std::string status_of(const BackgroundAgentInfo* rec) {
  if (!rec) return "Launched";
  // The activity names the agent's task in the model's words: escaped as the title is.
  if (rec->activity && !text::is_blank(*rec->activity)) return text::escape_format_characters(text::trim(*rec->activity));
  return std::string(state_text(rec->state));
}

std::uint16_t row(std::string text, const term::Style& style, std::string_view glyph, const term::Style& glyph_style,
                  term::Rect area, term::Buffer& buf) {
  std::vector<term::Line> lines;
  for (std::string_view piece : split_into_slices(text, '\n')) lines.emplace_back(term::Span(std::string(piece), style));
  return tool_helpers::draw_bullet_row(std::move(lines), text, glyph, glyph_style, area, buf);
}

}  // namespace

std::uint16_t render_agent_group(std::span<const protocol::Message> entries, std::span<const std::size_t> indices,
                                 term::Rect area, term::Buffer& buf, const ThemeStyles& styles, std::uint8_t verbose,
                                 bool leading_gap, const TranscriptRenderOptions& options) {
  if (area.height == 0 || area.width == 0 || indices.empty()) return 0;
  auto rest = [&](std::uint16_t used) {
    return term::Rect{area.x, term::sat_add(area.y, used), area.width, term::sat_sub(area.height, used)};
  };
  if (verbose != 0) {
    std::uint16_t used = 0;
    for (std::size_t i = 0; i < indices.size() && used < area.height; ++i) {
      const protocol::Message& entry = entries[indices[i]];
      // Hidden thinking keeps its place: the members after it still start with a gap.
      if (!options.show_all_thinking && is_thinking_only(entry)) continue;
      used = term::sat_add(used, transcript::render_message_items(entry, rest(used), buf, styles, verbose,
                                                                  i == 0 ? leading_gap : true, std::nullopt, options));
    }
    return used;
  }

  std::vector<const AssistantToolUseBlock*> launches;
  for (std::size_t i : indices)
    if (auto found = background_agent_launches(entries[i])) launches.insert(launches.end(), found->begin(), found->end());
  if (launches.empty()) return 0;

  std::uint16_t used = 0;
  if (leading_gap) {
    if (area.height == 1) return 1;
    used = 1;
  }

  const AgentUsageMap& usage = options.usage();
  auto record = [&](const AssistantToolUseBlock* use) -> const BackgroundAgentInfo* {
    auto it = usage.find(use->id);
    return it == usage.end() ? nullptr : &it->second;
  };
  bool failed = false;
  bool finished = !usage.empty();
  for (const AssistantToolUseBlock* use : launches) {
    const BackgroundAgentInfo* rec = record(use);
    failed = failed || (rec && rec->state == BackgroundAgentState::Failed);
    finished = finished && rec && is_finished(rec->state);
  }

  const std::size_t count = launches.size();
  const std::string header = std::string(finished ? "Ran" : "Running") + " " + std::to_string(count) +
                             (count == 1 ? " agent" : " agents") + "\u2026 (" +
                             design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
  term::Style bullet = styles.muted;
  if (failed)
    bullet = styles.error_bold;
  else if (!finished && (styles.clock_ms / 1000) % 2 == 1)
    bullet = styles.muted.dim();
  used = term::sat_add(used, row(header, styles.plain, "\u25cf", bullet, rest(used), buf));

  const std::size_t listed =
      area.height == 0xFFFF ? count : std::min<std::size_t>(count, term::sat_sub(area.height, used) / 2);
  for (std::size_t i = 0; i < listed && used < area.height; ++i) {
    const AssistantToolUseBlock* use = launches[i];
    const BackgroundAgentInfo* rec = record(use);
    const bool last = i + 1 == count;
    used = term::sat_add(used, row(title_of(*use, rec), styles.plain, last ? "\u2514" : "\u251c", styles.muted,
                                   rest(used), buf));
    if (used >= area.height) break;
    used = term::sat_add(used, row("\u23bf  " + status_of(rec), styles.muted, last ? " " : "\u2502", styles.muted,
                                   rest(used), buf));
  }
  return used;
}

}  // namespace tavik::tui::transcript_segments
