#include "acp/server/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik::acp::framing {
namespace {

// Feeds `chunks` one after another and collects what the decoder hands out ("!N" for an
// oversize report of N bytes).
std::vector<std::string> decode_all(const std::vector<std::string>& chunks, FrameDecoder& decoder) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    decoder.append(chunk);
    for (;;) {
      Decoded d = decoder.next();
      if (d.kind == DecodeKind::None) break;
      out.push_back(d.kind == DecodeKind::Frame ? d.body : "!" + std::to_string(d.declared));
    }
  }
  return out;
}

std::vector<std::string> decode_all(const std::vector<std::string>& chunks) {
  FrameDecoder decoder;
  return decode_all(chunks, decoder);
}

// The same bytes fed one at a time: resumed searches must find what a single read finds.
std::vector<std::string> decode_bytewise(const std::vector<std::string>& chunks) {
  std::vector<std::string> bytes;
  for (const auto& chunk : chunks) {
    for (char c : chunk) bytes.emplace_back(1, c);
  }
  return decode_all(bytes);
}

TEST(FrameDecoder, NewlineFramingCases) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      // leading white space and blank lines select line framing and are skipped
      {{" \r\n\n  {\"a\":1}\r\n\n   \n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
      // a message split over reads is handed out once its line feed arrives
      {{"{\"a\"", ":1", "}", "\n"}, {"{\"a\":1}"}},
      // a last line without a line feed is never handed out
      {{"{\"a\":1}\n{\"b\":"}, {"{\"a\":1}"}},
      // a header line on a line-framed connection is just a (bad) message
      {{"{}\nContent-Length: 2\r\n"}, {"{}", "Content-Length: 2"}},
      // a byte-order mark before the first message is skipped, split or whole
      {{"\xEF\xBB\xBF{\"a\":1}\n"}, {"{\"a\":1}"}},
      {{"\xEF", "\xBB", "\xBF", "\n{\"a\":1}\n"}, {"{\"a\":1}"}},
      // stray bytes before the first message are a bad line of their own: taken for the start of
      // a header block they would swallow every line after them and the client would hang
      {{"garbage\n{\"a\":1}\n"}, {"garbage", "{\"a\":1}"}},
      {{"\x01\x02 x\n{\"a\":1}\n"}, {"\x01\x02 x", "{\"a\":1}"}},
      {{"[1,2]\n{\"a\":1}\n"}, {"[1,2]", "{\"a\":1}"}},
      {{"not a header: x\n{}\n"}, {"not a header: x", "{}"}},
      // a second mark is no longer at the start of the stream: it is part of a bad line
      {{"\xEF\xBB\xBF\xEF\xBB\xBF{}\n"}, {"\xEF\xBB\xBF{}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.chunks), c.frames) << c.chunks.front();
    EXPECT_EQ(decode_bytewise(c.chunks), c.frames) << c.chunks.front();
  }
}

TEST(FrameDecoder, HeaderFramingCases) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {{"Content-Length: 7\r\n\r\n{\"a\":1}"}, {"{\"a\":1}"}},
      // two messages in one read
      {{"Content-Length: 2\r\n\r\n{}Content-Length: 2\r\n\r\n[]"}, {"{}", "[]"}},
      // split header and body
      {{"Content-Le", "ngth: 2\r", "\n\r\n{", "}"}, {"{}"}},
      // header name in any case, spaces around, plus sign, other headers ignored
      {{"Content-Type: x\r\n  cOnTeNt-LeNgTh  :  +2 \r\n\r\n{}"}, {"{}"}},
      // the first content-length decides; an unreadable one drops the block
      {{"Content-Length: x\r\nContent-Length: 2\r\n\r\nContent-Length: 2\r\n\r\n{}"}, {"{}"}},
      // minus sign, digits then letters, 2^64: dropped blocks
      {{"Content-Length: -2\r\n\r\nContent-Length: 2a\r\n\r\nContent-Length: 18446744073709551616\r\n\r\n"
        "Content-Length: 0\r\n\r\n"},
       {""}},
      // a stray CR LF after a body is harmless
      {{"Content-Length: 2\r\n\r\n{}\r\nContent-Length: 2\r\n\r\n[]"}, {"{}", "[]"}},
      // any field name picks header framing, whatever token characters it holds
      {{"X.Trace_Id+v1: 1\r\nContent-Length: 2\r\n\r\n{}"}, {"{}"}},
      {{"x!#$%&'*^`|~: 1\r\nContent-Length: 2\r\n\r\n{}"}, {"{}"}},
      // a byte-order mark before the header block
      {{"\xEF\xBB\xBF\r\nContent-Length: 2\r\n\r\n{}"}, {"{}"}},
      // a header end split in every way still ends the block
      {{"Content-Length: 2\r", "\n", "\r", "\n{}Content-Length: 2\r\n\r", "\n[]"}, {"{}", "[]"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.chunks), c.frames) << c.chunks.front();
    EXPECT_EQ(decode_bytewise(c.chunks), c.frames) << c.chunks.front();
  }
}

