// The @-mention picker: finding the @-word under the cursor, which queries stay inside the
// workspace, the candidates of both branches and what acceptance inserts.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tui/scan/local_dir.hpp"
#include "tui/scan/mention_picker.hpp"

namespace tavik::tui::scan {
namespace {

using tavik::testing::TempDir;

// A token's start is the byte offset of its '@', and its text runs from there to the cursor, not
// to the end of the word. In "see @src/ma" with the cursor at 11 the '@' sits at 4, giving {4,
// "src/ma"}; in "@src/main" with the cursor at 4 only "src" counts.
TEST(MentionPicker, FindsTheWordUnderTheCursor) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    std::optional<MentionToken> expected;
  };
  const Case cases[] = {
      {"lone @", "@", 1, MentionToken{0, ""}},
      {"after a space", "see @src/ma", 11, MentionToken{4, "src/ma"}},
      {"cursor inside the word", "@src/main", 4, MentionToken{0, "src"}},
      {"e-mail address", "x@y", 3, std::nullopt},
      {"space after the word", "@src ", 5, std::nullopt},
      {"no @ at all", "hello", 5, std::nullopt},
      {"cursor at 0", "@a", 0, std::nullopt},
      {"cursor past the end", "@ab", 99, MentionToken{0, "ab"}},
      {"after a tab", "a\t@b", 4, MentionToken{2, "b"}},
      {"after a no-break space", "a\u00a0@b", 5, MentionToken{3, "b"}},
      {"multibyte query", "@\u00e9t\u00e9", 6, MentionToken{0, "\u00e9t\u00e9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_mention_at_cursor(c.text, c.cursor), c.expected) << c.name;
}

// Every query that would leave the workspace or reach into a skipped directory gives nothing.
TEST(MentionPicker, LocalQueriesNeverLeaveTheWorkspace) {
  struct Case {
    const char* query;
    // nullopt means there is no directory to list; a pair of empty strings is a real answer and
    // names the workspace root.
    std::optional<std::pair<std::string, std::string>> expected;  // dir, name prefix
  };
  // The split is at the last '/', so "a/b/c" gives "a/b" and "c". A "." or ".." part is refused
  // even in last place, as in "src/..". Skipped names must match a whole part in exact case, so
  // ".github" and ".GIT" pass where ".git" does not.
  const Case cases[] = {
      {"", std::pair<std::string, std::string>{"", ""}},
      {"src/", std::pair<std::string, std::string>{"src", ""}},
      {"src/ma", std::pair<std::string, std::string>{"src", "ma"}},
      {"a\\b/c\\d", std::pair<std::string, std::string>{"a\\b", "c\\d"}},
      {"src\\ui\\v", std::nullopt},
      {"a/b/c", std::pair<std::string, std::string>{"a/b", "c"}},
      {"main", std::nullopt},
      {"/etc/pa", std::nullopt},
      {"\\etc\\pa", std::nullopt},
      {"C:/Windows/x", std::nullopt},
      {"c:x/y", std::nullopt},
      {"../x", std::nullopt},
      {"src/../../x", std::nullopt},
      {"./x", std::nullopt},
      {"src//x", std::nullopt},
      {"src/..", std::nullopt},
      {"src/.", std::nullopt},
      {".git/", std::nullopt},
      {"a/.git/co", std::nullopt},
      {"node_modules/x", std::nullopt},
      {"target/", std::nullopt},
      {"sub/.hg/x", std::nullopt},
      {".github/wo", std::pair<std::string, std::string>{".github", "wo"}},
      {".GIT/x", std::pair<std::string, std::string>{".GIT", "x"}},
  };
  for (const Case& c : cases) {
    auto got = split_local_query(c.query);
    // Has to stop the test on a mismatch, because the checks below read c.expected whenever got
    // holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.query;
    if (got) {
      EXPECT_EQ(got->dir, c.expected->first) << c.query;
      EXPECT_EQ(got->name_prefix, c.expected->second) << c.query;
    }
  }
}

TEST(MentionPicker, CandidatesComeFromTheIndexOrTheTypedDirectory) {
  TempDir dir("mention");
  dir.write("src/main.rs", "");
  // Matches the typed "ma" despite its capital M, yet sorts before main.rs because the order goes
  // by bytes and 'M' is below 'm'.
  dir.write("src/Makefile", "");
  dir.write("src/lib.rs", "");
  dir.write("src/marks/a.txt", "");
  dir.write("README.md", "");
  // The link's name starts with "ma", so it would turn up for "src/ma" if links were offered.
  std::filesystem::create_directory_symlink("/etc", dir.path() / "src/mailto");

  FileIndex index;
  // docs/main.md is only in the index and src/Makefile only on disk, so each result shows which of
  // the two answered.
  index.apply_batch({"src/main.rs", "docs/main.md", "src/lib.rs"});

  auto texts = [](const std::vector<MentionCandidate>& v) {
    std::vector<std::string> out;
    for (const auto& c : v) {
      EXPECT_EQ(c.value, c.label);
      out.push_back(c.value);
    }
    return out;
  };
  EXPECT_EQ(texts(mention_candidates(dir.path(), index, "main")),
            (std::vector<std::string>{"docs/main.md", "src/main.rs"}));
  // A separator lists the typed directory on disk, links left out.
  EXPECT_EQ(texts(mention_candidates(dir.path(), index, "src/ma")),
            (std::vector<std::string>{"src/marks/", "src/Makefile", "src/main.rs"}));
  // An empty query lists the root on disk, directories first; docs/ is known to the index alone
  // and stays out.
  EXPECT_EQ(texts(mention_candidates(dir.path(), index, "")), (std::vector<std::string>{"src/", "README.md"}));
  EXPECT_TRUE(mention_candidates(dir.path(), index, "../").empty());
  EXPECT_TRUE(mention_candidates(dir.path(), index, "src/mailto/").empty());
  EXPECT_TRUE(mention_candidates(dir.path(), index, "missing/").empty());
}

// '/' alone separates: a backslash belongs to the name it is in, on disk, in the index and in
// what the user types, so every candidate names a file that exists.
TEST(MentionPicker, ABackslashIsPartOfANameInBothBranches) {
  TempDir dir("mention-backslash");
  // With x/y.txt beside x\y/in.txt, reading '\' as a separator would mix up the folders x and x\y.
  for (const char* f : {"a\\b.txt", "x\\y/in.txt", "x/y.txt"}) dir.write(f, "");
  FileIndex index;
  index.apply_batch({"a\\b.txt", "x\\y/in.txt", "x/y.txt"});
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // A non-empty query without '/' goes to the index, which offers folders too: "x\" gives the
  // folder x\y/ and the file in it. With a '/' the disk answers, so "x/" finds y.txt alone.
  const Case cases[] = {
      {"", {"x/", "x\\y/", "a\\b.txt"}},
      {"a\\b", {"a\\b.txt"}},
      {"x\\", {"x\\y/", "x\\y/in.txt"}},
      {"x\\y/", {"x\\y/in.txt"}},
      {"x\\y/I", {"x\\y/in.txt"}},
      {"x/", {"x/y.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : mention_candidates(dir.path(), index, c.query)) got.push_back(m.value);
    EXPECT_EQ(got, c.expected) << c.query;
  }
  EXPECT_EQ(list_prefix_dir_blocking(dir.path(), "x\\y/", "").value_or({}),
            std::vector<std::string>{"x\\y/in.txt"});
}

TEST(MentionPicker, KeysMoveTheFocusAndAcceptanceInsertsThePath) {
  MentionPicker base;
  // Offset of the '@' in the edited text; acceptance hands it back as out.start.
  base.anchor = 4;
  base.select = SelectList::build(
      kMentionPickerRows,
      candidates_to_options({candidate_for_path("src", true), candidate_for_path("src/main.rs", false)}), std::nullopt,
      std::nullopt);
  // A copy, since accepting or closing empties the optional while base has to serve the later
  // rounds.
  std::optional<MentionPicker> picker = base;
  EXPECT_EQ(handle_mention_key(picker, term::KeyEvent::key(term::KeyCode::Down)).kind, MentionKeyKind::Handled);
  MentionKeyOutcome out = handle_mention_key(picker, term::KeyEvent::key(term::KeyCode::Tab));
  EXPECT_EQ(out.kind, MentionKeyKind::AcceptedTab);
  EXPECT_EQ(out.text, "@src/main.rs ");
  EXPECT_EQ(out.start, 4u);
  // The cursor lands behind the trailing space: 4 plus the 13 bytes of "@src/main.rs " is 17.
  EXPECT_EQ(out.cursor, 4u + out.text.size());
  EXPECT_FALSE(picker.has_value());

  picker = base;
  out = handle_mention_key(picker, term::KeyEvent::key(term::KeyCode::Enter));
  EXPECT_EQ(out.kind, MentionKeyKind::AcceptedEnter);
  // The first option has the focus when none is asked for. It is the folder, which keeps its '/'
  // before the space.
  EXPECT_EQ(out.text, "@src/ ");

  // No options: Enter closes and inserts nothing.
  picker = MentionPicker{};
  EXPECT_EQ(handle_mention_key(picker, term::KeyEvent::key(term::KeyCode::Enter)).kind, MentionKeyKind::Closed);
  EXPECT_FALSE(picker.has_value());

  picker = base;
  EXPECT_EQ(handle_mention_key(picker, term::KeyEvent::character(U'x')).kind, MentionKeyKind::NotHandled);
  EXPECT_TRUE(picker.has_value());
  EXPECT_EQ(handle_mention_key(picker, term::KeyEvent::key(term::KeyCode::Esc)).kind, MentionKeyKind::Closed);
  EXPECT_FALSE(picker.has_value());
  std::optional<MentionPicker> closed;
  EXPECT_EQ(handle_mention_key(closed, term::KeyEvent::key(term::KeyCode::Enter)).kind, MentionKeyKind::NotHandled);
}

TEST(MentionPicker, RowsMarkTheFocusAndSayWhyTheListIsEmpty) {
  std::optional<MentionPicker> picker;
  // The local variable does not hide the namespace of the same name, because lookup before '::'
  // ignores variables.
  EXPECT_EQ(picker::rebuild_candidates(picker), std::nullopt) << "no picker, no rows";

  picker.emplace();
  picker->select = SelectList::build(kMentionPickerRows, {{"a.rs", "a.rs", {}}, {"b.rs", "b.rs", {}}}, "b.rs",
                                     std::nullopt);
  // The first flag marks the focused row; the second is true for files and false for the status
  // texts below.
  EXPECT_EQ(picker::rebuild_candidates(picker),
            (std::vector<PickerRow>{{"a.rs", false, true}, {"b.rs", true, true}}));

  const struct {
    const char* name;
    std::uint8_t empty_kind;
    const char* text;
  } statuses[] = {{"still indexing", 0, "Indexing files…"},
                  {"scan done, no match", 1, "No matching files"},
                  {"scan failed", 2, "File scan unavailable"}};
  for (const auto& st : statuses) {
    picker->select = SelectList{};
    picker->empty_kind = st.empty_kind;
    EXPECT_EQ(picker::rebuild_candidates(picker), (std::vector<PickerRow>{{st.text, false, false}})) << st.name;
  }
}

}  // namespace
}  // namespace tavik::tui::scan
