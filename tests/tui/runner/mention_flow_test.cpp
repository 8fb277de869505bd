// The @-mention list kept in step with the word under the cursor: its highlight survives a
// refresh, and a typed directory is listed ahead of the scan even where no list is shown.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "support/loop_thread.hpp"
#include "support/temp_dir.hpp"
#include "tui/runner/mention_flow.hpp"

namespace tavik::tui::runner {
namespace {

using namespace std::chrono_literals;

struct World {
  tavik::testing::TempDir dir{"tavik-mention"};
  tavik::testing::LoopThread loop;
  FileScanChannel scan = [] {
    auto [tx, rx] = async::channel<scan::FileScanUpdate>();
    return FileScanChannel{std::move(tx), std::move(rx)};
  }();
  std::set<std::string> seeded;
  std::chrono::steady_clock::time_point now{};
  App app;

  World() {
    std::filesystem::create_directories(dir.path() / "src");
    for (const char* name : {"note1.txt", "note2.txt", "other.txt"}) std::ofstream(dir.path() / "src" / name) << "x";
  }
  void type(std::string text) {
    app.composer.text = std::move(text);
    app.composer.cursor = app.composer.text.size();
  }
  void pass(std::chrono::milliseconds later = 0ms) {
    now += later;
    sync_mention_picker(app, dir.path(), &scan, *loop.handle, seeded, now);
  }
  std::optional<std::string> highlighted() const {
    if (!app.mention_picker) return std::nullopt;
    return app.mention_picker->select.focused_value();
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    if (app.mention_picker)
      for (const auto& o : app.mention_picker->select.options()) out.push_back(o.value);
    return out;
  }
  // The seed task's batch, once it has listed the directory.
  bool seed_arrived() {
    for (int i = 0; i < 200; ++i) {
      while (auto update = scan.receiver.try_recv())
        if (std::holds_alternative<scan::PrefixScanFiles>(*update)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST(MentionSync, ARefreshKeepsTheHighlightedEntryWhileItIsStillListed) {
  World w;
  w.type("@src/");
  w.pass();
  ASSERT_EQ(w.listed().size(), 3u);
  w.app.mention_picker->select.apply(screen::select_action::FocusNextOption{});
  const std::optional<std::string> second = w.highlighted();
  ASSERT_TRUE(second && second->find("note2") != std::string::npos) << second.value_or("none");

  // Narrowed to two entries, the highlighted one now second of them: the highlight stays on it.
  w.type("@src/note");
  w.pass();
  w.pass(60ms);
  ASSERT_EQ(w.listed().size(), 2u);
  EXPECT_EQ(w.highlighted(), second);

  // Gone from the list: the first entry is highlighted.
  w.type("@src/note1");
  w.pass();
  w.pass(60ms);
  ASSERT_EQ(w.listed().size(), 1u);
  EXPECT_EQ(w.highlighted(), std::optional<std::string>(w.listed().front()));
}

// The directory is seeded even where no list is offered: in a shell command, and for a word whose
// list the user closed with Esc.
TEST(MentionSync, ATypedDirectoryIsSeededWhereNoListShows) {
  struct Case {
    const char* name;
    bool shell;
    bool dismissed;
  };
  for (const Case& c : {Case{"shell command", true, false}, Case{"list closed with Esc", false, true}}) {
    World w;
    if (c.shell) w.app.composer.mode = input::kBashMode;
    if (c.dismissed) w.app.mention_dismissed_at = 0;
    w.type("@src/no");
    w.pass();
    EXPECT_FALSE(w.app.mention_picker) << c.name;
    EXPECT_EQ(w.seeded, std::set<std::string>{"src/no"}) << c.name;
    EXPECT_TRUE(w.seed_arrived()) << c.name;
    // Once per prefix and run.
    w.pass(60ms);
    EXPECT_EQ(w.seeded.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tavik::tui::runner
