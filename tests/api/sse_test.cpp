/*
 * Checks how SseReader turns raw bytes into events, using one table of inputs and the events each
 * must give. The table is run three ways: fed whole, cut in two at each position, and fed one byte
 * at a time, so a result that depends on chunk borders shows up as a mismatch. In an expected
 * event the name comes first and the data second, and an empty name means the input named no
 * event. The last test covers events that queue up between calls to take().
 */
#include "api/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavik::api::SseEvent;
using tavik::api::SseReader;

// Takes events until take() gives an empty result. The byte-by-byte test calls this in the middle
// of an event, so draining must not disturb input that is still incomplete.
std::vector<SseEvent> drain(SseReader& r) {
  std::vector<SseEvent> out;
  while (auto e = r.take()) out.push_back(std::move(*e));
  return out;
}

std::vector<SseEvent> read_whole(std::string_view input) {
  SseReader r;
  r.feed(input);
  return drain(r);
}

struct Case {
  const char* name;
  std::string input;
  std::vector<SseEvent> expected;
};

// Built once on the first call and shared by reference, so both table tests run the same inputs.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"multi-line data", "data: a\ndata: b\n\n", {{"", "a\nb"}}},
      {"named event without data", "event: ping\n\n", {{"ping", ""}}},
      {"blank lines alone dispatch nothing", "\n\n\ndata: x\n\n\n\n", {{"", "x"}}},
      {"CRLF endings", "event: e\r\ndata: a\r\ndata: b\r\n\r\n", {{"e", "a\nb"}}},
      {"lone CR stays part of the line", "data: a\rb\n\n", {{"", "a\rb"}}},
      {"leading white space dropped, trailing kept",
       "data:x\n\ndata: x\n\ndata:\t x \n\n",
       {{"", "x"}, {"", "x"}, {"", "x "}}},
      {"leading Unicode white space dropped", "data:\xC2\xA0\xE3\x80\x80x\n\n", {{"", "x"}}},
      {"ignored lines", ": comment\nData: no\ndata x\nid: 7\nretry: 10\nevent:e\ndata:y\n\n", {{"e", "y"}}},
      {"empty first data line adds no line feed", "data:\ndata: y\n\n", {{"", "y"}}},
      {"last event name wins", "event: a\nevent: b\ndata: d\n\n", {{"b", "d"}}},
      {"two events in one chunk", "data: 1\n\ndata: 2\n\n", {{"", "1"}, {"", "2"}}},
      {"no blank line at the end: nothing", "data: x\n", {}},
      {"unterminated CR line stays buffered", "data: x\n\ndata: y\r", {{"", "x"}}},
      {"invalid UTF-8 becomes U+FFFD",
       "data: a\xFF"
       "b\n\n",
       {{"",
         "a\xEF\xBF\xBD"
         "b"}}},
      {"multi-byte characters", "data: \xE2\x82\xAC \xF0\x9F\x98\x80\n\n", {{"", "\xE2\x82\xAC \xF0\x9F\x98\x80"}}},
      {"DONE marker", "data: [DONE]\n\n", {{"", "[DONE]"}}},
  };
  return kCases;
}

TEST(SseReader, Cases) {
  for (const auto& c : cases()) {
    EXPECT_EQ(read_whole(c.input), c.expected) << c.name;
  }
}

// Every case split in two at every byte position, and fed one byte at a time, gives the same
// events as the whole input (splits inside "data:", between CR and LF, inside a UTF-8 character).
TEST(SseReader, SplitAtEveryByteGivesTheSameEvents) {
  for (const auto& c : cases()) {
    // The loop includes both ends, so at 0 and at size() one of the two chunks is empty. An empty
    // feed must change nothing.
    for (std::size_t at = 0; at <= c.input.size(); ++at) {
      SseReader r;
      r.feed(std::string_view(c.input).substr(0, at));
      r.feed(std::string_view(c.input).substr(at));
      EXPECT_EQ(drain(r), c.expected) << c.name << " split at " << at;
    }
    SseReader r;
    std::vector<SseEvent> got;
    for (char ch : c.input) {
      // The view points at the loop variable and is good only for this call, so the reader has to
      // copy the bytes it still needs.
      r.feed(std::string_view(&ch, 1));
      for (auto& e : drain(r)) got.push_back(std::move(e));
    }
    EXPECT_EQ(got, c.expected) << c.name << " byte by byte";
  }
}

TEST(SseReader, PendingEventsWaitUntilTaken) {
  SseReader r;
  r.feed("data: 1\n\ndata: 2\n\n");
  auto first = r.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "1");
  r.feed("data: 3\n\n");
  // Event 2 was already waiting when 3 was fed, so it must come out first.
  EXPECT_EQ(drain(r), (std::vector<SseEvent>{{"", "2"}, {"", "3"}}));
  EXPECT_FALSE(r.has_pending());
}

}  // namespace
