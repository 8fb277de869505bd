/*
 * Tells whether an assistant entry or tool call is a background agent launch or pure thinking, and
 * words the notice for an agent's state. The launch tests share one rule, an output object whose
 * status is "async_launched", read by launched.
 */
#include "tui/render/render_options.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui {

const AgentUsageMap& empty_agent_usage() {
  // A function-local static is built on first use and lives until exit, so the pointer that
  // TranscriptRenderOptions takes to it by default stays valid.
  static const AgentUsageMap kEmpty;
  return kEmpty;
}

std::string_view background_notice_text(BackgroundAgentState s) {
  switch (s) {
    case BackgroundAgentState::Running:
      return "background agent running";
    case BackgroundAgentState::Done:
      return "background agent completed";
    case BackgroundAgentState::Failed:
      return "background agent failed";
    case BackgroundAgentState::Stopped:
      return "background agent stopped";
    case BackgroundAgentState::Launched:
      return "background agent launched";
  }
  // Reached only for a value outside the enumerators.
  return "background agent launched";
}

namespace transcript_segments {

namespace {

bool launched(const json::Value& out) {
  if (!out.is_object()) return false;
  auto it = out.find("status");
  return it != out.end() && it->is_string() && it->get_ref<const std::string&>() == "async_launched";
}

}  // namespace

bool is_thinking_only(const protocol::Message& entry) {
  const auto* a = entry.get_if<protocol::AssistantMessage>();
  // An empty entry must be refused here, or the loop would pass it without having seen a thought.
  if (!a || a->message.content.empty()) return false;
  for (const auto& b : a->message.content)
    if (!b.is<protocol::AssistantThinkingBlock>() && !b.is<protocol::AssistantRedactedThinkingBlock>()) return false;
  return true;
}

bool is_background_agent_launch(std::string_view name, const std::optional<json::Value>& raw_output) {
  return name == "Agent" && raw_output && raw_output->is_object() && !raw_output->empty() && launched(*raw_output);
}

std::optional<std::vector<const protocol::AssistantToolUseBlock*>> background_agent_launches(
    const protocol::Message& entry) {
  using namespace protocol;
  const auto* a = entry.get_if<AssistantMessage>();
  if (!a) return std::nullopt;
  std::vector<const AssistantToolUseBlock*> out;
  for (const AssistantContentBlock& b : a->message.content) {
    if (const auto* t = b.get_if<AssistantTextBlock>()) {
      if (!text::is_blank(t->text)) return std::nullopt;
    } else if (b.is<AssistantThinkingBlock>() || b.is<AssistantRedactedThinkingBlock>()) {
      continue;
    } else if (const auto* u = b.get_if<AssistantToolUseBlock>()) {
      // One foreground call or other tool disqualifies the whole entry, not just that block.
      if (u->name != "Agent" || !u->raw_output || !launched(*u->raw_output)) return std::nullopt;
      out.push_back(u);
    } else {
      return std::nullopt;
    }
  }
  // A result therefore holds at least one pointer, each into entry, which must outlive it.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace transcript_segments

}  // namespace tavik::tui
