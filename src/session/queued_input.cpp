/*
 * Keeps queued messages in one list under a mutex and moves each from Waiting to Taken to
 * Answered. push adds an entry, take_waiting hands copies to the turn, settle_taken stores the
 * turn's outcome, and fate reports it and drops the entry. withdraw is the other way out, open
 * just while the entry is Waiting.
 */
#include "session/queued_input.hpp"

#include <algorithm>

namespace tavik::session {

namespace {

constexpr std::string_view kMarkerPrefix = "<tavik-queued-user-input uuid=\"";

}  // namespace

bool QueuedInput::push(QueuedPrompt prompt) {
  {
    std::lock_guard lock(mutex_);
    // Any entry still in the list blocks its uuid, including an answered one whose fate has not
    // been read yet.
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.prompt.uuid == prompt.uuid; })) {
      return false;
    }
    entries_.push_back(Entry{std::move(prompt), QueuedPromptFate::State::Waiting, std::nullopt});
  }
  changed_.notify_all();
  return true;
}

std::vector<QueuedPrompt> QueuedInput::take_waiting() {
  std::vector<QueuedPrompt> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      // Entries taken earlier stay in the list until their fate is read, so they are skipped here
      // and no message is handed out twice.
      if (entry.state != QueuedPromptFate::State::Waiting) continue;
      entry.state = QueuedPromptFate::State::Taken;
      // The blocks stay behind only as long as the sender may still need to see them: a copy.
      taken.push_back(entry.prompt);
    }
  }
  if (!taken.empty()) changed_.notify_all();
  return taken;
}

void QueuedInput::settle_taken(const PromptTurnOutcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.state != QueuedPromptFate::State::Taken) continue;
      entry.state = QueuedPromptFate::State::Answered;
      entry.outcome = outcome;
      // The content is no longer needed once answered; the uuid and outcome stay for fate to find.
      entry.prompt.blocks.clear();
    }
  }
  // Waiters look again even when nothing was taken: the turn slot they wait for is free now.
  changed_.notify_all();
}

QueuedPromptFate QueuedInput::fate(std::string_view uuid) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.prompt.uuid == uuid; });
  if (it == entries_.end()) return {};
  // Copied before the erase, which invalidates the iterator. A second call for the same answered
  // uuid therefore returns Unknown.
  QueuedPromptFate fate{it->state, it->outcome};
  if (it->state == QueuedPromptFate::State::Answered) entries_.erase(it);
  return fate;
}

bool QueuedInput::withdraw(std::string_view uuid) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.prompt.uuid == uuid && e.state == QueuedPromptFate::State::Waiting;
  });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::size_t QueuedInput::waiting_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == QueuedPromptFate::State::Waiting; }));
}

std::optional<std::string> queued_marker_uuid(const std::vector<protocol::acp::ContentBlock>& blocks) {
  for (const auto& block : blocks) {
    const auto* text = block.get_if<protocol::acp::TextContent>();
    if (text == nullptr || !text->text.starts_with(kMarkerPrefix)) continue;
    const std::size_t close = text->text.find('"', kMarkerPrefix.size());
    // A marker without its closing quote is passed over and later blocks are still searched. An
    // empty uuid between the quotes counts as found and returns an empty string, not nullopt.
    if (close == std::string::npos) continue;
    return text->text.substr(kMarkerPrefix.size(), close - kMarkerPrefix.size());
  }
  return std::nullopt;
}

}  // namespace tavik::session
