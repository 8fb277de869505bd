/*
 * Turns session updates into short progress lines and logs the updates as job events.
 * describe_session_update picks the words, apply_progress_summary decides whether a line may
 * replace the job's summary, and record_session_updates joins the two with the event log. At most
 * one line of a batch reaches the summary, and updates without a line are logged all the same. The
 * order of log appends and state writes matters, since the event count kept in the state has to
 * follow the lines already written.
 */
#include "background/progress_line.hpp"

#include <iterator>

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

namespace acp = protocol::acp;
using protocol::ToolCallStatus;
using protocol::ToolKind;

// Limits the quoted text only; a prefix such as "responding: " comes on top of it.
constexpr std::size_t kLineChars = 96;

// Trims first, so leading white space does not use up the limit.
std::string cut(std::string_view text) { return truncate_chars(text::trim(text), kLineChars); }

std::string_view verb_of(ToolKind kind) {
  switch (kind) {
    case ToolKind::Read:
      return "reading";
    case ToolKind::Edit:
      return "editing";
    case ToolKind::Delete:
      return "deleting";
    case ToolKind::Move:
      return "moving";
    case ToolKind::Search:
      return "searching";
    case ToolKind::Execute:
      return "running";
    case ToolKind::Think:
      return "thinking";
    case ToolKind::Fetch:
      return "fetching";
    case ToolKind::Other:
      return "using tool";
  }
  return "using tool";
}

// The kind shows only while the call is in progress: a Read call goes from "preparing" to
// "reading" to "completed".
std::string_view call_word(const protocol::ToolCall& call) {
  switch (call.status) {
    case ToolCallStatus::Pending:
      return "preparing";
    case ToolCallStatus::InProgress:
      return verb_of(call.kind);
    case ToolCallStatus::Completed:
      return "completed";
    case ToolCallStatus::Failed:
      return "failed";
  }
  return "preparing";
}

std::string_view update_word(std::optional<ToolCallStatus> status) {
  if (!status) return "tool";
  switch (*status) {
    case ToolCallStatus::Pending:
      return "tool pending";
    case ToolCallStatus::InProgress:
      return "tool running";
    case ToolCallStatus::Completed:
      return "tool completed";
    case ToolCallStatus::Failed:
      return "tool failed";
  }
  return "tool";
}

// Tries the title, then the status, then the raw output, so a bare output is described only when
// nothing better came. An output object with three keys gives "tool output: 3 field(s)"; an output
// that is not an object gives no line.
std::optional<std::string> describe_tool_update(const protocol::ToolCallUpdate& u) {
  if (u.title && !text::is_blank(*u.title)) return std::string(update_word(u.status)) + ": " + cut(*u.title);
  if (u.status) return std::string(update_word(u.status));
  if (u.raw_output && u.raw_output->is_object()) {
    return "tool output: " + std::to_string(u.raw_output->size()) + " field(s)";
  }
  return std::nullopt;
}

std::optional<std::string> describe_plan(const protocol::Plan& plan) {
  if (plan.entries.empty()) return std::nullopt;
  // The first entry stands in when none is in progress, whatever its own status. With a pending
  // entry followed by two in progress, the second entry is chosen.
  const protocol::PlanEntry* chosen = &plan.entries.front();
  for (const auto& e : plan.entries) {
    if (e.status == protocol::PlanEntryStatus::InProgress) {
      chosen = &e;
      break;
    }
  }
  return "plan: " + cut(chosen->content);
}

// Stops at zero when the clock lies behind the stored time. With now 5 and then 8, plain unsigned
// subtraction would wrap to a huge number and end the quiet spell early.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

// Only blank text gives none. Resource names and URIs are used whole, without the cut that text
// gets.
std::optional<std::string> describe_content_block(const acp::ContentBlock& block) {
  return std::visit(
      protocol::Overloaded{
          [](const acp::TextContent& t) -> std::optional<std::string> {
            if (text::is_blank(t.text)) return std::nullopt;
            return cut(t.text);
          },
          [](const acp::ImageContent&) -> std::optional<std::string> { return "image"; },
          [](const acp::AudioContent&) -> std::optional<std::string> { return "audio"; },
          [](const acp::ResourceContent& r) -> std::optional<std::string> { return "resource " + r.resource.uri; },
          [](const acp::ResourceLinkContent& l) -> std::optional<std::string> { return "resource " + l.name; },
      },
      block.value);
}

