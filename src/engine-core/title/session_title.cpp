/*
 * Decides whether a prompt turn should trigger title generation, then runs one model request in a
 * detached coroutine and spreads the answer. spawn_session_title is the synchronous half:
 * title_input filters the job and picks the text, and a client is chosen before the job is moved
 * into the task. session_title_task is the asynchronous half: title_request builds the call,
 * parse_title_response extracts the title, and the registry is consulted again before anything is
 * written. The two halves share no state except the registry, client and publisher held by the
 * job.
 */
#include "engine-core/title/session_title.hpp"

#include <chrono>

#include "session/session_meta.hpp"
#include "engine-core/title/session_title_text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/session_update.hpp"
#include "types/time_format.hpp"

namespace tavik::engine::session_title {
namespace {

// Steps inside the task log under kTitleTarget, while a missing title model and a failed metadata
// write log under kPromptTarget.
constexpr std::string_view kTitleTarget = "tavik_api::session_title";
constexpr std::string_view kPromptTarget = "tavik_engine::query::prompt";

// The reply shape asked for here must match parse_title_response, which reads a string field named
// "title". Word count and letter case are only requested; the parser does not check them.
constexpr std::string_view kInstructions =
    "Generate a concise, sentence-case title (3-7 words) that captures the main topic or goal of this coding "
    "session. The title should be clear enough that the user recognizes the session in a list. Use sentence case: "
    "capitalize only the first word and proper nouns.\n"
    "\n"
    "Return JSON with a single \"title\" field.\n"
    "\n"
    "Good examples:\n"
    "{\"title\": \"Fix login button on mobile\"}\n"
    "{\"title\": \"Add OAuth authentication\"}\n"
    "{\"title\": \"Debug failing CI tests\"}\n"
    "{\"title\": \"Refactor API client error handling\"}\n"
    "\n"
    "Bad (too vague): {\"title\": \"Code changes\"}\n"
    "Bad (too long): {\"title\": \"Investigate and fix the issue where the login button does not respond on mobile "
    "devices\"}\n"
    "Bad (wrong case): {\"title\": \"Fix Login Button On Mobile\"}";

// Prompts that only echo what a local command or the shell printed are not what the session is
// about.
constexpr std::string_view kEchoTags[] = {"<local-command-stdout>", "<command-message>", "<command-name>",
                                          "<bash-input>"};

}  // namespace

std::string prompt_text(const std::vector<protocol::acp::ContentBlock>& prompt) {
  std::string out;
  for (const auto& block : prompt) {
    if (const auto* t = block.get_if<protocol::acp::TextContent>()) out += t->text;
  }
  return out;
}

std::optional<std::string> registry_title(const session::SessionRegistry& registry, std::string_view session_id) {
  return registry.title(session_id);
}

// The view points at a constant with static storage, so it stays valid for the whole run.
std::string_view title_instructions() { return kInstructions; }

api::ModelRequest title_request(std::string_view title_model, std::string_view input) {
  api::ModelRequest request;
  request.model = std::string(title_model);
  request.system = std::string(kInstructions);
  request.messages.push_back(
      api::ModelMessage{api::ModelRole::User, {api::block::Text{std::string(text::trim(input))}}});
  request.max_tokens = 4096;
  request.thinking = api::ThinkingConfig::disabled();
  return request;
}

std::optional<std::string> title_input(const SessionTitleJob& job) {
  if (job.current_title && !text::is_blank(*job.current_title)) return std::nullopt;
  // Leading white space is skipped so that an indented echo tag is still recognised; a tag further
  // into the prompt does not count.
  const std::string_view prompt = text::trim_start(job.prompt_text);
  for (std::string_view tag : kEchoTags) {
    if (prompt.starts_with(tag)) return std::nullopt;
  }
  // With history_size 2 the prompt is used, with 3 the history text. A blank history text then
  // ends the job even if the prompt has words, since there is no second choice.
  std::string input = job.history_size < 3 ? job.prompt_text : job.history_text;
  if (text::is_blank(input)) return std::nullopt;
  return input;
}

void spawn_session_title(SessionTitleJob job) {
  auto input = title_input(job);
  if (!input) return;
  if (text::is_blank(job.title_model)) {
    log::debug(kPromptTarget, "session-title: skipping generation because no title model is configured",
               {{"session_id", job.session_id}});
    return;
  }
  if (!job.client) return;
  // A session of its own, so the title request never chains onto the conversation's.
  std::shared_ptr<api::ModelClient> client = job.client->fork_session();
  // Without a forked client the title is still requested, through the job's own client.
  if (!client) client = job.client;
  // Dropping the handle detaches the task: it runs beside the turn and may outlive it.
  async::spawn(session_title_task(std::move(job), std::move(*input), std::move(client)));
}

// Parameters are taken by value because the coroutine outlives spawn_session_title; references to
// that caller's locals would dangle after the first suspension.
async::Task<void> session_title_task(SessionTitleJob job, std::string input, std::shared_ptr<api::ModelClient> client) {
  // spawn_session_title has already dropped blank input; this check serves direct callers.
  if (text::is_blank(input)) {
    log::debug(kTitleTarget, "session-title: skipping generation \u2014 empty conversation text");
    co_return;
  }
  auto reply = co_await client->complete(title_request(job.title_model, input));
  if (!reply) {
    log::debug(kTitleTarget, "session-title: model call failed", {{"error", reply.error().display()}});
    co_return;
  }
  const std::string raw = api::provider::message_text(*reply);
  auto title = parse_title_response(raw);
  if (!title) {
    log::debug(kTitleTarget, "session-title: response did not yield a usable title", {{"raw", raw}});
    co_return;
  }

  // The user may have named the session while the model was thinking: their name stays.
  if (job.registry && job.registry->title_chosen(job.session_id)) {
    log::debug(kTitleTarget, "session-title: keeping the name the user gave the session",
               {{"session_id", job.session_id}});
    co_return;
  }
  auto stored = session::write_session_title(job.store_root, job.cwd, job.session_id, *title);
  if (!stored) {
    log::debug(kPromptTarget, "session-title: failed to persist generated title",
               {{"error", stored.error().message()}, {"session_id", job.session_id}});
  }
  // The registry is updated before the publisher is awaited, so a turn that starts during that
  // suspension already finds the title.
  if (job.registry) job.registry->set_title(job.session_id, *title);
  if (job.publisher) {
    protocol::SessionInfoUpdate info;
    info.title = *title;
    info.updated_at = time_format::format_iso8601_utc(std::chrono::system_clock::now());
    co_await job.publisher->publish_update(job.session_id, protocol::SessionUpdate(std::move(info)));
  }
}

}  // namespace tavik::engine::session_title
