/*
 * Shrinks a conversation in place when its context has to get smaller. compact_context sets a
 * trailing user prompt aside, offers the rest to the primary and then the secondary compactor, and
 * falls back to plain truncation when neither gives an accepted rewrite. estimate_request is the
 * common measure: it decides how many recent turns stay verbatim and whether a rewrite is really
 * smaller. Tool results are paired again after either path, and the prompt goes back to the end
 * before the function returns.
 */
#include "engine-core/query/compaction.hpp"

#include <algorithm>

#include "api/content.hpp"
#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/prompt/token_estimate.hpp"
#include "engine-core/query/history_budget.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::compact {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::compact";

// Other kinds end the attempts with this compactor at once, whatever is left of the schedule.
bool retryable(const api::ModelClientError& error) {
  using K = api::ModelClientError::Kind;
  return error.is(K::Transient) || error.is(K::Overloaded) || error.is(K::Http);
}

// Tells a user message that answers tool calls from one that is a plain prompt; the two are
// treated differently when the tail is priced or held back.
bool holds_tool_result(const api::ModelMessage& message) {
  return std::any_of(message.content.begin(), message.content.end(),
                     [](const auto& b) { return std::holds_alternative<api::block::ToolResult>(b); });
}

// Blocks are compared through their JSON form. The size checks come first, so the indexes are
// valid in both lists.
bool same_messages(const std::vector<api::ModelMessage>& a, const std::vector<api::ModelMessage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].role != b[i].role || a[i].content.size() != b[i].content.size()) return false;
    for (std::size_t j = 0; j < a[i].content.size(); ++j) {
      if (!json::strict_equal(api::content_block_to_json(a[i].content[j]), api::content_block_to_json(b[i].content[j])))
        return false;
    }
  }
  return true;
}

// One compactor: its retry schedule, then the acceptance test.
async::Task<std::optional<std::vector<api::ModelMessage>>> compact_with_retries(
    const api::ConversationCompactor& compactor, const std::vector<api::ModelMessage>& messages,
    const prompt::QueryRequestSettings& settings, const CompactionSetup& setup, std::string_view label,
    const std::optional<std::string>& instructions, std::uint32_t keep, const api::CompactionOptions& options) {
  // Stands in when the schedule is empty: the loop then never runs, and the warning below still
  // has an error to print.
  std::optional<api::ModelClientError> last =
      api::ModelClientError::other("compact_with_retry: no attempts configured");
  std::optional<std::vector<api::ModelMessage>> rewritten;
  std::size_t attempts = 0;
  // The length of the schedule is the number of attempts, and each entry is the wait before its
  // own attempt. Entries of 0, 2 and 5 mean one immediate try and two delayed ones.
  for (std::size_t i = 0; i < setup.schedule.size(); ++i) {
    if (setup.schedule[i].count() > 0) co_await async::sleep(setup.schedule[i]);
    attempts = i + 1;
    auto result = co_await compactor.compact(messages, settings.system, keep, instructions, options);
    if (result) {
      rewritten = std::move(result).value();
      break;
    }
    last = std::move(result).error();
    if (!retryable(*last) || i + 1 == setup.schedule.size()) break;
  }
  if (!rewritten) {
    log::warn(kTarget, "drive_query: model-based compaction failed",
              {{"error", last->debug_text()}, {"label", std::string(label)}});
    co_return std::nullopt;
  }
  const std::int64_t delta = estimate_token_delta(messages, settings, *rewritten);
  log::info(kTarget, "drive_query: model-based compaction succeeded",
            {{"before", std::to_string(messages.size())},
             {"after", std::to_string(rewritten->size())},
             {"token_delta", std::to_string(delta)},
             {"attempts", std::to_string(attempts)},
             {"label", std::string(label)}});
  // An equal estimate is refused as well: 9000 tokens before and 9000 after give 0. The rewrite is
  // dropped and the caller moves on as if this compactor had failed.
  if (delta <= 0) {
    log::warn(kTarget, "drive_query: model-based compaction did not reduce estimated tokens",
              {{"token_delta", std::to_string(delta)}, {"label", std::string(label)}});
    co_return std::nullopt;
  }
  co_return rewritten;
}

}  // namespace

std::string_view trigger_label(CompactionTrigger trigger) {
  switch (trigger) {
    case CompactionTrigger::PreTurn:
      return "pre-turn";
    case CompactionTrigger::Manual:
      return "manual";
    case CompactionTrigger::MidTurn:
      break;
  }
  return "mid-turn";
}

// Pre-turn and mid-turn both read "auto"; the finer distinction exists only in trigger_label.
std::string_view hook_trigger(CompactionTrigger trigger) {
  return trigger == CompactionTrigger::Manual ? "manual" : "auto";
}

