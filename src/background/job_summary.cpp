/*
 * Produces the one-line summary of a job, both during a turn and at its end. While the job runs,
 * refresh_job_summary renders its events as a transcript, asks a model for a line, stores it in
 * the record and logs an event. At the end, closing_summary searches the log from the newest event
 * back, then tries the record's stored line, then the caller's text. A failure along the way
 * yields no summary instead of an error, so the job itself is not disturbed.
 */
#include "background/job_summary.hpp"

#include <chrono>
#include <vector>

#include "api/agent_view_summary.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/progress_line.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/session_update.hpp"

namespace tavik::background {
namespace {

constexpr std::string_view kTarget = "tavik_api::agent_view_summary";
constexpr std::size_t kEventsRead = 400;
constexpr std::size_t kEventsPicked = 200;
constexpr std::chrono::seconds kCallLimit{8};
constexpr std::uint32_t kOutputTokens = 96;

async::Task<std::optional<std::string>> ask_model(std::string model, std::string input,
                                                  std::shared_ptr<api::ModelClient> client) {
  // Both views point into the by-value parameters, which the coroutine keeps alive across the
  // co_await. With reference parameters the caller's strings could be gone by then.
  const std::string_view name = text::trim(model);
  const std::string_view body = text::trim(input);
  if (name.empty() || body.empty() || !client) {
    log::debug(kTarget, "agent-view-summary: skipping generation - empty model or input");
    co_return std::nullopt;
  }
  api::ModelRequest request = api::user_text_request(std::string(name), std::string(body));
  request.system = std::string(kAgentViewSummaryPrompt);
  request.max_tokens = kOutputTokens;
  // A session of its own, so the call never chains onto the job's conversation.
  std::shared_ptr<api::ModelClient> own = client->fork_session();
  // When no fork is to be had, the job's own client makes the call, so there is still a summary.
  if (!own) own = client;
  auto reply = co_await own->complete(std::move(request));
  if (!reply) {
    log::debug(kTarget, "agent-view-summary: model call failed", {{"error", reply.error().display()}});
    co_return std::nullopt;
  }
  const std::string raw = api::provider::message_text(*reply);
  auto summary = api::agent_view_summary::parse_summary_response(raw);
  if (!summary) log::debug(kTarget, "agent-view-summary: response was not usable", {{"raw", raw}});
  co_return summary;
}

}  // namespace

// Sent as the system text, with the transcript as the user message. The reply goes to
// parse_summary_response, so the JSON shape asked for here and that parser have to change
// together.
const std::string_view kAgentViewSummaryPrompt =
    "Summarize this completed background coding job for a terminal row.\n"
    "\n"
    "Return JSON with a single \"summary\" field.\n"
    "\n"
    "Rules:\n"
    "- One short line, 4-12 words when possible.\n"
    "- Maximum 80 characters unless a PR URL/number is essential.\n"
    "- No markdown, bullets, quotes, or trailing period.\n"
    "- Describe what was accomplished or the final actionable state.\n"
    "- Preserve PR numbers or URLs when they are central to the result.\n"
    "\n"
    "Good examples:\n"
    "{\"summary\": \"fixed mobile login regression\"}\n"
    "{\"summary\": \"opened PR #42 for auth cleanup\"}\n"
    "{\"summary\": \"updated failing cache tests\"}\n"
    "\n"
    "Bad: {\"summary\": \"Task completed successfully.\"}\n"
    "Bad: {\"summary\": \"The assistant completed the user's request by making several changes to the codebase.\"}";

// Each call moves the caller's span past what it looked at, so repeated calls walk the events
// once. Given a status event, an unreadable update, a good update and another status event, the
// first call returns the third and leaves one; the second call returns nothing.
std::optional<protocol::SessionUpdateParams> next_session_update(std::span<const JobEvent>& events) {
  while (!events.empty()) {
    const JobEvent& e = events.front();
    // Moved on before the tests: otherwise an event that is skipped would be looked at again
    // forever. `e` stays valid, as the span only views the events.
    events = events.subspan(1);
    if (e.kind != "session_update") continue;
    if (auto params = protocol::deserialize_session_update_params(e.data)) return std::move(params).value();
  }
  return std::nullopt;
}

async::Task<std::optional<std::string>> generate_agent_view_summary(std::filesystem::path config_dir,
                                                                    std::string job_id, std::string prompt,
                                                                    std::shared_ptr<api::ModelClient> client,
                                                                    std::string model) {
  auto events =
      co_await async::blocking([config_dir, job_id] { return read_job_events(config_dir, job_id, kEventsRead); });
  if (!events) co_return std::nullopt;
  std::vector<protocol::SessionUpdateParams> updates;
  // Only a view: `events` owns the storage and has to outlive the loop below.
  std::span<const JobEvent> rest(*events);
  while (auto update = next_session_update(rest)) updates.push_back(std::move(*update));
  std::string input(text::trim(api::agent_view_summary::render_transcript(prompt, updates)));
  if (input.empty()) co_return std::nullopt;
  // There are two layers: `answered` is empty when the eight seconds run out, and the optional
  // inside it is empty when the model gave nothing usable. Callers see both as no summary.
  auto answered = co_await async::timeout(kCallLimit, ask_model(std::move(model), std::move(input), std::move(client)));
  if (!answered) co_return std::nullopt;
  co_return std::move(*answered);
}

bool apply_agent_view_summary(JobState& state, std::uint64_t now_ms, const std::string& summary) {
  // The model call takes time, and the job may have finished or stopped meanwhile. Tested on the
  // record just read under the lock, this keeps a late line from replacing the summary of a job
  // that is no longer running.
  if (state.status != JobStatus::Running) return false;
  state.summary = summary;
  state.summary_updated_at_ms = now_ms;
  state.updated_at_ms = now_ms;
  return true;
}

async::Task<void> refresh_job_summary(std::filesystem::path config_dir, std::string job_id, std::string prompt,
                                      std::string model, std::shared_ptr<api::ModelClient> client) {
  auto summary =
      co_await generate_agent_view_summary(config_dir, job_id, std::move(prompt), std::move(client), std::move(model));
  if (!summary) co_return;
  co_await async::blocking([config_dir, job_id, line = *summary] {
    const std::uint64_t now = now_unix_ms();
    bool changed = false;
    // The mutation has run by the time this call returns, so `changed` can be captured by
    // reference. When it stays false the record is written back with its content unchanged, and no
    // event follows.
    auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
      changed = apply_agent_view_summary(s, now, line);
      return s;
    });
    // The "running" phase is what makes latest_job_summary pass over this event later. A failed
    // append is ignored because the record already has the line.
    if (written && changed) {
      (void)append_job_event(config_dir, job_id, "agent_view_summary_updated",
                             json::Value{{"summary", line}, {"phase", "running"}});
    }
  });
}

