/*
 * Pins the exact text of a log line: stamp, level, open spans, message and fields, with and
 * without colour. format_line takes the time and the colour switch as arguments, so the tests pass
 * fixed instants and compare whole strings.
 */
#include <gtest/gtest.h>

#include "platform/log/format.hpp"

namespace tavik::log {
namespace {

Clock::time_point at(long long micros) {
  // The explicit cast lets this compile even if Clock ticks more coarsely than a microsecond.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(micros)));
}

TEST(LogFormat, TimestampIsUtcWithMicroseconds) {
  EXPECT_EQ(format_timestamp(at(0)), "1970-01-01T00:00:00.000000Z");
  // The last six digits, 123456, are the fraction; the 1714564800 seconds before them are noon UTC
  // on that day.
  EXPECT_EQ(format_timestamp(at(1714564800123456LL)), "2024-05-01T12:00:00.123456Z");
}

TEST(LogFormat, LineLayoutWithoutColour) {
  auto t = at(1714564800000001LL);
  // Level names are padded on the left to five characters, hence two spaces before INFO and one
  // before DEBUG.
  EXPECT_EQ(format_line(t, Level::Info, {}, "tavik-cli: started", {}, false),
            "2024-05-01T12:00:00.000001Z  INFO tavik-cli: started\n");
  EXPECT_EQ(format_line(t, Level::Warn, {}, "m", {{"error", "disk full"}, {"n", "3"}}, false),
            "2024-05-01T12:00:00.000001Z  WARN m error=\"disk full\" n=3\n");
  // The stamp takes 27 characters and a space follows, so the level starts at index 28.
  EXPECT_EQ(format_line(t, Level::Error, {}, "m", {}, false).substr(28, 6), "ERROR ");
  EXPECT_EQ(format_line(t, Level::Trace, {}, "m", {}, false).substr(28, 6), "TRACE ");
  // Spans run from the outermost inwards, joined by colons; braces appear only when a span has
  // fields.
  std::vector<SpanRef> spans{{"job", {{"id", "7"}}}, {"turn", {}}};
  EXPECT_EQ(format_line(t, Level::Debug, spans, "tui: frame", {}, false),
            "2024-05-01T12:00:00.000001Z DEBUG job{id=7}:turn: tui: frame\n");
}

TEST(LogFormat, OneEventIsOneLine) {
  // Line breaks in the message and in field values come out as backslash escapes, so text passed
  // in cannot start a line of its own.
  std::string line = format_line(at(0), Level::Info, {}, "a\nforged line\r", {{"v", "x\ny\"z\\"}}, false);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z  INFO a\\nforged line\\r v=\"x\\ny\\\"z\\\\\"\n");
  // Empty values and those holding "=" are quoted, so a reader can tell where each value begins
  // and ends.
  EXPECT_EQ(format_value(""), "\"\"");
  EXPECT_EQ(format_value("a=b"), "\"a=b\"");
  EXPECT_EQ(format_value("plain/path.txt"), "plain/path.txt");
  EXPECT_EQ(format_value(std::string_view("\x01", 1)), "\"\\u{1}\"");
}

TEST(LogFormat, ColourSequences) {
  std::vector<SpanRef> spans{{"job", {}}};
  std::string line = format_line(at(0), Level::Warn, spans, "m", {}, true);
  // The stamp is dim, the level yellow with its padding inside the colour, and the span name bold.
  // Each code is reset before the next part, and the message stays plain.
  EXPECT_EQ(line, "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[1mjob\x1b[0m: m\n");
  EXPECT_NE(format_line(at(0), Level::Error, {}, "m", {}, true).find("\x1b[31mERROR"), std::string::npos);
  EXPECT_NE(format_line(at(0), Level::Info, {}, "m", {}, true).find("\x1b[32m INFO"), std::string::npos);
  EXPECT_NE(format_line(at(0), Level::Debug, {}, "m", {}, true).find("\x1b[34mDEBUG"), std::string::npos);
  EXPECT_NE(format_line(at(0), Level::Trace, {}, "m", {}, true).find("\x1b[35mTRACE"), std::string::npos);
  EXPECT_EQ(format_line(at(0), Level::Info, {}, "m", {}, false).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tavik::log
