/*
 * Replaces the older part of a conversation with a summary written by a model. The messages are
 * split by count; the part before the split is rendered into one request, which is retried on a
 * shorter range when rejected for length. The answer is then joined with quoted user texts and the
 * kept tail, and tool pairing is repaired last. The input list is never modified, so an error
 * leaves the caller's history whole.
 */
#include "engine-core/context/local_compactor.hpp"

#include <algorithm>

#include "api/provider_helpers.hpp"
#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/context/pairing_repair.hpp"

namespace tavik::engine::context_prune {
namespace {

constexpr int kAttempts = 3;

bool is_length_rejection(const api::ModelClientError& error) {
  return error.context_overflow().has_value();
}

// Blocks other than text are skipped, so an answer without any text block gives an empty string,
// which `compact` treats as an error.
std::string answer_text(const api::ModelTurnResponse& response) {
  std::string out;
  bool first = true;
  for (const auto& block : response.content) {
    if (const auto* text = std::get_if<api::block::Text>(&block)) {
      if (!first) out += '\n';
      out += text->text;
      first = false;
    }
  }
  return out;
}

}  // namespace

api::ModelRequest LocalCompactor::summary_request(const std::vector<api::ModelMessage>& range,
                                                  const std::optional<std::string>& instructions) const {
  std::optional<std::string_view> extra;
  if (instructions) extra = *instructions;
  std::string text = api::compact::summary_prompt(extra);
  text += "\n\n--- CONVERSATION TO SUMMARISE ---\n\n";
  text += api::compact::render_for_summary(range);
  api::ModelRequest request;
  request.model = model_;
  request.system = "You are a helpful AI assistant tasked with summarizing conversations.";
  request.messages.push_back(api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}});
  request.temperature = 0.0F;
  request.thinking = api::ThinkingConfig::disabled();
  request.reasoning_effort = reasoning_effort_;
  // `kSummaryRoom` in the context state relies on this same limit; change both together.
  request.max_tokens = 4096;
  return request;
}

async::Task<api::ModelResult<std::vector<api::ModelMessage>>> LocalCompactor::compact(
    const std::vector<api::ModelMessage>& messages, std::optional<std::string> /*system_prompt*/, std::uint32_t keep,
    std::optional<std::string> instructions, api::CompactionOptions options) const {
  const std::size_t n = messages.size();
  // `keep` counts pairs of messages: with 10 messages and keep 3, 6 stay and the first 4 are
  // summarised. The check below leaves at least two to summarise.
  const std::size_t kept = 2 * static_cast<std::size_t>(keep);
  if (n <= kept + 1) co_return api::ModelClientError::protocol("too few messages to compact");
  const std::size_t split = n - kept;

  std::size_t start = 0;
  std::optional<api::ModelClientError> remembered;
  std::optional<std::string> summary;
  for (int attempt = 0; attempt < kAttempts && start < split; ++attempt) {
    const std::vector<api::ModelMessage> range(messages.begin() + static_cast<std::ptrdiff_t>(start),
                                               messages.begin() + static_cast<std::ptrdiff_t>(split));
    auto answer = co_await client_->complete(summary_request(range, instructions));
    if (answer) {
      std::string text = answer_text(*answer);
      if (text.empty()) co_return api::ModelClientError::protocol("compact model returned empty summary");
      summary = std::move(text);
      break;
    }
    if (!is_length_rejection(answer.error())) co_return std::move(answer).error();
    remembered = std::move(answer).error();
    // With split 40 the attempts cover messages from 0, 10 and 17 up to 40. The minimum of 1
    // matters for ranges under four messages, where a quarter rounds to 0 and the same request
    // would be repeated.
    start += std::max<std::size_t>(1, (split - start) / 4);
  }
  if (!summary) {
    if (remembered) co_return std::move(*remembered);
    co_return api::ModelClientError::protocol("compact summary exceeded PTL retries");
  }

  std::vector<api::ModelMessage> out;
  if (auto texts = recent_user_texts(messages, split, QuoteFor::NewSummary,
                                     options.quoted_user_tokens.value_or(kUserTextBudget));
      !texts.empty()) {
    out.push_back(preserved_texts_message(texts));
  }
  out.push_back(
      api::ModelMessage{api::ModelRole::User, {api::block::Text{api::compact::summary_message(*summary, options)}}});
  for (std::size_t i = split; i < n; ++i) {
    if (!api::provider::is_runtime_context_message(messages[i])) out.push_back(messages[i]);
  }
  // This happens with keep 0, for example, where no tail follows the summary.
  if (std::none_of(out.begin(), out.end(), [](const auto& m) { return m.role == api::ModelRole::Assistant; })) {
    out.push_back(api::ModelMessage{api::ModelRole::Assistant, {api::block::Text{std::string(kSummaryAcknowledged)}}});
  }
  // The split looks only at message counts and can part a tool call from its result, so the
  // pairing pass runs over the finished list.
  ensure_tool_result_pairing(out);
  co_return out;
}

}  // namespace tavik::engine::context_prune
