/*
 * Changes the App's state where several fields have to move together, and builds the rows the
 * interface itself adds to a transcript. The prompt queue is four vectors matched by index: the
 * texts decide its length, and the functions that edit the queue first resize the ids, images and
 * listings to it. Those edits also keep the waiting plan hand-off's count of prompts ahead of it
 * in step. Local rows enter a transcript as finished entries through the same stream-event path,
 * with the time and, for system rows, an id made here.
 */
#include "tui/app/app.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/input/help_overlay.hpp"
#include "types/time_format.hpp"

namespace tavik::tui::app {

// Each new text claims the first unclaimed old prompt with exactly the same text and takes over
// its id, images and listing. With old texts a, b, a under ids 1, 2, 3 and new texts a, c, the new
// a gets id 1, c starts with nothing attached, and ids 2 and 3 are withdrawn. A reworded prompt
// therefore counts as a new one.
void set_queued_prompts(App& app, std::vector<std::string> texts) {
  // The ids line up with the texts again before anything else reads them.
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  app.queued_prompt_listings.resize(app.queued_prompts.size());
  // One claim per old prompt, so two queued prompts with the same text never end up sharing an id.
  std::vector<bool> kept(app.queued_prompts.size(), false);
  std::vector<std::string> ids;
  std::vector<std::vector<protocol::StoredPastedContent>> images;
  std::vector<std::optional<std::vector<promptinput::DirectoryMention>>> listings;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    std::string id;
    std::vector<protocol::StoredPastedContent> pasted;
    std::optional<std::vector<promptinput::DirectoryMention>> listing;
    for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
      if (!kept[i] && app.queued_prompts[i] == text) {
        kept[i] = true;
        id = app.queued_prompt_ids[i];
        pasted = std::move(app.queued_prompt_images[i]);
        listing = std::move(app.queued_prompt_listings[i]);
        break;
      }
    }
    ids.push_back(std::move(id));
    images.push_back(std::move(pasted));
    listings.push_back(std::move(listing));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // An empty id means the prompt was never offered to a turn, so there is nothing to withdraw.
    if (!kept[i] && !app.queued_prompt_ids[i].empty()) app.withdrawn_queued_ids.push_back(app.queued_prompt_ids[i]);
  }
  // The old texts are needed until matching is done, and the clamp below reads the new length: a
  // hand-off behind 3 prompts in a list cut to 1 is then behind 1.
  app.queued_prompts = std::move(texts);
  // An edited list keeps the hand-off behind no more prompts than are left; a prompt queued again
  // after being taken back goes after it.
  if (app.ultraplan_handoff)
    app.ultraplan_handoff->queued_ahead = std::min(app.ultraplan_handoff->queued_ahead, app.queued_prompts.size());
  app.queued_prompt_ids = std::move(ids);
  app.queued_prompt_images = std::move(images);
  app.queued_prompt_listings = std::move(listings);
}

// Unlike an edit of the list, this records no withdrawal, since the turn already has the prompt.
// Prompts not yet offered hold an empty id, so an empty `id` would match the first of those.
bool remove_queued_prompt(App& app, std::string_view id) {
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  app.queued_prompt_listings.resize(app.queued_prompts.size());
  for (std::size_t i = 0; i < app.queued_prompt_ids.size(); ++i) {
    if (app.queued_prompt_ids[i] != id) continue;
    queued_prompt_leaves(app, i);
    app.queued_prompts.erase(app.queued_prompts.begin() + std::ptrdiff_t(i));
    app.queued_prompt_ids.erase(app.queued_prompt_ids.begin() + std::ptrdiff_t(i));
    app.queued_prompt_images.erase(app.queued_prompt_images.begin() + std::ptrdiff_t(i));
    app.queued_prompt_listings.erase(app.queued_prompt_listings.begin() + std::ptrdiff_t(i));
    return true;
  }
  return false;
}

// With no new texts nothing is claimed, so every non-empty id is withdrawn and a waiting
// hand-off's count drops to 0, which makes it next.
void clear_queued_prompts(App& app) { set_queued_prompts(app, {}); }