// The visitor has no catch-all, so a new kind of update needs its own lambda here before this
// compiles. An empty result means the update is logged but never becomes the summary.
std::optional<std::string> describe_session_update(const protocol::SessionUpdate& update) {
  using namespace protocol;
  return std::visit(Overloaded{
                        [](const AgentMessageChunk& c) -> std::optional<std::string> {
                          auto d = describe_content_block(c.content);
                          if (!d) return std::nullopt;
                          return "responding: " + *d;
                        },
                        [](const QueuedUserMessage& q) -> std::optional<std::string> {
                          // Blank blocks are passed over: blank text followed by an image gives
                          // "queued reply: image".
                          for (const auto& block : q.content) {
                            if (auto d = describe_content_block(block)) return "queued reply: " + *d;
                          }
                          return std::nullopt;
                        },
                        [](const ThinkingDelta& t) -> std::optional<std::string> {
                          if (text::is_blank(t.text)) return std::nullopt;
                          return "thinking: " + cut(t.text);
                        },
                        [](const ThinkingEnd&) -> std::optional<std::string> { return std::nullopt; },
                        [](const ToolCall& call) -> std::optional<std::string> {
                          return std::string(call_word(call)) + ": " + cut(call.title);
                        },
                        [](const ToolCallUpdate& u) { return describe_tool_update(u); },
                        [](const CompactingStarted&) -> std::optional<std::string> { return "compacting context"; },
                        [](const CompactingDone&) -> std::optional<std::string> { return "compacted context"; },
                        [](const Plan& p) { return describe_plan(p); },
                        [](const SlashCommands&) -> std::optional<std::string> { return std::nullopt; },
                        [](const ConfigOptionUpdate&) -> std::optional<std::string> { return std::nullopt; },
                        [](const ContextReset&) -> std::optional<std::string> { return "context reset"; },
                        [](const SessionInfoUpdate& s) -> std::optional<std::string> {
                          if (!s.title || text::is_blank(*s.title)) return std::nullopt;
                          return "session: " + cut(*s.title);
                        },
                        [](const TokenUsage&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    update.value);
}

// Only a running job takes a line, so the "needs input" text of a waiting job is not overwritten
// by late updates. The state is left untouched whenever this returns false.
bool apply_progress_summary(JobState& state, std::uint64_t now_ms, const std::string& line) {
  if (state.status != JobStatus::Running) return false;
  // A summary without a time has no quiet spell, so the line goes in at once.
  if (state.summary_updated_at_ms && since(now_ms, *state.summary_updated_at_ms) < kProgressSummaryEveryMs) {
    return false;
  }
  state.summary = line;
  state.summary_updated_at_ms = now_ms;
  state.updated_at_ms = now_ms;
  return true;
}

Status record_session_update(const std::filesystem::path& config_dir, std::string_view job_id,
                             const protocol::SessionUpdateParams& params) {
  return record_session_updates(config_dir, job_id, std::span<const protocol::SessionUpdateParams>(&params, 1));
}

Status record_session_updates(const std::filesystem::path& config_dir, std::string_view job_id,
                              std::span<const protocol::SessionUpdateParams> batch) {
  if (batch.empty()) return ok_status();
  std::vector<PendingJobEvent> events;
  events.reserve(batch.size());
  std::optional<std::string> line;
  std::size_t described = 0;  // the update whose line the summary would take
  for (const auto& params : batch) {
    auto data = protocol::serialize_session_update_params(params);
    // An update that cannot be serialized is logged as an empty object, which keeps one event per
    // update and so keeps `described` a valid index into `events`.
    events.push_back({"session_update", data ? std::move(*data) : json::Value::object()});
    // Taken in turn, the batch's first describable update is the one the summary would take: it
    // starts the quiet spell that leaves the rest of the batch out.
    if (!line) {
      line = describe_session_update(params.update);
      if (line) described = events.size() - 1;
    }
  }
  // Nothing in the batch has a line, so the summary is not looked at.
  if (!line) return append_job_events(config_dir, job_id, events);
  const std::uint64_t now = now_unix_ms();
  // Most batches find the job's summary fresh: a look without the lock lets them go out as one
  // append and one count. A record that does not read takes the careful road, which names why.
  {
    auto seen = read_job_state(config_dir, job_id);
    if (seen) {
      JobState probe = std::move(seen).value();
      // The probe is a throwaway copy; only the answer counts, and nothing of it is stored.
      if (!apply_progress_summary(probe, now, *line)) return append_job_events(config_dir, job_id, events);
    }
  }
  // The summary moves: its "summary_updated" goes right after the update whose line it holds, as
  // when updates come one at a time, and the lines before it are counted in the summary's own
  // state write, so the batch still costs two state writes, not three.
  const auto split = events.begin() + static_cast<std::ptrdiff_t>(described) + 1;
  // With five updates of which the third is the first to have a line, `described` is 2: head takes
  // events 0 to 2 and tail takes 3 and 4. The entries are moved out, so `events` must not be used
  // after this.
  std::vector<PendingJobEvent> head(std::make_move_iterator(events.begin()), std::make_move_iterator(split));
  std::vector<PendingJobEvent> tail(std::make_move_iterator(split), std::make_move_iterator(events.end()));
  auto head_at = append_job_event_lines(config_dir, job_id, head);
  // Nothing else has been written yet, so the whole batch ends here, tail included.
  if (!head_at) return std::move(head_at).error();
  bool changed = false;
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // Asked again on the state being changed, since another writer may have refreshed the summary
    // after the look above. In that case `changed` stays false, but the head lines are still
    // counted.
    changed = apply_progress_summary(s, now, *line);
    count_job_events(s, *head_at, head.size());
    return s;
  });
  // `changed` alone is not enough: the callback may have set it before the write failed, and the
  // event would then announce a summary that was not stored.
  if (written && changed) {
    tail.insert(tail.begin(), PendingJobEvent{"summary_updated", json::Value{{"summary", *line}}});
  }
  // The rest of the batch is logged whatever became of the summary: each update stands alone.
  const Status rest = append_job_events(config_dir, job_id, tail);
  // The head lines are in the log, but the count made in the callback was not stored, so they are
  // reported to the state separately. That attempt's result is dropped, and the first write's
  // error is returned ahead of any error from the tail.
  if (!written) {
    (void)touch_job_state_for_event(config_dir, job_id, *head_at, head.size());
    return std::move(written).error();
  }
  return rest;
}

}  // namespace tavik::background