// Text made of white space counts as absent. With both present the standing text comes first and
// the manual text follows under its own heading, so the two remain distinguishable.
std::optional<std::string> compaction_instructions(const std::optional<std::string>& standing,
                                                   const std::optional<std::string>& manual) {
  const std::string_view a = standing ? text::trim(*standing) : std::string_view();
  const std::string_view b = manual ? text::trim(*manual) : std::string_view();
  if (!a.empty() && !b.empty()) {
    return std::string(a) + "\n\nManual /compact instructions for this compaction:\n" + std::string(b);
  }
  if (!a.empty()) return std::string(a);
  if (!b.empty()) return std::string(b);
  return std::nullopt;
}

// Reads the conversation where it lies: the request it would build differs from it only by the
// runtime-context blocks, whose cost is known from their length, and by a pairing repair, which
// is rare enough to pay for a copy.
std::uint32_t estimate_request(const std::vector<api::ModelMessage>& messages,
                               const prompt::QueryRequestSettings& settings) {
  if (!context_prune::pairing_intact(messages)) {
    return prompt::estimate_request_usage(prompt::build_model_request(messages, settings));
  }
  using namespace context_manager;
  constexpr std::uint64_t kMessageOverhead = 4;
  constexpr std::uint64_t kBlockWrapping = 74;
  std::uint64_t history = estimate_message_tokens(messages);
  // True when the request ends in a plain user message that the durable context block can join,
  // which saves the cost of a separate message.
  bool plain_user_tail =
      !messages.empty() && messages.back().role == api::ModelRole::User && !holds_tool_result(messages.back());
  const auto& leading = settings.leading_runtime_context;
  if (leading && !leading->empty()) {
    history = saturating_add(history, kMessageOverhead + quarter_bytes(kBlockWrapping + leading->size()));
    // With no history the leading context becomes the one user message, so the durable block can
    // join that instead.
    if (messages.empty()) plain_user_tail = true;
  }
  const auto& durable = settings.durable_runtime_context;
  if (durable && !durable->empty()) {
    const std::uint64_t block = quarter_bytes(kBlockWrapping + durable->size());
    // The block costs the same either way; the 4 tokens of message overhead are added only when it
    // needs a message of its own.
    history = saturating_add(history, plain_user_tail ? block : kMessageOverhead + block);
  }
  const std::uint64_t system = settings.system ? text_tokens(*settings.system) : 0;
  const std::uint64_t tools = estimate_tool_tokens(settings.tools);
  // The sums saturate in 64 bits and are capped at the 32-bit maximum before the cast, so a huge
  // conversation reads as the largest value and does not wrap to a small one.
  constexpr std::uint64_t kTop = UINT32_MAX;
  return static_cast<std::uint32_t>(
      std::min(saturating_add(std::min(tools, kTop), std::min(saturating_add(history, system), kTop)), kTop));
}

// Positive means the rewrite is smaller. Both estimates are widened to signed 64 bits before
// subtracting, so growth from 100 to 150 gives -50 and not a huge unsigned number.
std::int64_t estimate_token_delta(const std::vector<api::ModelMessage>& messages,
                                  const prompt::QueryRequestSettings& settings,
                                  const std::vector<api::ModelMessage>& rewritten) {
  return static_cast<std::int64_t>(estimate_request(messages, settings)) -
         static_cast<std::int64_t>(estimate_request(rewritten, settings));
}

void fallback_truncate(std::vector<api::ModelMessage>& messages, std::uint32_t keep_turns, std::string_view label) {
  const std::size_t n = messages.size();
  const std::size_t kept = 2 * static_cast<std::size_t>(keep_turns);
  // A turn is counted as two messages. With keep_turns at 4, nine messages are left alone, while
  // ten ask for a cut at index 2; pair_guarded_cut has the last word on the position.
  if (n > kept + 1) {
    const std::size_t cut = context_prune::pair_guarded_cut(messages, n - kept);
    messages = context_prune::prune_outbound(std::move(messages), cut, keep_turns);
  }
  log::info(kTarget, "drive_query: fallback truncation applied to context",
            {{"before", std::to_string(n)}, {"after", std::to_string(messages.size())}, {"label", std::string(label)}});
  // Runs even when nothing was cut, so a short history also leaves here with its pairing checked.
  context_prune::ensure_tool_result_pairing(messages);
}

