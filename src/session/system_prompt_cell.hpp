#pragma once
// The system prompt the engine last sent for a session, kept for a front end that reports how
// much of the context it takes (`/context`). The engine writes it at every turn's prompt assembly;
// readers copy it out under a shared lock.
//
//   auto cell = std::make_shared<session::SystemPromptCell>();
//   cell->store(text);                        // the engine, per turn
//   if (auto text = cell->load()) ...;        // a front end; empty until the first turn

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tavik::session {

class SystemPromptCell {
 public:
  void store(std::string text) {
    std::unique_lock lock(mutex_);
    text_ = std::move(text);
  }
  // None until a turn has assembled a prompt (and when the last one had no system text).
  std::optional<std::string> load() const {
    std::shared_lock lock(mutex_);
    if (!text_ || text_->empty()) return std::nullopt;
    return text_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> text_;
};

using SharedSystemPromptCell = std::shared_ptr<SystemPromptCell>;

}  // namespace tavik::session
