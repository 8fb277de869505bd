#include "acp/server/framing.hpp"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.chunks), c.frames);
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
      // a JSON array as the first byte selects header framing and is never handed out
      {{"[1,2]\n"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.chunks), c.frames) << c.chunks.front();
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

  FrameDecoder headers;
  decode_all({"C"}, headers);
  EXPECT_EQ(headers.mode(), FramingMode::ContentLength);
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

TEST(FrameOutbound, FollowsTheDetectedMode) {
  EXPECT_EQ(frame_outbound("{\"é\":1}", FramingMode::ContentLength), "Content-Length: 8\r\n\r\n{\"é\":1}");
  EXPECT_EQ(frame_outbound("{}", FramingMode::NewlineDelimited), "{}\n");
  EXPECT_EQ(frame_outbound("{}", FramingMode::Undetected), "{}\n");
}

}  // namespace
}  // namespace tavik::acp::framing
