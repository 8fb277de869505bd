#pragma once
// The incremental Server-Sent Events reader shared by every HTTP stream of the providers. Feed
// it body chunks of any size; take the complete events in order. It knows nothing of JSON.
//
// Lines end at a line feed (one carriage return before it is dropped); a blank line dispatches
// the event being assembled when it has a name or data. `event:` replaces the name, `data:`
// lines are joined with a line feed; leading white space of a value is dropped, trailing kept.
// Comments, `id:`, `retry:` and anything else are ignored. Bytes are decoded as one continuous
// UTF-8 stream (a character split across chunks decodes whole; invalid bytes become U+FFFD).
// At the end of a body, an undispatched event or an unterminated line is dropped.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::api {

struct SseEvent {
  std::string event;
  std::string data;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseReader {
 public:
  // Consumes every complete line now available; appends the events they complete to pending.
  void feed(std::string_view chunk);

  bool has_pending() const { return !pending_.empty(); }
  // The oldest complete event not yet taken.
  std::optional<SseEvent> take();

 private:
  void line(std::string_view line);

  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for a line feed
  std::string event_;
  std::string data_;
  std::deque<SseEvent> pending_;
};

// The free-function form.
inline void parse_sse_events(SseReader& reader, std::string_view chunk) { reader.feed(chunk); }

}  // namespace tavik::api
