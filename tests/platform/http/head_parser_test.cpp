/*
 * Feeds a HeadParser single lines and checks the step each call returns together with the head
 * built so far. A status line begins a block and an empty line ends it. A later status line begins
 * the next block, so the order of the feeds matters.
 */
#include "platform/http/head_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::http::detail {
namespace {

using Step = HeadParser::Step;

// The lines of one head as libcurl hands them over, the steps they give, and the head read.
TEST(HeadParser, ReadsStatusHeadersAndFoldedValuesBlockByBlock) {
  HeadParser p;
  EXPECT_EQ(p.feed("X-Before: ignored\r\n"), Step::Ignored);
  EXPECT_EQ(p.feed("HTTP/1.1 100 Continue\r\n"), Step::Began);
  EXPECT_EQ(p.feed("\r\n"), Step::Ended);
  EXPECT_EQ(p.head().status, 100);
  // The final status takes the place of the interim 100, and the spaces around OK are trimmed from
  // the reason.
  EXPECT_EQ(p.feed("HTTP/1.1 200  OK \r\n"), Step::Began);
  EXPECT_EQ(p.head().status, 200);
  EXPECT_EQ(p.head().reason, "OK");
  EXPECT_EQ(p.feed("Content-Type :  text/plain \r\n"), Step::Header);
  EXPECT_EQ(p.feed("X-Long: first\r\n"), Step::Header);
  // Leading whitespace continues the header above: its value becomes "first second", joined by one
  // space, and the header count stays at two.
  EXPECT_EQ(p.feed("\t second \r\n"), Step::Header);
  EXPECT_EQ(p.feed("not a header\r\n"), Step::Ignored);
  EXPECT_EQ(p.feed("\r\n"), Step::Ended);
  ASSERT_EQ(p.headers().size(), 2u);
  EXPECT_EQ(p.headers()[0].name, "Content-Type");
  EXPECT_EQ(p.headers()[0].value, "text/plain");
  EXPECT_EQ(p.headers()[1].value, "first second");
  // A line after the block ended (trailers, stray bytes) is no part of it.
  EXPECT_EQ(p.feed("X-After: x\r\n"), Step::Ignored);
  EXPECT_EQ(p.headers().size(), 2u);
}

TEST(HeadParser, AStatusLineWithoutACodeOrReasonStillStartsABlock) {
  struct Case {
    const char* name;
    const char* line;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"no reason", "HTTP/2 204\r\n", 204, ""},
      {"no code", "HTTP/1.1\r\n", 0, ""},
      {"a code of four digits keeps three", "HTTP/1.1 2000 x\r\n", 200, "0 x"},
      {"no line break", "HTTP/1.1 404 Not Found", 404, "Not Found"},
  };
  for (const auto& c : cases) {
    // A new parser for each row keeps an earlier row's status or reason from satisfying the
    // checks.
    HeadParser p;
    EXPECT_EQ(p.feed(c.line), Step::Began) << c.name;
    EXPECT_EQ(p.head().status, c.status) << c.name;
    EXPECT_EQ(p.head().reason, c.reason) << c.name;
  }
}

}  // namespace
}  // namespace tavik::http::detail
