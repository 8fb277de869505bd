#include "tui/runner/agent_view_flow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tavik;
using namespace tavik::tui;
using K = agent_view::Action::Kind;

// Shift+Enter is refused before anything is made while a turn runs here or the session is not
// there yet: the view stays open, says why, and the transcript gets nothing.
TEST(DispatchAttached, IsRefusedOnTheStatusLineWhileATurnRunsOrTheSessionIsStarting) {
  struct Case {
    bool turn_running;
    std::string status;
  };
  for (const Case& c : {Case{true, "cannot dispatch and attach while a prompt is running"},
                        Case{false, "failed to create attached background job: no session is running yet"}}) {
    App app;
    app.agent_view.emplace();
    const auto started =
        runner::dispatch_attached(app, nullptr, agent_view::Action::of(K::DispatchAndAttach, {}, "fix the docs"),
                                  c.turn_running);
    EXPECT_FALSE(started) << c.status;
    ASSERT_TRUE(app.agent_view) << c.status;
    EXPECT_EQ(app.agent_view->status_message, c.status);
    EXPECT_TRUE(app.transcript.entries.empty()) << c.status;
    EXPECT_FALSE(app.attached_job) << c.status;
  }
}

// The line an interrupt gives back is the one written, its line breaks kept, with the images it
// named as the composer's pastes; an image whose marker is gone comes back behind its marker, so
// the composer, which sends only what its text names, sends it again.
TEST(DispatchLineToRestore, KeepsTheTextAsWrittenAndEveryImageBehindAMarker) {
  auto image = [](std::uint32_t id) {
    protocol::StoredPastedContent p;
    p.id = id;
    p.type = "image";
    p.content = "ZGF0YQ" + std::to_string(id);
    p.media_type = "image/png";
    return p;
  };
  struct Case {
    std::string name;
    std::string line;
    std::vector<protocol::StoredPastedContent> images;
    std::string text;
  };
  const Case cases[] = {
      {"a named image",
       "look at [Image #1]\nand the second line",
       {image(1)},
       "look at [Image #1]\nand the second line"},
      {"text alone", "first line\n\n  indented third", {}, "first line\n\n  indented third"},
      {"pictures with no words", "", {image(1), image(2)}, "[Image #1] [Image #2]"},
      {"one marker deleted", "compare [Image #2]", {image(1), image(2)}, "compare [Image #2] [Image #1]"},
  };
  for (const Case& c : cases) {
    const runner::RestoreComposer typed = runner::dispatch_line_to_restore(c.line, c.images);
    EXPECT_EQ(typed.text, c.text) << c.name;
    EXPECT_EQ(typed.pasted_contents, c.images) << c.name;
    EXPECT_EQ(typed.cursor, c.text.size()) << c.name;
  }
}

}  // namespace
