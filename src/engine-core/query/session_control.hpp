#pragma once
// What a running turn may ask of the session around it, and the two adapters that join several
// such sources into one.
//
// `TurnSessionControl` is optional per turn; the loop calls it between iterations (queued user
// input, plan implementation in a fresh context) and after tool results. The turn executor may
// have several controls for one turn and folds them into nested pairs, first control left-most:
// Pair(Pair(c1, c2), c3) answers messages in the order c1, c2, c3, notifies c1 first, and the first
// control with a plan implementation wins.
//
// `PostTurnValidator` is how a worker keeps a turn going when the model stops too early (the
// turn executor passes none).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "api/stream_event.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine {

class TurnSessionControl {
 public:
  virtual ~TurnSessionControl() = default;
  // The user messages queued for the iteration `iteration` (with their queued-input tags).
  virtual std::vector<api::ModelMessage> pending_messages(std::uint64_t iteration) = 0;
  // The model called TaskCreate or TaskUpdate in iteration `iteration`.
  virtual void note_task_tools_used(std::uint64_t iteration) = 0;
  // A tool call ended; `value` is the tool's JSON value when it succeeded.
  virtual void on_tool_result(std::string_view tool_name, bool success, const json::Value* value) = 0;
  // Once: the replacement conversation of a plan to implement in a fresh context.
  virtual std::optional<std::vector<api::ModelMessage>> take_plan_implementation() = 0;
};

using SharedTurnSessionControl = std::shared_ptr<TurnSessionControl>;

// Texts queued by the front end while a turn runs; each becomes one user message with one
// text block. The queue is shared with whoever fills it.
class QueuedTextControl final : public TurnSessionControl {
 public:
  struct Queue {
    std::mutex mutex;
    std::deque<std::string> texts;
  };

  explicit QueuedTextControl(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  std::vector<api::ModelMessage> pending_messages(std::uint64_t iteration) override;
  void note_task_tools_used(std::uint64_t) override {}
  void on_tool_result(std::string_view, bool, const json::Value*) override {}
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override { return std::nullopt; }

 private:
  std::shared_ptr<Queue> queue_;
};

class SessionControlPair final : public TurnSessionControl {
 public:
  SessionControlPair(SharedTurnSessionControl first, SharedTurnSessionControl second)
      : first_(std::move(first)), second_(std::move(second)) {}

  std::vector<api::ModelMessage> pending_messages(std::uint64_t iteration) override;
  void note_task_tools_used(std::uint64_t iteration) override;
  void on_tool_result(std::string_view tool_name, bool success, const json::Value* value) override;
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override;

 private:
  SharedTurnSessionControl first_;
  SharedTurnSessionControl second_;
};

// Folds the controls into nested pairs, first left-most; null entries are skipped. Null when
// none is left; the control itself when only one is.
SharedTurnSessionControl fold_session_controls(std::vector<SharedTurnSessionControl> controls);

// The coercion a validator asks for: a user message to append, and optionally a forced tool
// choice for the next request.
struct TurnCoercion {
  api::ModelMessage message;
  std::optional<api::ToolChoice> forced_tool_choice;
};

class PostTurnValidator {
 public:
  virtual ~PostTurnValidator() = default;
  // Called when the model ended its turn without tool calls.
  virtual std::optional<TurnCoercion> validate(const api::ModelTurnResponse& response) = 0;
};

using SharedPostTurnValidator = std::shared_ptr<PostTurnValidator>;

}  // namespace tavik::engine
