#pragma once
// Session updates: the streamed progress records of a turn (`SessionUpdate`, fourteen kinds
// tagged by `sessionUpdate`) and `SessionUpdateParams`, which pairs one with its session id.
// They are the one currency between the engine, the ACP server (`session/update` notifications),
// the terminal interface and the event logs of background jobs.
//
// Writing builds a JSON value whose objects keep their keys in ascending byte order; every
// optional field is written only when present, except `imagePasteIds` of a queued user message
// (null when absent) and a diff's `oldText` (null when absent); token counts are written only
// when not 0. Reading works on a value parsed first: the tag must be a string among the fourteen,
// keys outside a kind's set are dropped, optional keys absent or null are none, token counts
// absent read as 0 (null fails), and a failure anywhere fails the whole update.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/reader.hpp"
#include "protocol/content_block.hpp"
#include "protocol/enums.hpp"
#include "protocol/session_offers.hpp"
#include "protocol/tagged_union.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::protocol {

// One piece of the assistant's reply, in stream order.
struct AgentMessageChunk {
  acp::ContentBlock content;

  friend bool operator==(const AgentMessageChunk&, const AgentMessageChunk&) = default;
};

// A user message queued for the session.
// The uuid of the row holding the user's answers to a question the model asked starts so: the row
// is kept for whoever reads the transcript, never sent to the model (which reads the answers as
// the call's result).
inline constexpr std::string_view kAskUserQuestionAnswerUuidPrefix = "u-ask-user-question-";

struct QueuedUserMessage {
  std::string uuid;
  std::vector<acp::ContentBlock> content;
  std::optional<std::vector<std::uint32_t>> image_paste_ids;

  friend bool operator==(const QueuedUserMessage&, const QueuedUserMessage&) = default;
};

// One piece of the model's thinking text.
struct ThinkingDelta {
  std::string text;

  friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
};

// The end of the current thinking block.
struct ThinkingEnd {
  friend bool operator==(const ThinkingEnd&, const ThinkingEnd&) = default;
};

// A tool call announced, with whatever it has so far. An empty list differs from an absent one.
struct ToolCall {
  std::string tool_call_id;
  std::string title;
  ToolKind kind = ToolKind::Other;
  ToolCallStatus status = ToolCallStatus::Pending;
  std::optional<std::vector<ToolCallContent>> content;
  std::optional<std::vector<ToolCallLocation>> locations;
  std::optional<json::Value> raw_input;   // a JSON object (the writer refuses anything else)
  std::optional<json::Value> raw_output;  // a JSON object (the writer refuses anything else)

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const ToolCall&, const ToolCall&);
};

// A change to the call announced with the same id: only the parts it reports.
struct ToolCallUpdate {
  std::string tool_call_id;
  std::optional<ToolCallStatus> status;
  std::optional<std::string> title;
  std::optional<std::vector<ToolCallContent>> content;
  std::optional<std::vector<ToolCallLocation>> locations;
  std::optional<json::Value> raw_output;  // a JSON object
  // What is not the call's own record (a JSON object): the engine puts the times of the call's
  // PreToolUse hooks there for the interface. It stays in the process: neither written nor read.
  std::optional<json::Value> meta;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const ToolCallUpdate&, const ToolCallUpdate&);
};

struct CompactingStarted {
  std::uint64_t messages_before = 0;

  friend bool operator==(const CompactingStarted&, const CompactingStarted&) = default;
};

struct CompactingDone {
  std::uint64_t messages_after = 0;
  bool used_model = false;  // true: a model-written summary replaced the history; false: truncated
  // Who asked for the compaction and whether it changed anything, for the wording of the live
  // notice in this process (see compaction_rows.hpp). Never written out: the protocol stream and
  // a job's event log carry the two counts only.
  std::optional<json::Value> meta;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const CompactingDone&, const CompactingDone&);
};

// The whole current plan.
struct Plan {
  std::vector<PlanEntry> entries;

  friend bool operator==(const Plan&, const Plan&) = default;
};

struct SlashCommands {
  std::vector<SlashCommand> commands;

  friend bool operator==(const SlashCommands&, const SlashCommands&) = default;
};

struct ConfigOptionUpdate {
  std::vector<ConfigOption> config_options;

  friend bool operator==(const ConfigOptionUpdate&, const ConfigOptionUpdate&) = default;
};

// The conversation context was cleared; `plan` is the plan submitted on leaving plan mode.
struct ContextReset {
  std::optional<std::string> plan;

  friend bool operator==(const ContextReset&, const ContextReset&) = default;
};

struct SessionInfoUpdate {
  std::optional<std::string> title;
  std::optional<std::string> updated_at;  // UTC text, as format_iso8601_utc writes it
  std::optional<json::Value> meta;        // `_meta`, a JSON object

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const SessionInfoUpdate&, const SessionInfoUpdate&);
};

struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct SessionUpdate : TaggedUnion<SessionUpdateKind, AgentMessageChunk, QueuedUserMessage, ThinkingDelta, ThinkingEnd,
                                   ToolCall, ToolCallUpdate, CompactingStarted, CompactingDone, Plan, SlashCommands,
                                   ConfigOptionUpdate, ContextReset, SessionInfoUpdate, TokenUsage> {
  using TaggedUnion::TaggedUnion;
};

struct SessionUpdateParams {
  std::string session_id;
  SessionUpdate update;

  friend bool operator==(const SessionUpdateParams&, const SessionUpdateParams&) = default;
};

// ---- Writing -----------------------------------------------------------------------------------

// The update as a JSON object. It fails only when a field that is a JSON object on the wire
// (`rawInput`, `rawOutput`, `_meta`) holds another kind of value; nothing partial is left then.
Result<json::Value> serialize_session_update(const SessionUpdate& update);

// {"sessionId": ..., "update": ...}: the params of `session/update` and the data of a job's
// "session_update" event.
Result<json::Value> serialize_session_update_params(const SessionUpdateParams& params);

// ---- Reading -----------------------------------------------------------------------------------

// The kinds alone, read from an update's object (the tag is skipped).
json::ReadStatus read_json(const json::Node& n, AgentMessageChunk& out);
json::ReadStatus read_json(const json::Node& n, QueuedUserMessage& out);
json::ReadStatus read_json(const json::Node& n, ThinkingDelta& out);
json::ReadStatus read_json(const json::Node& n, ThinkingEnd& out);
json::ReadStatus read_json(const json::Node& n, ToolCall& out);
json::ReadStatus read_json(const json::Node& n, ToolCallUpdate& out);
json::ReadStatus read_json(const json::Node& n, CompactingStarted& out);
json::ReadStatus read_json(const json::Node& n, CompactingDone& out);
json::ReadStatus read_json(const json::Node& n, Plan& out);
json::ReadStatus read_json(const json::Node& n, SlashCommands& out);
json::ReadStatus read_json(const json::Node& n, ConfigOptionUpdate& out);
json::ReadStatus read_json(const json::Node& n, ContextReset& out);
json::ReadStatus read_json(const json::Node& n, SessionInfoUpdate& out);
json::ReadStatus read_json(const json::Node& n, TokenUsage& out);

json::ReadStatus read_json(const json::Node& n, SessionUpdate& out);
json::ReadStatus read_json(const json::Node& n, SessionUpdateParams& out);

// Reads one update from a value parsed first; the error is the JSON reader's message.
Result<SessionUpdate> session_update_visitor(const json::Value& value);
Result<SessionUpdateParams> deserialize_session_update_params(const json::Value& value);

}  // namespace tavik::protocol
