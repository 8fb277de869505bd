#include "tui/runner/search_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using namespace tavik::tui;
using namespace std::chrono_literals;

TEST(QuickOpenSync, FilesTheScanFindsLaterJoinTheResultsWithoutMoreTyping) {
  App app;
  app.file_index.apply_batch({"README.md"});
  app.quick_open.emplace();
  const std::filesystem::path cwd = "/nonexistent-workspace";
  for (char32_t c : std::u32string(U"main")) {
    runner::search_dialog_key(app, term::KeyEvent::character(c), cwd, {}, 100);
  }
  ASSERT_TRUE(app.quick_open);
  EXPECT_TRUE(app.quick_open->results.empty());

  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  app.file_index.apply_batch({"src/main.cpp"});
  runner::sync_quick_open(app, cwd, t0, 100);
  EXPECT_EQ(app.quick_open->results, std::vector<std::string>{"src/main.cpp"});

  // While the scan goes on, at most one re-ranking a quarter second.
  app.file_index.apply_batch({"lib/main.rs"});
  runner::sync_quick_open(app, cwd, t0 + 100ms, 100);
  EXPECT_EQ(app.quick_open->results.size(), 1u);
  runner::sync_quick_open(app, cwd, t0 + 300ms, 100);
  EXPECT_EQ(app.quick_open->results.size(), 2u);

  // An empty filter lists nothing, however the index grows.
  app.quick_open->query.clear();
  app.quick_open->results.clear();
  app.file_index.apply_batch({"main.go"});
  runner::sync_quick_open(app, cwd, t0 + 1s, 100);
  EXPECT_TRUE(app.quick_open->results.empty());
}

}  // namespace
