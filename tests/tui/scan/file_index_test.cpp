// The file index: what a batch adds, how paths are normalised, and the ranking's orders and worked
// scores.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/scan/file_index.hpp"

namespace tavik::tui::scan {
namespace {

std::vector<std::string> paths_of(const std::vector<FileCandidate>& v) {
  std::vector<std::string> out;
  for (const auto& c : v) out.push_back(c.path + (c.is_dir ? "/" : ""));
  return out;
}

std::int32_t score(std::string_view query, std::string_view path) {
  std::u32string q(query.begin(), query.end());
  std::string lower;
  for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fuzzy_score(lower, path, q).value_or(-9999);
}

TEST(FileIndex, ABatchAddsItsAncestorsFirstAndPathsAreNormalised) {
  FileIndex index;
  index.apply_batch({"src/ui/view.rs"});
  EXPECT_EQ(index.paths(), (std::vector<std::string>{"src", "src/ui", "src/ui/view.rs"}));
  EXPECT_TRUE(index.is_dir("src"));
  EXPECT_TRUE(index.is_dir("src/ui"));
  EXPECT_FALSE(index.is_dir("src/ui/view.rs"));

  index.add_entries({"src/lib//", "///", "", "src/ui/view.rs"}, false);
  EXPECT_EQ(index.paths(), (std::vector<std::string>{"src", "src/ui", "src/ui/view.rs", "src/lib"}));

  // A path first indexed as a file becomes a directory where it stands.
  index.add_entries({"src/lib"}, true);
  EXPECT_EQ(index.paths().back(), "src/lib");
  EXPECT_TRUE(index.is_dir("src/lib"));
  EXPECT_EQ(index.size(), 4u);
}

// A backslash is a byte of a file's name here: the file keeps its name, no directory is made up
// for it, and a query typed with the backslash finds it under that name.
TEST(FileIndex, ABackslashIsPartOfAName) {
  FileIndex index;
  index.apply_batch({"docs\\notes.md", "src\\", "docs/guide.md"});
  EXPECT_EQ(index.paths(), (std::vector<std::string>{"docs", "docs\\notes.md", "src\\", "docs/guide.md"}));
  EXPECT_FALSE(index.is_dir("docs\\notes.md"));
  EXPECT_EQ(paths_of(index.rank_candidates("docs\\no", 10)), (std::vector<std::string>{"docs\\notes.md"}));
  // A trailing backslash opens no directory listing: the query is a name like any other.
  EXPECT_EQ(paths_of(index.rank_candidates("docs\\", 10)), (std::vector<std::string>{"docs\\notes.md"}));
  EXPECT_EQ(paths_of(index.rank_candidates("docs/", 10)), (std::vector<std::string>{"docs/guide.md"}));
}

TEST(FileIndex, WorkedFuzzyScores) {
  struct Case {
    const char* query;
    const char* path;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"mr", "src/main.rs", 72},         // after a slash and after a dot, gap 4, 11 bytes
      {"mw", "src/MainWindow.cpp", 69},  // camel case n|W
      {"am", "a\xE6\x97\xA5M.c", 68},     // a CJK character has no case: M after it is no camel hump
      {"tm", "tests/test_main.rs", 60},  // 64 before the test factor
  };
  for (const Case& c : cases) EXPECT_EQ(score(c.query, c.path), c.expected) << c.query << " " << c.path;
  // Negative scores shrink toward zero under the test factor: 24 + 16 - (gap 60 + 2) + 16 = -6
  // before it, and -6 * 0.95 = -5.7 -> -5.
  const std::string far = "a" + std::string(60, 'x') + "b_test";
  EXPECT_EQ(score("ab", far), -5);
  EXPECT_FALSE(fuzzy_score("abc", "abc", U"ca").has_value());
}

TEST(FileIndex, EmptyQueriesAndDirectoryQueriesListChildren) {
  FileIndex index;
  index.apply_batch({"src/main.rs", "src/Makefile", "src/marks/a.txt", "README.md", "build.sh", "Zeta/x"});
  const std::vector<std::string> top = {"Zeta/", "src/", "README.md", "build.sh"};
  EXPECT_EQ(paths_of(index.rank_candidates("", 10)), top);
  EXPECT_EQ(paths_of(index.rank_candidates("/", 10)), top);
  EXPECT_EQ(paths_of(index.rank_candidates("", 2)), (std::vector<std::string>{"Zeta/", "src/"}));
  EXPECT_EQ(paths_of(index.rank_candidates("src/", 10)),
            (std::vector<std::string>{"src/marks/", "src/Makefile", "src/main.rs"}));
  EXPECT_EQ(paths_of(index.rank_candidates("src/ma", 10)),
            (std::vector<std::string>{"src/marks/", "src/Makefile", "src/main.rs"}));
  // The directory is compared exactly: SRC finds no children and falls back to every entry
  // whose lower-case form starts with the query, at any depth.
  EXPECT_EQ(paths_of(index.rank_candidates("SRC/ma", 10)),
            (std::vector<std::string>{"src/marks/", "src/Makefile", "src/main.rs", "src/marks/a.txt"}));
  EXPECT_TRUE(index.rank_candidates("nowhere/", 10).empty());
  EXPECT_TRUE(index.rank_candidates("main", 0).empty());
}

TEST(FileIndex, LastSegmentMatchesComeBeforeEveryFuzzyMatch) {
  FileIndex index;
  index.apply_batch({"deep/nested/dir/zview_helper.rs", "a/v/i/e/w.rs", "src/view.rs", "src/Viewer", "vie/w"});
  const auto got = index.rank_candidates("view", 15);
  // src/view.rs and src/Viewer start their last segment with the query; everything else is fuzzy.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].path, "src/Viewer");
  EXPECT_EQ(got[1].path, "src/view.rs");
  for (std::size_t i = 3; i < got.size(); ++i) EXPECT_GE(got[i - 1].score, got[i].score) << got[i].path;
  // Only as many fuzzy matches as the limit leaves room for.
  EXPECT_EQ(index.rank_candidates("view", 2).size(), 2u);
}

TEST(FileIndex, FuzzyTiesGoToDirectoriesThenShorterPaths) {
  FileIndex index;
  index.add_entries({"xa_b", "xa-b"}, false);
  index.add_entries({"ya_b"}, true);
  index.add_entries({"xa_bb"}, false);
  const auto got = index.rank_candidates("ab", 10);
  EXPECT_EQ(paths_of(got), (std::vector<std::string>{"ya_b/", "xa-b", "xa_b", "xa_bb"}));
}

// The ranking's shortcuts (letters an entry lacks, the ASCII path, keeping only the first few)
// change no answer: it is compared with scoring every entry the plain way and sorting them all.
TEST(FileIndex, RankingAgreesWithScoringAndSortingEveryEntry) {
  FileIndex index;
  std::vector<std::string> files;
  const char* dirs[] = {"src", "Tests", "docs/spec", "vendor/Ünïcode", "lib/MainWindow"};
  const char* names[] = {"main.rs", "MainWindow.cpp",  "test_main.py", "view_spec.ts", "naïve-Ébauche.md", "READ_ME",
                         "x",       "widgetClient.ts", "straße.txt"};
  for (std::size_t i = 0; i < 900; ++i)
    files.push_back(std::string(dirs[i % 5]) + "/p" + std::to_string(i % 13) + "/" + names[i % 9] + std::to_string(i));
  index.apply_batch(files);
  index.add_entries({"docs", "wide"}, true);

  std::vector<std::size_t> all(index.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto reference = [&](const std::string& query, std::size_t limit) {
    const std::string lq = text::to_lower(query);
    const auto& paths = index.paths();
    std::vector<FileCandidate> named, fuzzy;
    std::u32string wq;
    for (std::size_t i = 0; i < lq.size(); i = text::next_char_boundary(lq, i))
      wq.push_back(text::decode_at(lq, i).scalar);
    for (std::size_t i : all) {
      const std::string lower = text::to_lower(paths[i]);
      const std::size_t slash = lower.rfind('/');
      const std::string last = slash == std::string::npos ? lower : lower.substr(slash + 1);
      if (last.starts_with(lq)) {
        named.push_back(FileCandidate{paths[i], 0, index.is_dir(paths[i])});
      } else if (auto s = fuzzy_score(lower, paths[i], wq)) {
        fuzzy.push_back(FileCandidate{paths[i], *s, index.is_dir(paths[i])});
      }
    }
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.is_dir != b.is_dir ? a.is_dir : a.path < b.path; });
    std::sort(fuzzy.begin(), fuzzy.end(), [](const auto& a, const auto& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.is_dir != b.is_dir) return a.is_dir;
      return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
    });
    named.insert(named.end(), fuzzy.begin(), fuzzy.end());
    if (named.size() > limit) named.resize(limit);
    return named;
  };
  for (const std::string query :
       {"m", "mw", "MAIN", "tm", "spec", "é", "ÉB", "straß", "ünï", "wc", "zzz", "p1x", "x"}) {
    for (std::size_t limit : {1u, 15u, 5000u}) {
      EXPECT_EQ(index.rank_candidates(query, limit), reference(query, limit)) << query << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace tavik::tui::scan
