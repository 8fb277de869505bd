/*
 * Follows @ mentions of directories from the typed text to the listings added to a prompt and back
 * again. collect_mention_tokens cuts raw tokens out of the text, and expand_directory_mentions
 * checks them against the index and the disk and reads the folders. listing_block then writes the
 * result as text, which parse_listing_block and listing_block_start find and read again. The index
 * is a plain predicate here, so a test can let it disagree with the disk.
 */
#include "tui/input/directory_mentions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tavik::tui::input {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryMentionTokens, AnAtStartsAMentionOnlyAtTheStartOrAfterWhiteSpace) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // A token runs up to the next white space, which includes the wide blank U+3000, so "@c@d" is
  // one token with the second @ inside it. A bare @ gives nothing. Trailing slashes and repeats
  // are kept at this stage; expansion deals with them.
  const Case cases[] = {
      {"@src", {"src"}},       {"look at @src and @docs/ please", {"src", "docs/"}}, {"mail me at a@b.c", {}},
      {"@ alone and @", {}},   {"tab\t@a\u3000@b @c@d", {"a", "b", "c@d"}},          {"@x @x", {"x", "x"}},
      {"line\n@dir", {"dir"}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_mention_tokens(c.text), c.tokens) << c.text;
}

TEST(DirectoryMentions, OnlyIndexedDirectoriesInsideTheWorkspaceAreListed) {
  tavik::testing::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "src" / "sub");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "gone");
  std::ofstream(root / "src" / "b.txt") << "x";
  std::ofstream(root / "src" / "A.txt") << "x";
  std::ofstream(root / "src" / "a.txt") << "x";
  std::ofstream(root / "file.txt") << "x";
  // The link points back to the folder that holds it. It is listed by name without a slash, and
  // the listing does not go into it.
  fs::create_directory_symlink(root / "src", root / "src" / "link");
  // Removed from disk while the predicate below still names it, which shows that being indexed is
  // not enough.
  fs::remove(root / "gone");
  // The predicate also accepts paths that must not be listed, such as "../x", "/abs", "a//b" and a
  // plain file. Their rejection therefore has to come from expand_directory_mentions itself and
  // not from the index.
  const auto indexed = [](std::string_view p) {
    return p == "src" || p == "src/sub" || p == "empty" || p == "gone" || p == "../x" || p == "/abs" || p == "a//b" ||
           p == "file.txt";
  };
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<std::string> display;
  };
  const Case cases[] = {
      {"one mention in two spellings", {"src", "src/", "src//"}, {"src"}},
      {"a backslash is no separator", {"src\\sub", "src\\"}, {}},
      {"files stay text", {"file.txt"}, {}},
      {"not indexed", {"docs"}, {}},
      {"deleted since indexing", {"gone"}, {}},
      {"leaving the workspace", {"../x", "/abs", "a//b"}, {}},
      {"only separators", {"//"}, {}},
  };
  // Results are compared by display path: "src", "src/" and "src//" lose their trailing slashes
  // and come out as the single mention "src".
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : expand_directory_mentions(c.tokens, root, indexed)) got.push_back(m.display_path);
    EXPECT_EQ(got, c.display) << c.name;
  }
  const auto src = expand_directory_mentions({"src"}, root, indexed);
  ASSERT_EQ(src.size(), 1u);
  // The path is the full one below the root, while display_path stays as short as it was typed.
  EXPECT_EQ(src[0].path, (root / "src").string());
  // Case-insensitive order, stable for names alike; directories (not links to them) marked.
  EXPECT_EQ(src[0].content, "A.txt\na.txt\nb.txt\nlink\nsub/");
  // An empty folder still gives a mention, with a fixed text in place of the names. If no mention
  // came back, at(0) would throw and fail the test.
  EXPECT_EQ(expand_directory_mentions({"empty"}, root, indexed).at(0).content, "(empty directory)");
  // Without a working directory the path starts from ".".
  EXPECT_EQ(expand_directory_mentions({"x"}, "", [](std::string_view) { return true; }).size(), 0u);
}

