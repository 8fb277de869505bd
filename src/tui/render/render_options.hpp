#pragma once
// What travels with every call into the transcript renderers: the caller's options and the live
// records of background agents, plus the tests that recognise a call that launched one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/transcript_row.hpp"

namespace tavik::tui {

enum class BackgroundAgentState : std::uint8_t { Running, Done, Failed, Stopped, Launched };

struct BackgroundAgentInfo {
  std::optional<std::uint64_t> tool_use_count;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::string> activity;
  std::optional<std::string> description;
  BackgroundAgentState state = BackgroundAgentState::Launched;
};

// Keyed by the id of the Agent call that launched the agent.
using AgentUsageMap = std::unordered_map<std::string, BackgroundAgentInfo>;

// Laid-out shell bodies kept between frames (tool_body_cache.hpp).
struct ToolBodyCache;

// A shared empty map for callers that keep none.
const AgentUsageMap& empty_agent_usage();

struct TranscriptRenderOptions {
  const AgentUsageMap* agent_usage = &empty_agent_usage();
  std::uint64_t agent_usage_generation = 0;
  std::optional<std::uint16_t> live_panel_max_rows;
  bool content_above = false;
  bool show_all_thinking = false;
  bool plain_system_rows = false;
  bool diff_flag = false;
  // Where shell bodies are kept between frames; none: laid out on every call. The transcript
  // renderer supplies its render cache's when the caller leaves this empty.
  ToolBodyCache* tool_bodies = nullptr;
  // The call a permission question waits for: its row says so until the user answers.
  std::optional<std::string> permission_tool_use_id;
  // The interface's clock (Unix milliseconds) for what counts time as it draws: a running shell
  // command's seconds.
  std::uint64_t now_ms = 0;

  const AgentUsageMap& usage() const { return agent_usage ? *agent_usage : empty_agent_usage(); }
};

// "background agent running", "... completed", "... failed", "... stopped", "... launched".
std::string_view background_notice_text(BackgroundAgentState s);

namespace transcript_segments {
// The launching tool uses of an assistant entry made only of blank text, thinking and background
// Agent launches; none otherwise.
std::optional<std::vector<const protocol::AssistantToolUseBlock*>> background_agent_launches(
    const protocol::Message& entry);
// An assistant entry with at least one block, every one of them thinking (redacted or not).
bool is_thinking_only(const protocol::Message& entry);
// An "Agent" call whose output object says "status": "async_launched".
bool is_background_agent_launch(std::string_view name, const std::optional<json::Value>& raw_output);
}  // namespace transcript_segments

}  // namespace tavik::tui
