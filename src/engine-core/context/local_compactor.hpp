#pragma once
// The summarising compactor: asks a model, through the session's client chain, for a summary of
// the older part of a conversation and rebuilds the conversation as the user's recent texts, the
// summary message and the kept tail.
//
// The summary request is bounded (the conversation is rendered as text and cut), and a model
// that refuses it as too long is asked again with the oldest quarter of the range left out, at
// most three attempts in all. Any other failure is returned at once; the caller keeps its list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/compact.hpp"
#include "api/request.hpp"

namespace tavik::engine::context_prune {

class LocalCompactor final : public api::ConversationCompactor {
 public:
  LocalCompactor(std::string model, std::shared_ptr<api::ModelClient> client,
                 std::optional<api::ReasoningEffort> reasoning_effort)
      : model_(std::move(model)), client_(std::move(client)), reasoning_effort_(reasoning_effort) {}

  async::Task<api::ModelResult<std::vector<api::ModelMessage>>> compact(const std::vector<api::ModelMessage>& messages,
                                                                        std::optional<std::string> system_prompt,
                                                                        std::uint32_t keep,
                                                                        std::optional<std::string> instructions,
                                                                        api::CompactionOptions options) const override;

  // The request that summarises `range` with `instructions`.
  api::ModelRequest summary_request(const std::vector<api::ModelMessage>& range,
                                    const std::optional<std::string>& instructions) const;

  const std::string& model() const { return model_; }
  const std::shared_ptr<api::ModelClient>& client() const { return client_; }
  std::optional<api::ReasoningEffort> reasoning_effort() const { return reasoning_effort_; }

 private:
  std::string model_;
  std::shared_ptr<api::ModelClient> client_;
  std::optional<api::ReasoningEffort> reasoning_effort_;
};

// The acknowledgement a rebuilt conversation without any assistant message ends with.
inline constexpr std::string_view kSummaryAcknowledged = "Context summary acknowledged. Continuing.";

}  // namespace tavik::engine::context_prune
