/*
 * Holds prompts in two parallel vectors: display lines, and the submissions that belong to the
 * lines with text. Enqueueing and requeueing add to both at the same end, while recall takes from
 * the back and `take_next_queued` from the front, so the n-th line with text must stay paired with
 * the n-th submission. `held` stops only the taking of the next prompt. A submission that is taken
 * can go to `user_message_rows`, which gives it an id if it has none and builds its transcript
 * rows.
 */
#include "tui/input/prompt_queue_state.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/json/json.hpp"
#include "protocol/transcript_blocks.hpp"
#include "types/time_format.hpp"

namespace tavik::tui::input {

namespace {

// Relaxed order is enough: each caller needs a number of its own, and no other memory is published
// through the counter.
std::atomic<std::uint64_t> g_prompt_sequence{0};

// A time before the epoch gives 0, since casting a negative count to unsigned would give a huge
// one.
std::uint64_t unix_ms(Clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void bump(std::uint64_t& count) {
  if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
}

// A pasted image as the model reads it: base64, "image/png" when the paste has no media type.
protocol::UserContentBlock image_block(const protocol::StoredPastedContent& image) {
  json::Value source = json::Value::object();
  source["type"] = "base64";
  source["media_type"] = image.media_type.value_or("image/png");
  source["data"] = image.content.value_or("");
  return protocol::UserImageBlock{std::move(source)};
}

}  // namespace

bool PromptQueueState::has_text() const {
  return std::any_of(lines.begin(), lines.end(), [](const QueuedPromptLine& l) { return l.text.has_value(); });
}

// The id is stored in the submission, so a second call returns the same one and uses up no
// sequence number. Two prompts made within one millisecond still differ by their sequence.
std::string ensure_prompt_id(promptinput::PromptSubmission& submission, std::string_view session_id,
                             std::string_view prefix, Clock::time_point now) {
  if (submission.id) return *submission.id;
  const std::uint64_t seq = g_prompt_sequence.fetch_add(1, std::memory_order_relaxed);
  std::string id = std::string(prefix) + "-" + std::string(session_id) + "-" + std::to_string(unix_ms(now)) + "-" +
                   std::to_string(seq);
  submission.id = id;
  return id;
}

void enqueue_prompt(PromptQueueState& queue, std::string_view composer_mode, promptinput::PromptSubmission submission) {
  // Only a wholly empty queue drops the hold; a prompt added behind waiting ones leaves it in
  // force.
  if (queue.lines.empty() && queue.prompts.empty()) queue.held = false;
  // The line copies the display text before the next statement moves the submission away.
  queue.lines.push_back(QueuedPromptLine{std::string(composer_mode), submission.display_text});
  queue.prompts.push_back(std::move(submission));
  bump(queue.queued_count);
}

void queue_composer_prompt(ComposerState& composer, PromptQueueState& queue, const MentionExpander& expander) {
  const std::string mode = composer.mode;
  const std::string text = composer.text;
  if (auto submission = build_prompt_content(composer, text, expander)) {
    enqueue_prompt(queue, mode, std::move(*submission));
    return;
  }
  // Nothing to send: text, pastes, cursor and paste numbering start over, but the mode stays.
  composer.text.clear();
  composer.pasted_contents.clear();
  composer.cursor = 0;
  composer.next_paste_id = 1;
}

void requeue_prompt_front(PromptQueueState& queue, promptinput::PromptSubmission submission, std::string mode_name) {
  queue.lines.insert(queue.lines.begin(), QueuedPromptLine{std::move(mode_name), submission.display_text});
  queue.prompts.insert(queue.prompts.begin(), std::move(submission));
  // Counts insertions, not the current length: a prompt put back counts again, and taking one out
  // lowers nothing.
  bump(queue.queued_count);
}

bool recall_queued_prompt(ComposerState& composer, PromptQueueState& queue) {
  auto last = std::find_if(queue.lines.rbegin(), queue.lines.rend(),
                           [](const QueuedPromptLine& l) { return l.text.has_value(); });
  if (last == queue.lines.rend()) return false;
  // A reverse iterator's base lies one past its element, so step back once to get the forward
  // iterator that `erase` needs.
  const auto line_it = std::prev(last.base());
  // Lines without text have no submission, so the index is the number of text lines before this
  // one. With lines "a", none, "b", recalling "b" gives k = 1, not 2.
  const std::size_t k = static_cast<std::size_t>(
      std::count_if(queue.lines.begin(), line_it, [](const QueuedPromptLine& l) { return l.text.has_value(); }));
  const std::string line_text = *line_it->text;
  queue.lines.erase(line_it);
  promptinput::PromptSubmission prompt;
  if (queue.prompts.size() > k) {
    prompt = std::move(queue.prompts[k]);
    queue.prompts.erase(queue.prompts.begin() + static_cast<std::ptrdiff_t>(k));
  } else {
    prompt.display_text = line_text;
  }
  // Only text and images return to the composer; the submission's id and directory mentions are
  // dropped.
  composer.text = prompt.display_text;
  // The mode comes from the text, not from the line's stored mode: "!ls" becomes "ls" in bash mode
  // with the cursor at 2.
  if (composer.text.starts_with('!')) {
    composer.mode = kBashMode;
    composer.text.erase(0, 1);
  } else {
    composer.mode = kPromptMode;
  }
  composer.cursor = composer.text.size();
  std::uint32_t max_id = 0;
  // New pastes must not reuse a recalled image's id: with images 2 and 5 the next is 6.
  for (const auto& image : prompt.images) max_id = std::max(max_id, image.id);
  composer.pasted_contents = std::move(prompt.images);
  composer.next_paste_id = composer.pasted_contents.empty() ? 1 : max_id + 1;
  queue.held = false;
  return true;
}

std::optional<promptinput::PromptSubmission> take_next_queued(PromptQueueState& queue) {
  if (queue.held || queue.lines.empty()) return std::nullopt;
  const bool has_text = queue.lines.front().text.has_value();
  // The line goes before its text is checked, so a line without text uses up one call and the
  // prompt behind it waits for the next.
  queue.lines.erase(queue.lines.begin());
  if (!has_text || queue.prompts.empty()) return std::nullopt;
  promptinput::PromptSubmission next = std::move(queue.prompts.front());
  queue.prompts.erase(queue.prompts.begin());
  return next;
}

UserMessageRows user_message_rows(promptinput::PromptSubmission& submission, std::string_view session_id, bool internal,
                                  const ClockReading& clock) {
  const Clock::time_point now = clock();
  UserMessageRows rows;
  rows.user.uuid = ensure_prompt_id(submission, session_id, internal ? kInternalPromptPrefix : kUserPromptPrefix, now);
  rows.user.timestamp = time_format::format_iso8601_utc(now);
  // A prompt of images alone gets no empty text block.
  if (!submission.display_text.empty()) {
    rows.user.message.content.emplace_back(protocol::UserTextBlock{submission.display_text});
  }
  if (!submission.images.empty()) {
    std::vector<std::uint32_t> ids;
    for (const auto& image : submission.images) {
      rows.user.message.content.push_back(image_block(image));
      ids.push_back(image.id);
    }
    rows.user.image_paste_ids = std::move(ids);
  }
  if (internal) rows.user.is_meta = true;
  rows.attachments = directory_attachment_rows(submission.directory_mentions, clock);
  return rows;
}

std::vector<protocol::AttachmentRow> directory_attachment_rows(
    const std::vector<promptinput::DirectoryMention>& mentions, const ClockReading& clock) {
  std::vector<protocol::AttachmentRow> rows;
  for (std::size_t i = 0; i < mentions.size(); ++i) {
    const auto& mention = mentions[i];
    const Clock::time_point now = clock();
    protocol::AttachmentRow row;
    // The position keeps ids within one call apart when several readings fall in the same
    // millisecond.
    row.uuid = "u-directory-" + std::to_string(unix_ms(now)) + "-" + std::to_string(i);
    row.timestamp = time_format::format_iso8601_utc(now);
    row.attachment = json::Value{{"type", "directory"},
                                 {"path", mention.path},
                                 {"content", mention.content},
                                 {"displayPath", mention.display_path}};
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tavik::tui::input
