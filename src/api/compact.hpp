#pragma once
// Conversation compaction as the provider layer sees it: the instruction text of a summary
// request, and the one-operation compactor interface the session holds its compactors behind
// (a summariser that asks a model through a client, or a remote compaction endpoint).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/request.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::api {

namespace compact {
// The summary request's instructions: a tool ban, the task, how to analyse, the nine summary
// sections with an example, then (when `instructions` is not blank) "Additional Instructions:"
// with the trimmed instructions, and a closing reminder. Never ends with a line break.
std::string summary_prompt(std::optional<std::string_view> instructions = std::nullopt);
}  // namespace compact

// Turns a conversation into the text of its summary.
class Compactor {
 public:
  virtual ~Compactor() = default;
  // `conversation` is what is to be summarised, oldest first; `instructions` are the user's
  // extra instructions for this compaction, if any. The result is the model's whole answer
  // text (an <analysis> block followed by a <summary> block when the model complied).
  virtual async::Task<ModelResult<std::string>> compact(std::vector<ModelMessage> conversation,
                                                        std::optional<std::string> instructions) const = 0;
};

// Asks `client` for a summary with `model` and `reasoning_effort`: the conversation followed by
// one user message holding the summary prompt, no tools.
class SummaryCompactor final : public Compactor {
 public:
  SummaryCompactor(std::string model, std::shared_ptr<ModelClient> client, ReasoningEffort reasoning_effort)
      : model_(std::move(model)), client_(std::move(client)), reasoning_effort_(reasoning_effort) {}

  async::Task<ModelResult<std::string>> compact(std::vector<ModelMessage> conversation,
                                                std::optional<std::string> instructions) const override;
  // The request `compact` sends.
  ModelRequest summary_request(std::vector<ModelMessage> conversation,
                               std::optional<std::string_view> instructions) const;

  const std::string& model() const { return model_; }
  const std::shared_ptr<ModelClient>& client() const { return client_; }
  ReasoningEffort reasoning_effort() const { return reasoning_effort_; }

 private:
  std::string model_;
  std::shared_ptr<ModelClient> client_;
  ReasoningEffort reasoning_effort_;
};

}  // namespace tavik::api