bool leave_agent_views(App& app) {
  // The kept conversations go even when no agent is on screen, hence before the early return.
  app.agent_transcripts.clear();
  if (!app.attached_agent) return false;
  app.attached_agent.reset();
  app.selected_session_row = 0;
  return true;
}

void queued_prompt_leaves(App& app, std::size_t index) {
  // `index` is the position before removal. With 2 prompts ahead, removing index 1 leaves 1 ahead;
  // removing index 2 changes nothing, as that prompt was behind the hand-off.
  if (app.ultraplan_handoff && index < app.ultraplan_handoff->queued_ahead) --app.ultraplan_handoff->queued_ahead;
}

void queued_prompt_put_in_front(App& app) {
  if (app.ultraplan_handoff) ++app.ultraplan_handoff->queued_ahead;
}

void append_queued_prompt(App& app, std::string text, std::vector<protocol::StoredPastedContent> images,
                          std::optional<std::vector<promptinput::DirectoryMention>> listing) {
  // Must be tested before the push, after which the queue is never empty. A hold stays in force
  // while earlier prompts still wait.
  if (app.queued_prompts.empty()) app.queue_held = false;
  const std::size_t waiting = app.queued_prompts.size();
  // Evening out the side vectors first puts the new prompt at the same index in all four.
  app.queued_prompt_ids.resize(waiting);
  app.queued_prompt_images.resize(waiting);
  app.queued_prompt_listings.resize(waiting);
  app.queued_prompts.push_back(std::move(text));
  app.queued_prompt_ids.emplace_back();
  app.queued_prompt_images.push_back(std::move(images));
  app.queued_prompt_listings.push_back(std::move(listing));
  if (app.queued_prompt_total != std::numeric_limits<std::uint64_t>::max()) ++app.queued_prompt_total;
}

bool ultraplan_handoff_is_next(const App& app) {
  // The smaller of the two is taken so that a count larger than the queue cannot block the
  // hand-off: 2 recorded ahead with an empty queue still means it is next.
  return app.ultraplan_handoff && std::min(app.ultraplan_handoff->queued_ahead, app.queued_prompts.size()) == 0;
}

bool can_scroll_from_composer(const App& app) {
  if (!app.composer.text.empty() || app.slash_picker || app.mention_picker || !app.footer_segments.empty() ||
      !app.transcript_rect)
    return false;
  return app.transcript_scroll_total > std::max<std::uint64_t>(app.transcript_rect->height, 1);
}

void set_permission_mode(App& app, permissions::PermissionMode mode) {
  app.permission_mode = mode;
  // The cell is optional; without one only the App's copy changes.
  if (app.permission_mode_cell) app.permission_mode_cell->set(mode);
}

std::optional<UpdateNotice> take_update_notice(App& app) {
  // Emptying the slot while reading it means a second call finds nothing and leaves the notices
  // alone.
  std::optional<UpdateNotice> notice = std::exchange(app.update_notice, std::nullopt);
  if (!notice) return std::nullopt;
  auto held = std::find_if(app.notices.begin(), app.notices.end(),
                           [](const input::prompt_tips::PromptNotice& n) { return n.id == "update"; });
  if (held != app.notices.end()) app.notices.erase(held);
  return notice;
}

// Records are running totals, so only the growth since the last look is added: 100 seen and 130
// now adds 30. Each of the six counts is compared on its own.
void take_session_usage(App& app, const std::string& session_id, const session::UsageTotals& now) {
  session::UsageTotals& seen = app.usage_seen[session_id];
  auto take = [](std::uint32_t& total, std::uint32_t was, std::uint32_t is) {
    // A count that stood still or fell adds nothing, and the unsigned subtraction below cannot
    // wrap.
    if (is <= was) return;
    const std::uint32_t more = is - was;
    // The room left is checked before adding, so a total stops at the largest value.
    total = total > UINT32_MAX - more ? UINT32_MAX : total + more;
  };
  auto& totals = app.usage_totals;
  take(totals.input_tokens, seen.input_tokens, now.input_tokens);
  take(totals.output_tokens, seen.output_tokens, now.output_tokens);
  take(totals.cache_read_input_tokens, seen.cache_read_input_tokens, now.cache_read_input_tokens);
  take(totals.prompt_cache_hit_tokens, seen.prompt_cache_hit_tokens, now.prompt_cache_hit_tokens);
  take(totals.cache_creation_input_tokens, seen.cache_creation_input_tokens, now.cache_creation_input_tokens);
  take(totals.prompt_cache_miss_tokens, seen.prompt_cache_miss_tokens, now.prompt_cache_miss_tokens);
  // The baseline follows the record down as well: after 100 seen, a record of 40 adds nothing, and
  // a later 60 adds 20.
  seen = now;
}

