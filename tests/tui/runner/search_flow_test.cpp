#include "tui/runner/search_flow.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tui/scan/global_search_dialog.hpp"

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

// True while `pid` runs: it has an entry in /proc that is not a zombie's.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<int> started_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<int> out;
  for (int pid = 0; in >> pid;) out.push_back(pid);
  return out;
}

// Runs `step` on the loop every 50 ms until `done` holds; false after a generous minute.
async::Task<bool> poll(std::function<void()> step, std::function<bool()> done) {
  for (int i = 0; i < 1200; ++i) {
    step();
    if (done()) co_return true;
    co_await async::sleep(50ms);
  }
  co_return false;
}

// A stand-in rg that notes its pid and never answers, so only a kill ends it. Each typed query
// supersedes the search before it: its rg must be gone, and closing the dialog ends the last one.
TEST(GlobalSearchRun, ANewerQueryAndClosingTheDialogKillTheRipgrepTheyLeaveBehind) {
  tavik::testing::TempDir dir("search-flow-kill");
  const auto pids = dir.path() / "pids";
  const std::string rg = dir.write("bin/rg", "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec sleep 300\n");
  ::chmod(rg.c_str(), 0755);
  const tavik::testing::ScopedEnv rg_override("TAVIK_RIPGREP_PATH", rg);

  async::Runtime rt;
  App app;
  std::optional<runner::SearchRun> run;
  const auto t0 = std::chrono::steady_clock::now();
  app.global_search = scan::GlobalSearchDialog::open(t0);
  const std::filesystem::path cwd = dir.path();
  std::chrono::steady_clock::duration clock{};

  // Steps the search as the event loop does, with the dialog's clock well past each debounce,
  // until `done` holds or a generous minute has gone by.
  auto step_until = [&](std::function<bool()> done) {
    return rt.block_on(poll(
        [&] {
          clock += 1s;
          runner::step_global_search(app, run, cwd, rt.handle(), t0 + clock);
        },
        std::move(done)));
  };

  std::vector<int> seen;
  for (char32_t c : std::u32string(U"abc")) {
    runner::search_dialog_key(app, term::KeyEvent::character(c), cwd, t0 + clock, 100);
    const std::size_t want = seen.size() + 1;
    ASSERT_TRUE(step_until([&] { return started_pids(pids).size() >= want; })) << "no rg started for the query";
    seen = started_pids(pids);
    ASSERT_EQ(seen.size(), want) << "one rg per settled query";
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
      EXPECT_TRUE(step_until([&] { return !running(seen[i]); })) << "the superseded rg " << seen[i] << " still runs";
    EXPECT_TRUE(running(seen.back()));
  }

  app.global_search.reset();
  EXPECT_TRUE(step_until([&] { return !running(seen.back()); })) << "closing the dialog left rg " << seen.back();
  EXPECT_FALSE(run);
}

}  // namespace
