// Global search: rg's output line form, the real rg run with its limits and failures, and the
// dialog's generations, debounce and preview.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/async/runtime.hpp"
#include "scan_test_support.hpp"
#include "support/temp_dir.hpp"
#include "tui/scan/global_search_dialog.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;
using tavik::testing::TempDir;
using namespace std::chrono_literals;

std::optional<std::string> system_rg_dir() {
  for (const char* p : {"/usr/bin/rg", "/usr/local/bin/rg", "/bin/rg"})
    if (fs::exists(p)) return fs::path(p).parent_path().string();
  return std::nullopt;
}

GlobalSearchResult search(const fs::path& cwd, const std::string& query, RipgrepEnvironment env) {
  async::Runtime rt;
  return rt.block_on(run_global_search(query, cwd, 7, std::move(env)));
}

TEST(GlobalSearch, ParsesRipgrepLines) {
  struct Case {
    const char* line;
    std::optional<SearchHit> expected;
  };
  const Case cases[] = {
      {"src/a.rs:7:let x = 1", SearchHit{"src/a.rs", "let x = 1", 7}},
      {"a:b:3:c", SearchHit{"a:b", "c", 3}},
      {"C:\\src\\a.rs:12:x", SearchHit{"C:\\src\\a.rs", "x", 12}},
      {"a.rs:12:", SearchHit{"a.rs", "", 12}},
      {"a.rs:12:  spaced: 4:", SearchHit{"a.rs", "  spaced: 4:", 12}},
      {":12:x", std::nullopt},
      {"a.rs:12", std::nullopt},
      {"a.rs:x:1", std::nullopt},
      {"no colon", std::nullopt},
      {"a.rs:123456789012345678901:x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_match_line(c.line), c.expected) << c.line;
  EXPECT_EQ(global_search_args("-v"),
            (std::vector<std::string>{"-n", "--no-heading", "-i", "-m", "10", "-F", "-e", "-v", "."}));
}

TEST(GlobalSearch, RunsRipgrepWithItsLimits) {
  const auto rg = system_rg_dir();
  if (!rg) GTEST_SKIP() << "ripgrep is not installed";
  RipgrepEnvironment env;
  env.path = *rg;
  TempDir dir("global-search");
  dir.write("a.txt", "one [x].y here\nnothing\nONE [X].Y again\n");
  dir.write("b.txt", "-v flag\n");
  std::string many;
  for (int i = 0; i < 12; ++i) many += "needle\n";
  for (int f = 0; f < 60; ++f) dir.write("many/f" + std::to_string(f) + ".txt", many);

  GlobalSearchResult literal = search(dir.path(), "[x].y", env);
  EXPECT_FALSE(literal.message);
  EXPECT_EQ(literal.generation, 7u);
  ASSERT_EQ(literal.hits.size(), 2u);
  EXPECT_EQ(literal.hits[0], (SearchHit{"./a.txt", "one [x].y here", 1}));
  EXPECT_FALSE(literal.truncated);

  GlobalSearchResult dash = search(dir.path(), "-v", env);
  ASSERT_EQ(dash.hits.size(), 1u);
  EXPECT_EQ(dash.hits[0].path, "./b.txt");

  // 60 files of 12 matches, at most 10 per file: 600 lines, 500 kept.
  GlobalSearchResult capped = search(dir.path(), "needle", env);
  EXPECT_EQ(capped.hits.size(), 500u);
  EXPECT_TRUE(capped.truncated);

  GlobalSearchResult none = search(dir.path(), "absent-text", env);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_FALSE(none.truncated);
  EXPECT_FALSE(none.message);
}

// A backslash is a byte of a file's name: each hit names its file as it is on disk, so the preview
// shows that file's lines and never another's.
TEST(GlobalSearch, HitsNameFilesWithABackslashAsTheyAre) {
  const auto rg = system_rg_dir();
  if (!rg) GTEST_SKIP() << "ripgrep is not installed";
  RipgrepEnvironment env;
  env.path = *rg;
  TempDir dir("global-search-backslash");
  struct Case {
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"a\\b.txt", "needle in a-backslash-b"},
      {"x\\y/in.txt", "needle in the x-backslash-y folder"},
      {"x/y/in.txt", "needle in y inside x"},
  };
  for (const Case& c : cases) dir.write(c.file, std::string(c.line) + "\n");
  const GlobalSearchResult found = search(dir.path(), "needle", env);
  ASSERT_FALSE(found.message);
  for (const Case& c : cases) {
    const auto hit = std::find_if(found.hits.begin(), found.hits.end(),
                                  [&](const SearchHit& h) { return h.path == std::string("./") + c.file; });
    ASSERT_NE(hit, found.hits.end()) << c.file;
    EXPECT_EQ(hit->text, c.line);
    GlobalSearchDialog d = GlobalSearchDialog::open(std::chrono::steady_clock::now());
    d.apply_results(GlobalSearchResult{d.generation, {*hit}, false, std::nullopt}, dir.path());
    ASSERT_TRUE(d.preview) << c.file;
    EXPECT_EQ(d.preview->lines, std::vector<std::string>{c.line}) << c.file;
  }
  EXPECT_EQ(found.hits.size(), 3u);
}

TEST(GlobalSearch, MissingAndBrokenRipgrepSayWhatToDo) {
  TempDir dir("global-search-fail");
  GlobalSearchResult missing = search(dir.path(), "x", RipgrepEnvironment{});
  ASSERT_TRUE(missing.message);
  EXPECT_TRUE(missing.message->starts_with("Search unavailable: rg not found (checked TAVIK_RIPGREP_PATH override, "));
  EXPECT_TRUE(missing.message->ends_with("Global text search requires rg; install ripgrep or set TAVIK_RIPGREP_PATH."));

  RipgrepEnvironment broken;
  broken.override_path = testing::script(dir.path() / "bin/rg", "echo partial:1:x; exit 2");
  GlobalSearchResult failed = search(dir.path(), "x", broken);
  EXPECT_EQ(failed.message,
            "Search unavailable: rg exited with an error. Install ripgrep or set TAVIK_RIPGREP_PATH "
            "if rg is missing or broken.");
  EXPECT_TRUE(failed.hits.empty());

  // An rg that cannot be started: the system's reason, once, inside the message.
  RipgrepEnvironment unstartable;
  const fs::path plain = dir.path() / "bin/plain-rg";
  { std::ofstream(plain) << "not a program\n"; }
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  unstartable.override_path = plain.string();
  GlobalSearchResult refused = search(dir.path(), "x", unstartable);
  EXPECT_EQ(refused.message,
            "Search unavailable: failed to start rg (Permission denied). Install ripgrep or set TAVIK_RIPGREP_PATH.");
  EXPECT_TRUE(refused.hits.empty());

  // An rg whose exit nobody could read (the kernel reaped it for a parent that ignores SIGCHLD):
  // its hits are not passed off as a finished search.
  RipgrepEnvironment reaped;
  reaped.override_path = testing::script(dir.path() / "bin/reaped-rg", "echo partial:1:x; exit 0");
  auto* previous = std::signal(SIGCHLD, SIG_IGN);
  GlobalSearchResult lost = search(dir.path(), "x", reaped);
  std::signal(SIGCHLD, previous);
  EXPECT_EQ(lost.message, "Search unavailable: could not read rg's results (No child processes).");
  EXPECT_TRUE(lost.hits.empty());
}

// The preview's lines: a line ends at LF, with a CR right before it; any other CR (inside a line,
// or the last byte of a file without a final LF) is the line's own. A line that is no UTF-8 is
// left out but still counts toward the lines taken.
TEST(GlobalSearch, ReadsThePreviewLinesOfAFile) {
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t skip;
    std::size_t take;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"crlf, lf and a last line without lf", "a\r\nb\nc", 0, 5, {"a", "b", "c"}},
      {"a cr that ends the file stays", "a\r\nb\r", 0, 5, {"a", "b\r"}},
      {"a cr inside a line stays", "a\rb\r\n", 0, 5, {"a\rb"}},
      {"a final crlf ends the last line", "a\nb\r\n", 0, 5, {"a", "b"}},
      {"skip past the end", "a\nb\nc\n", 10, 5, {}},
      {"take nothing", "a\nb\nc\n", 0, 0, {}},
      {"skip then take", "1\n2\n3\n4\n5\n", 1, 2, {"2", "3"}},
      {"invalid utf-8 is dropped but counted", "one\n\xff\xfe\nthree\nfour\n", 0, 3, {"one", "three"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir.path() / "f.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(read_file_lines(file, c.skip, c.take), c.expected) << c.name;
  }
  {
    // Numbered by position, a line that is not valid UTF-8 keeps its place.
    const fs::path file = dir.path() / "f.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "one\n\xff\xfe\nthree\nfour\n";
    EXPECT_EQ(read_file_lines(file, 0, 3, true), (std::vector<std::string>{"one", "\uFFFD\uFFFD", "three"}));
  }
  EXPECT_TRUE(read_file_lines(dir.path() / "missing.txt", 0, 5).empty());
  EXPECT_TRUE(read_file_lines(dir.path(), 0, 5).empty()) << "a directory";
}

TEST(GlobalSearchDialog, GenerationsDebounceAndPreview) {
  TempDir dir("global-search-dialog");
  std::string body;
  for (int i = 1; i <= 120; ++i) body += "line " + std::to_string(i) + "\n";
  dir.write("f.txt", body);
  dir.write("short.txt", "a\nb\n");
  const auto t0 = std::chrono::steady_clock::now();
  GlobalSearchDialog d = GlobalSearchDialog::open(t0);

  // Typing a, then b 50 ms later: one search, for ab, 100 ms after the b.
  handle_global_search_key(d, term::KeyEvent::character(U'a'), dir.path(), t0);
  handle_global_search_key(d, term::KeyEvent::character(U'b'), dir.path(), t0 + 50ms);
  EXPECT_FALSE(d.take_due_search(t0 + 120ms));
  EXPECT_EQ(d.take_due_search(t0 + 150ms), "ab");
  EXPECT_FALSE(d.take_due_search(t0 + 400ms));
  EXPECT_TRUE(d.searching);
  const std::uint64_t current = d.generation;

  // An older generation's answer changes nothing.
  d.apply_results(GlobalSearchResult{current - 1, {SearchHit{"f.txt", "x", 1}}, false, std::nullopt}, dir.path());
  EXPECT_TRUE(d.hits.empty());
  EXPECT_TRUE(d.searching);

  d.apply_results(
      GlobalSearchResult{
          current, {SearchHit{"f.txt", "line 100", 100}, SearchHit{"short.txt", "b", 3}}, false, std::nullopt},
      dir.path());
  EXPECT_FALSE(d.searching);
  ASSERT_TRUE(d.preview);
  EXPECT_EQ(d.preview->first_line_index, 95u);
  EXPECT_EQ(d.preview->lines.front(), "line 96");
  EXPECT_EQ(d.preview->lines.back(), "line 104");
  handle_global_search_key(d, term::KeyEvent::key(term::KeyCode::Down), dir.path(), t0 + 500ms);
  ASSERT_TRUE(d.preview);
  EXPECT_EQ(d.preview->first_line_index, 0u);
  EXPECT_EQ(d.preview->lines, (std::vector<std::string>{"a", "b"}));

  SearchDialogOutcome tab = handle_global_search_key(d, term::KeyEvent::key(term::KeyCode::Tab), dir.path(), t0);
  EXPECT_EQ(tab.kind, SearchDialogOutcome::Kind::Insert);
  EXPECT_EQ(tab.text, "@short.txt#L3 ");
  SearchDialogOutcome path = handle_global_search_key(d, term::KeyEvent::key(term::KeyCode::BackTab), dir.path(), t0);
  EXPECT_EQ(path.text, "short.txt:3 ");

  // An answer without hits leaves nothing to select and nothing to preview.
  d.apply_results(GlobalSearchResult{current, {}, false, std::nullopt}, dir.path());
  EXPECT_TRUE(d.hits.empty());
  EXPECT_FALSE(d.list);
  EXPECT_FALSE(d.preview);

  // Backspace on an empty query still starts a new generation; blank queries never search.
  GlobalSearchDialog e = GlobalSearchDialog::open(t0);
  handle_global_search_key(e, term::KeyEvent::key(term::KeyCode::Backspace), dir.path(), t0);
  EXPECT_EQ(e.generation, 1u);
  for (int i = 0; i < 3; ++i) handle_global_search_key(e, term::KeyEvent::character(U' '), dir.path(), t0);
  EXPECT_FALSE(e.searching);
  EXPECT_FALSE(e.take_due_search(t0 + 1s));
  e.worker_gone();
  EXPECT_EQ(e.error, "Search failed: background worker stopped before returning results.");
}

}  // namespace
}  // namespace tavik::tui::scan