// '/' alone separates, as on disk and in the index: a mention holding a backslash names the folder
// of that name, listed under the name typed, and never a folder nested where the backslash stands.
TEST(DirectoryMentions, ABackslashIsPartOfAFoldersName) {
  tavik::testing::TempDir tmp;
  const fs::path root = tmp.path();
  // Both readings of the same letters exist on disk, one folder named with a backslash and one
  // nested pair, and they hold different files. The listing therefore tells which of them was
  // opened.
  fs::create_directories(root / "x\\y" / "in\\side");
  fs::create_directories(root / "x" / "y");
  std::ofstream(root / "x\\y" / "a\\b.txt") << "x";
  std::ofstream(root / "x" / "y" / "other.txt") << "x";
  std::ofstream(root / "a\\b.txt") << "x";
  const auto indexed = [](std::string_view p) { return p == "x\\y" || p == "x/y" || p == "x\\y/in\\side" || p == "x"; };
  struct Case {
    const char* token;
    const char* display;  // empty: nothing listed
    const char* listing;
  };
  // Only a trailing '/' is dropped. "x\y/" finds the folder "x\y", but "x\y\" keeps its last
  // backslash, is not in the index and lists nothing.
  const Case cases[] = {
      {"x\\y", "x\\y", "a\\b.txt\nin\\side/"},
      {"x\\y/", "x\\y", "a\\b.txt\nin\\side/"},
      {"x/y", "x/y", "other.txt"},
      {"x\\y/in\\side", "x\\y/in\\side", "(empty directory)"},
      {"x\\y\\", "", ""},
      {"a\\b.txt", "", ""},
  };
  for (const Case& c : cases) {
    const auto got = expand_directory_mentions({c.token}, root, indexed);
    if (*c.display == '\0') {
      EXPECT_TRUE(got.empty()) << c.token;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.token;
    EXPECT_EQ(got[0].display_path, c.display) << c.token;
    EXPECT_EQ(got[0].content, c.listing) << c.token;
  }
  EXPECT_EQ(expand_directory_mentions({"x\\y"}, root, indexed).at(0).path, (root / "x\\y").string());
}

TEST(DirectoryMentions, ListingsStopAtTwoHundredEntries) {
  tavik::testing::TempDir tmp;
  fs::create_directories(tmp.path() / "many");
  // Counting from 1000 gives each name four digits, so the order by name is also the order by
  // number, f1000 to f1249.
  for (int i = 0; i < 250; ++i) std::ofstream(tmp.path() / "many" / ("f" + std::to_string(1000 + i))) << "";
  const auto m = expand_directory_mentions({"many"}, tmp.path(), [](std::string_view) { return true; });
  ASSERT_EQ(m.size(), 1u);
  // 200 names are joined by 199 line feeds, with none after the last.
  EXPECT_EQ(std::count(m[0].content.begin(), m[0].content.end(), '\n'), 199);
  // The order in which a directory is read is unspecified, so f1000 is sure to come first only if
  // the names are sorted before the list is cut to 200.
  EXPECT_TRUE(m[0].content.starts_with("f1000\n"));
}

TEST(DirectoryMentions, TheListingBlockReadsBackAsItsMentions) {
  const std::vector<promptinput::DirectoryMention> mentions = {{"/w/src", "a.txt\nsub/", "src"},
                                                               {"/w/docs", "(empty directory)", "docs"}};
  const std::string block = listing_block(mentions);
  EXPECT_EQ(block, "\n\nDirectory listing for src:\na.txt\nsub/\n\nDirectory listing for docs:\n(empty directory)");
  // Only the display path and the content can be read back, because the block does not contain the
  // full path such as "/w/src".
  const auto back = parse_listing_block(block);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].display_path, "src");
  EXPECT_EQ(back[0].content, "a.txt\nsub/");
  EXPECT_EQ(back[1].display_path, "docs");
  EXPECT_EQ(back[1].content, "(empty directory)");
  EXPECT_TRUE(parse_listing_block("just a prompt").empty());
  // The heading has no colon and line feed after the name, so it does not count as a listing.
  EXPECT_TRUE(parse_listing_block("\n\nDirectory listing for broken").empty());
  // Found where it follows the prompt's text, only past the point asked for.
  const std::string prompt = "look at @src\n\nDirectory listing for x:\ny";
  // The prompt itself contains text shaped like a listing. Starting the search at its end skips
  // that text and finds the real block; the next call starts at 0 and stops at the one inside the
  // prompt.
  EXPECT_EQ(listing_block_start(prompt + block, prompt.size()), prompt.size());
  EXPECT_EQ(listing_block_start(prompt + block), prompt.find("\n\n"));
  // The broken heading does not count, and the well-formed one lies before the starting point, so
  // nothing is found.
  EXPECT_EQ(listing_block_start(prompt + "\n\nDirectory listing for broken", prompt.size()), std::string::npos);
  EXPECT_EQ(listing_block_start("just a prompt"), std::string::npos);
}

}  // namespace
}  // namespace tavik::tui::input
