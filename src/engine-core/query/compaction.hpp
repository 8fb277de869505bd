#pragma once
// Compacting the query loop's conversation when it outgrows the context window.
//
// `compact_context` asks the session's compactors in turn (primary, then secondary), each up to
// three times after a transient failure (waiting 0, 500 and 1500 ms), and adopts a rewrite only
// when the request built from it is estimated smaller than the current one. When no compactor
// gives a usable rewrite the conversation is cut to its recent turns without a model. The user's
// prompt at the end of the list is held aside and put back: it is what the next request answers.
// It never fails and never ends the turn; the caller keeps a valid conversation in every case.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/compact.hpp"
#include "api/request.hpp"
#include "engine-core/context/context_state.hpp"
#include "engine-core/prompt/request.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::engine::compact {

enum class CompactionTrigger : std::uint8_t { PreTurn = 0, Manual = 1, MidTurn = 2 };

// "pre-turn", "manual", "mid-turn": the label of every log line of a compaction.
std::string_view trigger_label(CompactionTrigger trigger);
// "auto" or "manual": the trigger as the compaction hooks see it.
std::string_view hook_trigger(CompactionTrigger trigger);

struct CompactionOutcome {
  bool messages_changed = false;
  bool summarised = false;  // a compactor's rewrite was adopted (not the truncation)
};

// The compactors and texts a compaction works with.
struct CompactionSetup {
  api::SharedCompactor primary;
  api::SharedCompactor secondary;
  std::optional<std::string> standing_instructions;
  api::CompactionOptions options;
  // The session's context record: when present, the usage of the conversation a compaction
  // leaves is recomputed into it.
  std::shared_ptr<context_prune::ContextState> budget;
  // The waits before the attempts of each compactor.
  std::vector<std::chrono::milliseconds> schedule{std::chrono::milliseconds(0), std::chrono::milliseconds(500),
                                                  std::chrono::milliseconds(1500)};
};

// The messages kept unchanged by a compaction: 2 x this.
inline constexpr std::uint32_t kKeepTurns = 4;

// Standing and manual instructions, each trimmed: both under the heading "Manual /compact
// instructions for this compaction:", either alone, or none when both are blank.
std::optional<std::string> compaction_instructions(const std::optional<std::string>& standing,
                                                   const std::optional<std::string>& manual);

// Estimated input tokens of the request built from `messages` and `settings`.
std::uint32_t estimate_request(const std::vector<api::ModelMessage>& messages,
                               const prompt::QueryRequestSettings& settings);

// Estimate of the current request less the estimate with `rewritten` in place of the messages.
std::int64_t estimate_token_delta(const std::vector<api::ModelMessage>& messages,
                                  const prompt::QueryRequestSettings& settings,
                                  const std::vector<api::ModelMessage>& rewritten);

// Cuts the conversation to its last 2 x `keep_turns` messages (a call stays with its results),
// the older part condensed without a model. Fewer than 2 x `keep_turns` + 2 messages: unchanged.
void fallback_truncate(std::vector<api::ModelMessage>& messages, std::uint32_t keep_turns, std::string_view label);

// How many turns a compaction keeps verbatim (2 x this many messages): kKeepTurns, unless the
// request as it stands (with the `held` prompt) would not fit `fit_within`. Then the conversation
// is about to be cut, and a tail of kKeepTurns would either be refused by the compactors (a few
// large messages) or leave the summary no room: the longest tail that leaves a quarter of the
// target for the summary is kept, down to none.
std::uint32_t verbatim_keep_turns(const std::vector<api::ModelMessage>& messages,
                                  const std::optional<api::ModelMessage>& held,
                                  const prompt::QueryRequestSettings& settings, std::optional<std::uint32_t> fit_within);

// The whole compaction (see above): one request to each compactor tried, at most. `messages` is
// changed in place. `fit_within`, when given, is what the next request may take: it sizes the
// quote of the user's texts and, when the conversation does not fit it, the verbatim tail.
async::Task<CompactionOutcome> compact_context(std::vector<api::ModelMessage>& messages,
                                               const prompt::QueryRequestSettings& settings,
                                               const CompactionSetup& setup, const api::ModelClient& client,
                                               CompactionTrigger trigger, std::optional<std::string> manual,
                                               std::optional<std::uint32_t> fit_within = std::nullopt);

}  // namespace tavik::engine::compact
