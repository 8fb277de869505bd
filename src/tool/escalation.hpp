#pragma once
// Question escalation as the tools see it: a worker that cannot go on without a decision asks
// its coordinator and waits (`EscalationAsker`, on the worker's context as `escalation_client`);
// the coordinator answers by the question's id (`EscalationAnswerer`, on the coordinator's
// context as `escalation_resolver`). A tool reaches them with
// `std::dynamic_pointer_cast<tool::EscalationAsker>(context.escalation_client)` and
// `std::dynamic_pointer_cast<tool::EscalationAnswerer>(context.escalation_resolver)`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/services.hpp"

namespace tavik::tool {

enum class EscalationSource { User, Coordinator };

// "user" or "coordinator".
std::string_view escalation_source_name(EscalationSource source);

// The answer to one question, sent whole to the waiting worker.
struct EscalationResolution {
  std::string escalation_id;
  std::string agent_id;  // as the coordinator gave it; a mismatch with the asker's is only logged
  std::string answer;
  std::optional<std::string> instructions;
  EscalationSource source = EscalationSource::Coordinator;
};

class EscalationAsker : public EscalationClient {
 public:
  // Registers the question and waits for its answer. The error's message is the one the model
  // reads: the question was cancelled (the worker was stopped, the session ended, another
  // question of this worker timed out) or nobody answered in time.
  virtual async::Task<Result<EscalationResolution>> ask(std::string question,
                                                        std::optional<std::vector<json::Value>> options,
                                                        std::optional<std::string> context) = 0;
};

class EscalationAnswerer : public EscalationResolver {
 public:
  // Hands the answer to the waiting worker without waiting for it. Errors: the id is not
  // pending, or its worker no longer waits.
  virtual Status resolve(EscalationResolution resolution) = 0;
};

}  // namespace tavik::tool
