/*
 * Joins several session sources into one and drains the shared text queue. The fold builds the
 * pairs, and a call on the outermost pair runs down to the single controls, first side before
 * second.
 */
#include "engine-core/query/session_control.hpp"

namespace tavik::engine {

std::vector<api::ModelMessage> QueuedTextControl::pending_messages(std::uint64_t /*iteration*/) {
  std::vector<api::ModelMessage> out;
  if (!queue_) return out;
  // The lock is held for the whole drain, so a text pushed under the same mutex lands in this
  // result or stays for the next call.
  std::lock_guard lock(queue_->mutex);
  out.reserve(queue_->texts.size());
  while (!queue_->texts.empty()) {
    api::ModelMessage message;
    message.role = api::ModelRole::User;
    message.content.emplace_back(api::block::Text{std::move(queue_->texts.front())});
    queue_->texts.pop_front();
    out.push_back(std::move(message));
  }
  return out;
}

std::vector<api::ModelMessage> SessionControlPair::pending_messages(std::uint64_t iteration) {
  auto out = first_->pending_messages(iteration);
  auto second = second_->pending_messages(iteration);
  out.insert(out.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
  return out;
}

void SessionControlPair::note_task_tools_used(std::uint64_t iteration) {
  first_->note_task_tools_used(iteration);
  second_->note_task_tools_used(iteration);
}

void SessionControlPair::on_tool_result(std::string_view tool_name, bool success, const json::Value* value) {
  first_->on_tool_result(tool_name, success, value);
  second_->on_tool_result(tool_name, success, value);
}

std::optional<std::vector<api::ModelMessage>> SessionControlPair::take_plan_implementation() {
  // When the first side has a plan the second is not asked, so it is not made to give up a plan
  // that would be dropped.
  if (auto plan = first_->take_plan_implementation()) return plan;
  return second_->take_plan_implementation();
}

SharedTurnSessionControl fold_session_controls(std::vector<SharedTurnSessionControl> controls) {
  SharedTurnSessionControl folded;
  for (auto& control : controls) {
    if (!control) continue;
    // The first non-null control is taken as it is: c1, null, c3 gives Pair(c1, c3).
    folded = folded ? std::make_shared<SessionControlPair>(std::move(folded), std::move(control)) : std::move(control);
  }
  return folded;
}

}  // namespace tavik::engine