std::optional<std::string> latest_job_summary(const std::filesystem::path& config_dir, std::string_view job_id) {
  auto events = read_job_events(config_dir, job_id, kEventsPicked);
  if (!events) return std::nullopt;
  for (auto e = events->rbegin(); e != events->rend(); ++e) {
    if (e->kind != "agent_view_summary_updated" || !e->data.is_object()) continue;
    const auto phase = e->data.find("phase");
    // A line made in mid-turn does not tell how the turn ended. An event with no phase, or one
    // that is not text, still counts.
    if (phase != e->data.end() && phase->is_string() && phase->get<std::string>() == "running") continue;
    const auto summary = e->data.find("summary");
    if (summary == e->data.end() || !summary->is_string()) continue;
    const std::string_view line = text::trim(summary->get_ref<const std::string&>());
    // A blank line does not end the search; the next older event is tried.
    if (!line.empty()) return std::string(line);
  }
  // A second pass, so that a summary wins over a newer session update: in a log of a finished
  // summary followed by an update, the first pass has already returned the summary. Here the
  // newest update that can be put into words is used.
  for (auto e = events->rbegin(); e != events->rend(); ++e) {
    if (e->kind != "session_update") continue;
    auto params = protocol::deserialize_session_update_params(e->data);
    if (!params) continue;
    if (auto line = describe_session_update(params->update)) return line;
  }
  return std::nullopt;
}

std::string closing_summary(const std::filesystem::path& config_dir, const JobState& job, std::string fallback) {
  // The log comes first because `job.summary` may still hold a line that refresh_job_summary
  // stored in mid-turn.
  if (auto latest = latest_job_summary(config_dir, job.job_id)) return std::move(*latest);
  if (job.summary) {
    const std::string_view stored = text::trim(*job.summary);
    // The text stored when the turn was detached says the turn is running: kept as the summary of
    // a turn that has finished, an idle job would go on reading as running.
    if (!stored.empty() && stored != "running detached from interactive session") return std::string(stored);
  }
  return fallback;
}

}  // namespace tavik::background