TEST(FrameDecoder, ModeIsDetectedOnceFromFirstNonBlankByte) {
  FrameDecoder blank;
  EXPECT_TRUE(decode_all({"  \r\n\t\f "}, blank).empty());
  EXPECT_EQ(blank.mode(), FramingMode::Undetected);

  FrameDecoder lines;
  decode_all({"\n{\"a\":1}\n"}, lines);
  EXPECT_EQ(lines.mode(), FramingMode::NewlineDelimited);
  // A later header block does not switch the mode back.
  EXPECT_EQ(decode_all({"Content-Length: 2\r\n\r\n{}\n"}, lines),
            (std::vector<std::string>{"Content-Length: 2", "{}"}));
  EXPECT_EQ(lines.mode(), FramingMode::NewlineDelimited);

  // A header name is only known once its colon arrives.
  FrameDecoder headers;
  decode_all({"C"}, headers);
  EXPECT_EQ(headers.mode(), FramingMode::Undetected);
  decode_all({"ontent-Length :"}, headers);
  EXPECT_EQ(headers.mode(), FramingMode::ContentLength);

  // White space before the first message is not kept while waiting for it.
  FrameDecoder spaces(16);
  decode_all({std::string(100, ' '), std::string(100, '\n')}, spaces);
  EXPECT_EQ(spaces.buffered(), 0u);
  EXPECT_EQ(spaces.mode(), FramingMode::Undetected);
}

TEST(FrameDecoder, OversizeDeclaredLengthIsReportedAndSkippedWithoutBuffering) {
  FrameDecoder decoder(16);
  // A body of 40 bytes announced: reported once, its bytes discarded as they come, then the
  // next message is served normally.
  const std::string body(40, 'x');
  auto out = decode_all(
      {"Content-Length: 40\r\n\r\n", body.substr(0, 25), body.substr(25) + "Content-Length: 2\r\n\r\n{}"}, decoder);
  EXPECT_EQ(out, (std::vector<std::string>{"!40", "{}"}));
  EXPECT_LT(decoder.buffered(), 16u);

  // A length that cannot be represented at all is refused the same way.
  FrameDecoder huge(16);
  EXPECT_EQ(decode_all({"Content-Length: 18446744073709551615\r\n\r\nabc"}, huge),
            (std::vector<std::string>{"!18446744073709551615"}));
  EXPECT_EQ(huge.buffered(), 0u);
}

TEST(FrameDecoder, OversizeLineAndEndlessHeaderAreDiscarded) {
  FrameDecoder lines(16);
  auto out = decode_all({"{\"a\":\"", std::string(30, 'y'), std::string(30, 'y'), "\"}\n{\"b\":1}\n"}, lines);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].front(), '!');
  EXPECT_EQ(out[1], "{\"b\":1}");

  FrameDecoder headers(16);
  out = decode_all({"Content-Type: " + std::string(40, 'z')}, headers);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].front(), '!');
  EXPECT_LT(headers.buffered(), 4u);
}

TEST(FrameDecoder, WhiteSpaceBetweenLinesIsNeverBuffered) {
  // Past the first message a run of blanks far longer than the limit is no message at all: it
  // is dropped as it streams in, never buffered and never refused as oversize.
  FrameDecoder decoder(16);
  std::vector<std::string> chunks{"{\"a\":1}\n"};
  for (int i = 0; i < 100; ++i) chunks.push_back(std::string(40, i % 2 ? ' ' : '\n'));
  chunks.push_back("\t{\"b\":2}  \n");
  std::size_t peak = 0;
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    auto got = decode_all({chunk}, decoder);
    out.insert(out.end(), got.begin(), got.end());
    peak = std::max(peak, decoder.buffered());
  }
  EXPECT_EQ(out, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(peak, 0u);
}

TEST(FrameDecoder, BufferStaysNearTheLimitAndShrinksAfterALargeMessage) {
  constexpr std::size_t kLimit = std::size_t{4} << 20;
  const std::string chunk(4096, 'x');
  const auto feed_line = [&](FrameDecoder& decoder, std::size_t bytes, std::size_t& peak_capacity) {
    std::vector<std::string> out;
    decoder.append("{\"t\":\"");
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
      auto got = decode_all({chunk}, decoder);
      out.insert(out.end(), got.begin(), got.end());
      peak_capacity = std::max(peak_capacity, decoder.capacity());
    }
    auto got = decode_all({"\"}\n{}\n"}, decoder);
    out.insert(out.end(), got.begin(), got.end());
    return out;
  };

  // A message just under the limit is served whole; the room it took is given back after.
  FrameDecoder fits(kLimit);
  std::size_t peak = 0;
  auto out = feed_line(fits, kLimit - 2 * chunk.size(), peak);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), kLimit - 2 * chunk.size() + 8);
  EXPECT_EQ(out[1], "{}");
  EXPECT_LE(peak, kLimit + (std::size_t{64} << 10));
  EXPECT_LE(fits.capacity(), std::size_t{1} << 20);

  // A line past the limit: refused once, never buffered much past the limit, and the next
  // message comes through with the buffer small again.
  FrameDecoder over(kLimit);
  peak = 0;
  out = feed_line(over, 3 * kLimit, peak);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].front(), '!');
  EXPECT_EQ(out[1], "{}");
  EXPECT_LE(peak, kLimit + (std::size_t{64} << 10));
  EXPECT_LE(over.capacity(), std::size_t{1} << 20);
}

TEST(FrameOutbound, FollowsTheDetectedMode) {
  EXPECT_EQ(frame_outbound("{\"é\":1}", FramingMode::ContentLength), "Content-Length: 8\r\n\r\n{\"é\":1}");
  EXPECT_EQ(frame_outbound("{}", FramingMode::NewlineDelimited), "{}\n");
  EXPECT_EQ(frame_outbound("{}", FramingMode::Undetected), "{}\n");
}

}  // namespace
}  // namespace tavik::acp::framing