// Returns the largest tail, in turns, whose request fits beside a summary. Without a target, or
// when the whole conversation already fits, that is kKeepTurns. The held prompt is priced in each
// trial because it is sent along with the tail.
std::uint32_t verbatim_keep_turns(const std::vector<api::ModelMessage>& messages,
                                  const std::optional<api::ModelMessage>& held,
                                  const prompt::QueryRequestSettings& settings, std::optional<std::uint32_t> fit_within) {
  if (!fit_within) return kKeepTurns;
  auto request_with = [&](std::vector<api::ModelMessage> list) {
    if (held) list.push_back(*held);
    return estimate_request(list, settings);
  };
  if (request_with(messages) <= *fit_within) return kKeepTurns;
  // Four turns verbatim is the rule while the conversation fits. On a small window it does not:
  // the compactors refuse a few large turns, the truncation then cuts them, and the history is
  // lost where a summary with a shorter tail would have kept it.
  // A quarter of the target is left for the summary and the quote of the user's texts beside it.
  const std::uint32_t tail_room = *fit_within - *fit_within / 4;
  const std::size_t n = messages.size();
  for (std::uint32_t keep = kKeepTurns; keep > 0; --keep) {
    const std::size_t kept = 2 * static_cast<std::size_t>(keep);
    // At least two messages must remain ahead of the tail to be summarised, so keeping 4 turns
    // needs ten messages.
    if (n < kept + 2) continue;
    std::vector<api::ModelMessage> tail(messages.end() - static_cast<std::ptrdiff_t>(kept), messages.end());
    if (request_with(std::move(tail)) <= tail_room) return keep;
  }
  // Zero means that no tail qualified, so the compactor is asked to keep no turn verbatim.
  return 0;
}

async::Task<CompactionOutcome> compact_context(std::vector<api::ModelMessage>& messages,
                                               const prompt::QueryRequestSettings& settings,
                                               const CompactionSetup& setup, const api::ModelClient& client,
                                               CompactionTrigger trigger, std::optional<std::string> manual,
                                               std::optional<std::uint32_t> fit_within) {
  std::optional<api::ModelMessage> held;
  // The prompt still waiting for its answer must not be summarised away. A user message with tool
  // results stays in the list, since it belongs to the calls before it.
  if (!messages.empty() && messages.back().role == api::ModelRole::User && !holds_tool_result(messages.back())) {
    held = std::move(messages.back());
    messages.pop_back();
  }
  // Taken after the prompt is set aside and before any rewrite, so the comparison at the end
  // covers exactly the messages that compaction could touch.
  const std::vector<api::ModelMessage> snapshot = messages;
  CompactionOutcome outcome;
  if (!messages.empty()) {
    const std::string_view label = trigger_label(trigger);
    const auto instructions = compaction_instructions(setup.standing_instructions, manual);
    api::CompactionOptions options = setup.options;
    // A quote size already set in the options wins over the one derived here.
    if (fit_within && !options.quoted_user_tokens) {
      // The quote gets a quarter of what the system text and the tools leave of the target: the
      // usual 20000 tokens would not leave a small window's summary room to fit.
      const std::uint32_t overhead = estimate_request({}, settings);
      // An overhead above the target gives 0, where the unsigned subtraction would wrap. A target
      // of 30000 with an overhead of 10000 passes 20000 on.
      options.quoted_user_tokens =
          context_manager::quote_budget_for(*fit_within > overhead ? *fit_within - overhead : 0);
    }
    const std::uint32_t keep = verbatim_keep_turns(messages, held, settings, fit_within);
    // A shorter tail implies that fit_within has a value, because verbatim_keep_turns returns
    // kKeepTurns without one; the log call relies on that when it reads the target.
    if (keep < kKeepTurns) {
      log::info(kTarget, "drive_query: conversation outgrows the window, summarising with a shorter verbatim tail",
                {{"messages", std::to_string(messages.size())}, {"keep_turns", std::to_string(keep)},
                 {"request_target_tokens", std::to_string(*fit_within)}, {"label", std::string(label)}});
    }
    bool adopted = false;
    // The messages are replaced only by an accepted rewrite, so the secondary compactor starts
    // from the same history as the primary. An unset compactor is skipped.
    for (const api::SharedCompactor& compactor : {setup.primary, setup.secondary}) {
      if (!compactor) continue;
      auto rewritten =
          co_await compact_with_retries(*compactor, messages, settings, setup, label, instructions, keep, options);
      if (!rewritten) continue;
      messages = std::move(*rewritten);
      context_prune::ensure_tool_result_pairing(messages);
      adopted = true;
      break;
    }
    if (!adopted) fallback_truncate(messages, kKeepTurns, label);
    // Stays false after a truncation, even though the messages may have changed.
    outcome.summarised = adopted;
    // What the conversation now costs, without the provider's last count: that one measured the
    // conversation before it was rewritten.
    if (setup.budget) {
      context_manager::recompute_usage(messages, settings.system, std::nullopt, *setup.budget,
                                       settings.usage_tracker.get());
    }
  }
  // Found by comparison and not from the path taken: truncation can leave a short history as it
  // was, and the pairing repair can alter one that was not cut. The held prompt is put back
  // afterwards, as the snapshot lacks it.
  outcome.messages_changed = !same_messages(snapshot, messages);
  if (held) messages.push_back(std::move(*held));
  // The previous response belongs to the history as it was before, so it is given up only when
  // that history has changed.
  if (outcome.messages_changed) client.invalidate_previous_response();
  co_return outcome;
}

}  // namespace tavik::engine::compact
