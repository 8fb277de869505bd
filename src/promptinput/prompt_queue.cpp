/*
 * Holds prompts that wait for the running turn and turns them into user messages. A prompt enters
 * through push_back and leaves through drain, which converts it and then files its id in the
 * consumed set, from where take_consumed_ids hands it over. Inner scopes release the pending lock
 * before the consumed lock is taken, which keeps the header's rule of one mutex at a time.
 */
#include "promptinput/prompt_queue.hpp"

#include <algorithm>

namespace tavik::promptinput {

namespace {

// The submission must have an id, which is dereferenced unchecked; drain passes on only entries
// that have one. Blocks go in a fixed order: shown text (none when empty), images, marker, model
// text.
QueuedUserMessage to_message(const PromptSubmission& s) {
  QueuedUserMessage message;
  if (!s.display_text.empty()) message.blocks.emplace_back(protocol::UserTextBlock{s.display_text});
  for (const auto& image : s.images) message.blocks.push_back(image_block(image));
  std::string marker = "<tavik-queued-user-input uuid=\"" + *s.id + "\"";
  if (!s.images.empty()) {
    // Ids are joined in the order of the image blocks: images 3 and 5 give "3,5".
    marker += " imagePasteIds=\"";
    for (std::size_t i = 0; i < s.images.size(); ++i) {
      if (i > 0) marker += ',';
      marker += std::to_string(s.images[i].id);
    }
    marker += '"';
  }
  marker += " />";
  message.blocks.emplace_back(protocol::UserTextBlock{std::move(marker)});
  if (s.model_text) {
    message.blocks.emplace_back(protocol::UserTextBlock{std::string(kQueuedModelTextMarker) + "\n" + *s.model_text});
  }
  return message;
}

}  // namespace

protocol::UserContentBlock image_block(const protocol::StoredPastedContent& image) {
  json::Value source = json::Value::object();
  source["type"] = "base64";
  source["media_type"] = image.media_type.value_or("image/png");
  source["data"] = image.content.value_or("");
  return protocol::UserImageBlock{std::move(source)};
}

void PromptQueue::set_session_id(std::string id) {
  std::lock_guard lock(session_mutex_);
  session_id_ = std::move(id);
}

std::string PromptQueue::session_id() const {
  std::lock_guard lock(session_mutex_);
  return session_id_;
}

void PromptQueue::push_back(PromptSubmission submission) {
  std::lock_guard lock(pending_mutex_);
  pending_.push_back(std::move(submission));
}

void PromptQueue::clear() {
  std::lock_guard lock(pending_mutex_);
  pending_.clear();
}

void PromptQueue::remove_by_id(const PromptSubmission& submission) {
  if (!submission.id) return;
  const std::string& id = *submission.id;
  {
    std::lock_guard lock(pending_mutex_);
    std::erase_if(pending_, [&](const PromptSubmission& p) { return p.id && *p.id == id; });
  }
  std::lock_guard lock(consumed_mutex_);
  consumed_ids_.erase(id);
}

std::vector<QueuedUserMessage> PromptQueue::drain() {
  std::vector<QueuedUserMessage> messages;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(pending_mutex_);
    while (!pending_.empty()) {
      PromptSubmission entry = std::move(pending_.front());
      pending_.pop_front();
      // The entry has already left the queue, so one without an id yields neither a message nor a
      // consumed id.
      if (!entry.id) continue;
      messages.push_back(to_message(entry));
      // Moved only after to_message has read it for the marker.
      ids.push_back(std::move(*entry.id));
    }
  }
  if (!ids.empty()) {
    std::lock_guard lock(consumed_mutex_);
    for (auto& id : ids) consumed_ids_.insert(std::move(id));
  }
  return messages;
}

std::unordered_set<std::string> PromptQueue::take_consumed_ids() {
  std::lock_guard lock(consumed_mutex_);
  return std::exchange(consumed_ids_, {});
}

std::size_t PromptQueue::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace tavik::promptinput
