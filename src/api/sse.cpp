#include "api/sse.hpp"

#include "platform/text/text.hpp"

namespace tavik::api {

void SseReader::feed(std::string_view chunk) {
  buffer_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', scanned_);
    if (nl == std::string::npos) {
      scanned_ = buffer_.size();
      break;
    }
    std::string_view l(buffer_.data() + start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(l);
    start = nl + 1;
    scanned_ = start;
  }
  if (start > 0) {
    buffer_.erase(0, start);
    scanned_ -= start;
  }
}

std::optional<SseEvent> SseReader::take() {
  if (pending_.empty()) return std::nullopt;
  SseEvent e = std::move(pending_.front());
  pending_.pop_front();
  return e;
}

void SseReader::line(std::string_view raw) {
  // A line feed never occurs inside a multi-byte sequence, so repairing each complete line is
  // the same as decoding the byte stream as a whole.
  std::string repaired;
  std::string_view l = raw;
  if (!text::is_valid_utf8(raw)) {
    repaired = text::to_valid_utf8(raw);
    l = repaired;
  }
  if (l.empty()) {
    if (!event_.empty() || !data_.empty()) {
      pending_.push_back(SseEvent{std::move(event_), std::move(data_)});
      event_.clear();
      data_.clear();
    }
    return;
  }
  if (l.starts_with("event:")) {
    event_ = std::string(text::trim_start(l.substr(6)));
  } else if (l.starts_with("data:")) {
    if (!data_.empty()) data_ += '\n';
    data_ += text::trim_start(l.substr(5));
  }
}

}  // namespace tavik::api
