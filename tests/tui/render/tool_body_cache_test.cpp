// Shell bodies kept between frames: a frame drawn with the kept body is the frame a fresh cache
// draws, whatever changed in between, an unchanged call is not laid out again, and a call that
// left the screen is forgotten.
#include "tui/render/tool_body_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tui/render/transcript_lines.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::text_content;
using testing::tool;

struct Look {
  std::uint8_t verbose = 0;
  std::uint16_t width = 60;
  ThemeName theme = ThemeName::Dark;
};

// Both passes share one cache, so the full-height pass meets whatever the zero-height pass kept,
// even when the caller hands in a fresh cache.
term::Buffer frame(const TranscriptState& st, TranscriptRenderCache& cache, const Look& look) {
  term::Buffer buf(term::Rect{0, 0, look.width, 40});
  const ThemeStyles styles = theme::theme_styles(look.theme);
  transcript::render_transcript_lines(st, term::Rect{0, 0, look.width, 0}, buf, styles, kFollowBottom, look.verbose,
                                      0, false, 0, cache, true, {});
  transcript::render_transcript_lines(st, buf.area(), buf, styles, kFollowBottom, look.verbose, 0, false, 0, cache,
                                      true, {});
  return buf;
}

// The call must be the first segment: std::get throws if another kind of segment stands there. The
// reference is good only until the segments are replaced or cleared.
ToolSegment& live_call(TranscriptState& st) { return std::get<ToolSegment>(st.segments.front()); }

std::string output_lines(char first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(1, char(first + i)) + " line " + std::to_string(i) + "\n";
  return out + std::string(150, 'w');  // wraps differently at each width
}

TEST(ToolBodyCache, AFrameFromTheKeptBodyIsTheFrameAFreshCacheDraws) {
  TranscriptState st;
  state::push_entry(st, testing::user_row("u1", "flood me"));
  ToolSegment call = tool("toolu_1", "Bash", ToolSegmentStatus::Completed, {{"command", "make"}});
  call.kind = ToolKind::Execute;
  call.raw_output = json::Value{{"stdout", output_lines('a', 8)}, {"stderr", ""}};
  // The call goes in first and the text last, because the steps reach them through the front and
  // the back of the segments.
  st.segments.emplace_back(std::move(call));
  st.segments.emplace_back(TextSegment{"It printed"});

  struct Step {
    const char* what;
    std::function<void(TranscriptState&, Look&)> change;
  };
  // Steps build on each other, so their order matters: "compact again" resets the detail level but
  // keeps the width of 41, and the Light theme stays on through the steps after it.
  const Step steps[] = {
      {"first frame", [](TranscriptState&, Look&) {}},
      {"nothing changed", [](TranscriptState&, Look&) {}},
      {"the answer below grew", [](TranscriptState& s, Look&) { std::get<TextSegment>(s.segments.back()).text += "!"; }},
      {"output of the same length",
       [](TranscriptState& s, Look&) { live_call(s).raw_output->at("stdout") = output_lines('m', 8); }},
      {"standard error added", [](TranscriptState& s, Look&) { live_call(s).raw_output->at("stderr") = "warning: x"; }},
      {"whole output shown", [](TranscriptState&, Look& l) { l.verbose = 2; }},
      {"narrower", [](TranscriptState&, Look& l) { l.width = 41; }},
      {"compact again", [](TranscriptState&, Look& l) { l.verbose = 0; }},
      {"another theme", [](TranscriptState&, Look& l) { l.theme = ThemeName::Light; }},
      {"no longer an output record",
       [](TranscriptState& s, Look&) {
         live_call(s).status = ToolSegmentStatus::Failed;
         // Without "stdout" and "stderr" the record is no shell output, so the body has to come
         // from the content, "boom". That content stays in place when the next step brings a
         // record back, and the kept frame must then follow the record as a fresh one does.
         live_call(s).raw_output = json::Value{{"exit", 2}};
         live_call(s).content = std::vector<protocol::ToolCallContent>{text_content("boom")};
       }},
      {"an output record again",
       [](TranscriptState& s, Look&) { live_call(s).raw_output = json::Value{{"stdout", "back"}, {"stderr", ""}}; }},
      {"a quiet command", [](TranscriptState& s, Look&) {
         live_call(s).status = ToolSegmentStatus::Completed;
         live_call(s).raw_output = json::Value{{"stdout", ""}, {"stderr", ""}, {"noOutputExpected", true}};
       }},
  };
  // This cache lives through all the steps, while each step also gets an empty one to draw the
  // expected frame.
  TranscriptRenderCache kept;
  Look look;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(st, look);
    TranscriptRenderCache fresh;
    const term::Buffer expected = frame(st, fresh, look);
    EXPECT_EQ(frame(st, kept, look), expected);
    // The transcript holds a single call, so a change of width, theme or detail must replace its
    // entry and not add a second one.
    EXPECT_EQ(kept.tool_bodies.bodies.size(), 1u);
  }
}

TEST(ToolBodyCache, AnUnchangedCallIsNotLaidOutAgainAndALeftCallIsForgotten) {
  TranscriptState st;
  ToolSegment call = tool("toolu_1", "Bash", ToolSegmentStatus::Completed, {{"command", "make"}});
  call.raw_output = json::Value{{"stdout", output_lines('a', 30)}, {"stderr", ""}};
  st.segments.emplace_back(std::move(call));
  TranscriptRenderCache cache;
  frame(st, cache, {});
  // The address of the line storage stands for the layout: as long as it is the same after more
  // frames, the lines were not replaced by newly built ones. It is only compared, never read
  // through. `at` throws, and so fails the test, if the call was not kept under its id.
  const term::Line* laid_out = cache.tool_bodies.bodies.at("toolu_1").body.lines.data();
  for (int i = 0; i < 3; ++i) frame(st, cache, {});
  EXPECT_EQ(cache.tool_bodies.bodies.at("toolu_1").body.lines.data(), laid_out);

  // The turn ended and its call went into the finished transcript under another view: once it
  // has not been drawn for two frames its body is let go.
  st.segments.clear();
  // The transcript still has a row to draw, but none that belongs to the call.
  state::push_entry(st, testing::user_row("u2", "next"));
  frame(st, cache, {});
  frame(st, cache, {});
  EXPECT_TRUE(cache.tool_bodies.bodies.empty());
}

}  // namespace
}  // namespace tavik::tui