void set_help_shown(App& app, bool shown) {
  app.help_scroll = 0;
  app.help_tab = 0;
  // Tested before the flag is set below, so the log line is written only when help goes from
  // closed to open.
  if (shown && !app.help_overlay) {
    log::debug("tavik_tui::app", "tavik-cli: help opened \u2014 " +
                                     std::to_string(input::command_browser_categories().size()) +
                                     " help tabs available");
  }
  app.help_overlay = shown;
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string now_timestamp() { return time_format::format_iso8601_utc(std::chrono::system_clock::now()); }

namespace {
// Shared by the whole process and never reset, it keeps row ids distinct when several rows are
// made within the same millisecond.
std::atomic<std::uint64_t> g_local_sequence{0};
}  // namespace

namespace {

std::optional<std::string> non_blank_member(const json::Value& object, const char* key, const char* other) {
  auto it = object.find(key);
  // The second spelling is tried only when the first key is missing. A blank "task_id" beside a
  // filled "taskId" still yields no id.
  if (it == object.end()) it = object.find(other);
  if (it == object.end() || !it->is_string() || text::is_blank(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

AsyncLaunch async_launch_ids(const json::Value& output) {
  return {non_blank_member(output, "task_id", "taskId"), non_blank_member(output, "agent_id", "agentId")};
}

void push_system_message(App& app, protocol::SystemMessageLevel level, std::string text, std::string subtype) {
  push_system_line(app.transcript, level, std::move(text), std::move(subtype));
}

void push_system_line(TranscriptState& transcript, protocol::SystemMessageLevel level, std::string text,
                      std::string subtype) {
  protocol::SystemMessage row;
  row.uuid = "s-" + std::to_string(now_ms()) + "-" + std::to_string(g_local_sequence.fetch_add(1));
  row.timestamp = now_timestamp();
  row.subtype = std::move(subtype);
  row.content = std::move(text);
  row.level = level;
  state::apply_stream_event(transcript, PushEntry{protocol::Message(std::move(row))});
}

void push_shown_error(App& app, std::string text) {
  if (app.attached_agent) {
    // The text is copied here because the next line still needs it: the view shows the line now,
    // and `refusals` holds it apart from the view, which can be rebuilt.
    push_system_line(app.attached_agent->view, protocol::SystemMessageLevel::Error, text);
    app.attached_agent->refusals.push_back(std::move(text));
  } else {
    push_system_message(app, protocol::SystemMessageLevel::Error, std::move(text));
  }
  app.transcript_follow = true;
}

// The reference points into `app`, so one taken while an agent is attached must not be used after
// that agent is detached.
const TranscriptState& shown_transcript(const App& app) {
  return app.attached_agent ? app.attached_agent->view : app.transcript;
}

// The row goes to the main session's transcript even while an agent's conversation is shown.
void push_user_message(App& app, std::string id, std::string text) {
  protocol::UserMessage row;
  row.uuid = std::move(id);
  row.timestamp = now_timestamp();
  row.message.content.push_back(protocol::UserContentBlock(protocol::UserTextBlock{std::move(text)}));
  state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
}


FlushPolicy flush_policy(const App& app) {
  return app.inline_mode ? FlushPolicy::DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary
                         : FlushPolicy::HoldBackTrailingToolCluster;
}

}  // namespace tavik::tui::app
