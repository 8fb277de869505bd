// Saving and deleting memories in a temporary configuration directory: file names, front
// matter, the MEMORY.md index, matching by key and title, target files, the errors, the
// SaveMemory tool's input reading, and two processes saving into one directory at once.

#include "memory/save.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "memory/memory_dirs.hpp"
#include "memory/relative_path.hpp"
#include "memory/save_memory_tool.hpp"
#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;
using namespace save;

// A file that cannot be opened gives an empty string rather than a failure: nothing is inserted
// into the stream. A missing index or memory therefore shows up as a content mismatch in the
// comparing test.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory in dir_
// and starts with no memories. The override set in SetUp is withdrawn in TearDown, before dir_ is
// destroyed.
class MemorySave : public ::testing::Test {
 protected:
  void SetUp() override { tavik::env::set_override("TAVIK_CONFIG_DIR", (dir_.path() / "config").c_str()); }
  // Runs even when a fatal assertion has ended the test body early, so the path of a directory
  // about to disappear is not left behind for the next test.
  void TearDown() override { tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt); }

  // Builds a request with the fields an upsert needs. The action stays at its default, which is
  // upsert: the blank title case below gets the upsert message without setting one. Key, target
  // file and source are left for the test to fill in.
  SaveMemoryInput upsert(MemoryType type, std::string title, std::string description, std::string content) {
    SaveMemoryInput in;
    in.scope = MemoryScope::User;
    in.type = type;
    in.title = std::move(title);
    in.description = std::move(description);
    in.content = std::move(content);
    return in;
  }
  stdfs::path user_dir() const { return *user_memory_dir(); }
  // Success reads as an empty string, so comparing the result with an expected message also fails
  // when a request that should have been refused went through.
  std::string error_of(const SaveResult<MemorySaveOutcome>& r) {
    auto* e = std::get_if<MemorySaveError>(&r);
    return e ? e->message : "";
  }

  testing::TempDir dir_{"memory-save"};
};

TEST_F(MemorySave, CreatesThenUpdatesOneMemoryAndItsIndexLine) {
  auto first =
      upsert_memory(dir_.path(), upsert(MemoryType::User, "Works on the billing service", "Role", "Backend engineer."));
  // Stops here with the error text; the std::get below would otherwise throw
  // std::bad_variant_access, which says nothing about the cause.
  ASSERT_TRUE(std::holds_alternative<MemorySaveOutcome>(first)) << error_of(first);
  const auto& created = std::get<MemorySaveOutcome>(first);
  EXPECT_EQ(created.status, "created");
  EXPECT_FALSE(created.dedupe_matched);
  // The name is the type, a hyphen and the title's slug: "user" and
  // "works-on-the-billing-service".
  EXPECT_EQ(created.memory_path, user_dir() / "user-works-on-the-billing-service.md");
  EXPECT_EQ(slurp(user_dir() / "MEMORY.md"),
            "- [Works on the billing service](user-works-on-the-billing-service.md) \u2014 Role\n");
  // The header is closed by a blank line, and the body gains a final newline that the request did
  // not have. Without a key in the request there is no dedupe_key line.
  EXPECT_EQ(slurp(created.memory_path),
            "---\nname: 'Works on the billing service'\ndescription: 'Role'\ntype: user\nscope: user\n---\n\n"
            "Backend engineer.\n");

  // No key is given, so the match rests on the unchanged title. The index is compared as a whole
  // below, which proves that the old line was replaced and not joined by a second one.
  auto second =
      upsert_memory(dir_.path(), upsert(MemoryType::User, "Works on the billing service", "Role 2", "Staff engineer."));
  const auto& updated = std::get<MemorySaveOutcome>(second);
  EXPECT_EQ(updated.status, "updated");
  EXPECT_TRUE(updated.dedupe_matched);
  EXPECT_EQ(slurp(user_dir() / "MEMORY.md"),
            "- [Works on the billing service](user-works-on-the-billing-service.md) \u2014 Role 2\n");
}

TEST_F(MemorySave, DedupeKeyKeepsTheOldFileAndReplacesItsIndexLine) {
  auto in = upsert(MemoryType::Feedback, "No mocks", "Testing", "Use a real database.");
  in.dedupe_key = "db-tests";
  in.source = MemorySource::DurableFeedback;
  (void)upsert_memory(dir_.path(), in);
  // Type and title both differ from the first save, so the key alone can find the old memory. The
  // spaces around it do not matter: " db-tests " matches "db-tests".
  auto again = upsert(MemoryType::Project, "Real databases in tests", "Testing rule", "Still no mocks.");
  again.dedupe_key = " db-tests ";
  auto r = upsert_memory(dir_.path(), again);
  const auto& out = std::get<MemorySaveOutcome>(r);
  // A new memory with these values would be named project-real-databases-in-tests.md. An update
  // keeps the existing name, so links to the file stay valid although its title and type have
  // moved on.
  EXPECT_EQ(out.memory_path.filename(), "feedback-no-mocks.md");
  EXPECT_EQ(out.status, "updated");
  EXPECT_EQ(slurp(user_dir() / "MEMORY.md"), "- [Real databases in tests](feedback-no-mocks.md) \u2014 Testing rule\n");
  EXPECT_NE(slurp(out.memory_path).find("dedupe_key: 'db-tests'\n"), std::string::npos);
}

TEST_F(MemorySave, RequestsThatCannotBeCarriedOut) {
  // Two memories to collide with: user-a.md, found by the key "k" or the title "A", and user-b.md,
  // found by its title only.
  auto a = upsert(MemoryType::User, "A", "d", "c");
  a.dedupe_key = "k";
  (void)upsert_memory(dir_.path(), a);
  (void)upsert_memory(dir_.path(), upsert(MemoryType::User, "B", "d", "c"));

  struct Case {
    const char* name;
    SaveMemoryInput in;
    std::string message;
  };
  // Takes the request by value, changes that copy and returns it, so a case can be written as one
  // expression inside the table.
  auto with = [&](SaveMemoryInput in, auto change) {
    change(in);
    return in;
  };
  // Titles and contents made of whitespace count as empty. In the ambiguous case the key "k"
  // points to user-a.md and the title "B" to user-b.md; with two different files matched, neither
  // is written and both are named in the error.
  const Case cases[] = {
      {"no type", with(upsert(MemoryType::User, "t", "d", "c"), [](auto& i) { i.type.reset(); }),
       "upsert requires `type` (user, feedback, project, or reference)"},
      {"blank title", upsert(MemoryType::User, "  ", "d", "c"), "upsert requires non-empty `title`"},
      {"blank content", upsert(MemoryType::User, "t", "d", "\n"), "upsert requires non-empty `content`"},
      {"key matches one, title another",
       with(upsert(MemoryType::User, "B", "d", "c"), [](auto& i) { i.dedupe_key = "k"; }),
       "ambiguous duplicate memories matched: user-a.md, user-b.md; provide target_file"},
      {"target MEMORY.md", with(upsert(MemoryType::User, "t", "d", "c"), [](auto& i) { i.target_file = "MEMORY.MD"; }),
       "target_file must not be MEMORY.md (case-insensitive)"},
      {"target escapes", with(upsert(MemoryType::User, "t", "d", "c"), [](auto& i) { i.target_file = "../x.md"; }),
       "target_file must be a basename only with no path separators or `..`"},
      {"delete without selector", with(SaveMemoryInput{}, [](auto& i) { i.action = MemoryAction::Delete; }),
       "delete requires `target_file`, `dedupe_key`, or `title`"},
      {"delete by title in another case",
       with(SaveMemoryInput{},
            [](auto& i) {
              i.action = MemoryAction::Delete;
              // The stored title is "B". Both spellings have the slug "b", so the refusal shows
              // that the title text is compared, case included, and not the file name.
              i.title = "b";
            }),
       "no memory matched delete request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(upsert_memory(dir_.path(), c.in)), c.message) << c.name;
  }
  // Nothing above wrote a file.
  EXPECT_EQ(slurp(user_dir() / "MEMORY.md"), "- [A](user-a.md) \u2014 d\n- [B](user-b.md) \u2014 d\n");
}

TEST_F(MemorySave, TargetFileValidation) {
  struct Case {
    const char* value;
    const char* expected;  // accepted name or the error
  };
  // The order of the checks shows in the first row: "MEMORY.MD" also lacks the lower-case ending
  // that "notes.MD" is refused for, yet the index name is what gets reported. Two dots are refused
  // even inside a name, as in "a..b.md", and surrounding spaces are trimmed before a name is
  // accepted.
  const Case cases[] = {
      {"MEMORY.MD", "target_file must not be MEMORY.md (case-insensitive)"},
      {"  ", "target_file must not be empty"},
      {"notes.MD", "target_file must end with .md"},
      {"../x.md", "target_file must be a basename only with no path separators or `..`"},
      {"a..b.md", "target_file must be a basename only with no path separators or `..`"},
      {"a/b.md", "target_file must be a basename only with no path separators or `..`"},
      {"C:x.md", "target_file must not be absolute, UNC, or Windows drive-prefixed"},
      {"  x.md  ", "x.md"},
  };
  for (const auto& c : cases) {
    auto r = validate_target_file(c.value);
    // Both alternatives are folded into one string, so a name accepted by mistake differs from the
    // expected error, and the reverse.
    const std::string got =
        std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::get<MemorySaveError>(r).message;
    EXPECT_EQ(got, c.expected) << c.value;
  }
}

TEST_F(MemorySave, DeleteRemovesTheFileAndEveryLineLinkingIt) {
  (void)upsert_memory(dir_.path(), upsert(MemoryType::Reference, "!!!", "dash", "c"));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the delete reads it. The second line uses another bullet and link text than the
  // generated one but the same target.
  std::ofstream(user_dir() / "MEMORY.md", std::ios::app) << "# by hand\n* see [x](reference-memory.md)\n";
  // A delete needs neither type nor content. The scope stays at its default, which leads to the
  // same user directory.
  SaveMemoryInput del;
  del.action = MemoryAction::Delete;
  del.title = "!!!";
  auto r = upsert_memory(dir_.path(), del);
  ASSERT_TRUE(std::holds_alternative<MemorySaveOutcome>(r)) << error_of(r);
  EXPECT_EQ(std::get<MemorySaveOutcome>(r).status, "deleted");
  EXPECT_FALSE(stdfs::exists(user_dir() / "reference-memory.md"));
  // The generated line and the starred one are both gone because they link the deleted file; the
  // heading links nothing and stays.
  EXPECT_EQ(slurp(user_dir() / "MEMORY.md"), "# by hand\n");
}

// A run of characters outside ASCII letters and digits becomes one hyphen, with none left at the
// end. In the second title the "é", the space and the "Ü" form one such run, giving "caf-n". A
// title with nothing usable falls back to "memory", the name the delete test above relies on.
TEST(MemorySaveText, SlugsAndQuotedLines) {
  EXPECT_EQ(slugify_title("Prefers tabs, not spaces!"), "prefers-tabs-not-spaces");
  EXPECT_EQ(slugify_title("Caf\u00e9 \u00dcn\u00efcode"), "caf-n-code");
  EXPECT_EQ(slugify_title("!!!"), "memory");
  // Full mapping: the capital I with dot above becomes "i" and a combining dot, a separator.
  EXPECT_EQ(slugify_title("\u0130stanbul office"), "i-stanbul-office");
  // Whitespace runs, line breaks included, shrink to one space, since the value must stay on its
  // single line. The apostrophe is doubled, which is how YAML escapes it within single quotes.
  EXPECT_EQ(frontmatter_line("name", " Don't \n\t use  semicolons "), "name: 'Don''t use semicolons'\n");
}

TEST(MemorySaveText, RelativeDisplay) {
  struct Case {
    const char* path;
    const char* home;
    const char* cwd;
    const char* expected;
  };
  // The first path lies under both the home and the working directory, and the form relative to
  // the working directory wins. An empty home offers no "~" form, so "/elsewhere/a.md" stays
  // absolute.
  const Case cases[] = {
      {"/home/u/proj/TAVIK.md", "/home/u", "/home/u/proj", "./TAVIK.md"},
      {"/home/u/other/x.md", "/home/u", "/home/u/proj", "~/other/x.md"},
      {"/proj2/a.md", "/home/u", "/proj", "./../proj2/a.md"},
      {"/proj", "/home/u", "/proj", "./"},
      {"/home/u", "/home/u", "/proj", "~"},
      {"/elsewhere/a.md", "", "/proj", "/elsewhere/a.md"},
      {"/home/u2/notes.md", "/home/u", "/x", "~2/notes.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_path::format_relative_display(c.path, c.home, c.cwd), c.expected) << c.path;
  }
  EXPECT_EQ(relative_path::memory_updated_notice("/p/TAVIK.md", "", "/p"),
            "Memory updated in ./TAVIK.md \u00b7 /memory to edit");
}

TEST(RelativePathDisplay, TheHomeIsHomeAlone) {
  // A profile directory from the Windows variable is no home on Linux.
  tavik::env::ScopedOverride profile("USERPROFILE", "/profile");
  {
    // The block ends this override before the next one on the same variable begins. USERPROFILE
    // stays set throughout, so the empty result shows that it is not used as a substitute.
    tavik::env::ScopedOverride home("HOME", std::nullopt);
    EXPECT_EQ(relative_path::home_text(), "");
  }
  tavik::env::ScopedOverride home("HOME", "/home/u");
  EXPECT_EQ(relative_path::home_text(), "/home/u");
}

TEST(SaveMemoryInputReading, FirstFailureWins) {
  struct Case {
    const char* name;
    json::Value input;
    std::string message;  // empty: accepted
  };
  // Several rows have more than one thing missing, and the message tells which check came first:
  // the object itself, then the action, then the scope. The last row is accepted: case and outer
  // spaces of action, scope and type are ignored, and a null title counts as not given.
  const Case cases[] = {
      {"array", json::Value::array(), "SaveMemory input must be an object"},
      {"empty", json::Value::object(), "SaveMemory input requires string `action`"},
      {"bad action before scope", {{"action", "save"}}, "unsupported action `save`; expected `upsert` or `delete`"},
      {"project scope",
       {{"action", "upsert"}, {"scope", "project"}},
       "storage scope must be `user` or `repo`; `task`, `session`, `coordinator`, and `project` are not durable "
       "storage scopes. Use scope `repo` with type `project` for project memories."},
      {"team scope",
       {{"action", "upsert"}, {"scope", "team"}},
       "unsupported storage scope `team`; storage scope must be `user` or `repo`; `task`, `session`, `coordinator`, "
       "and `project` are not durable storage scopes. Use scope `repo` with type `project` for project memories."},
      {"numeric title",
       {{"action", "upsert"}, {"scope", "user"}, {"title", 5}},
       "`title` must be a string when provided"},
      {"type not text",
       {{"action", "upsert"}, {"scope", "user"}, {"type", true}},
       "`type` must be a string when provided"},
      {"folded words", {{"action", " Upsert "}, {"scope", "Repo"}, {"type", " Feedback "}, {"title", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_save_memory_input(c.input);
    const std::string got = std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
    EXPECT_EQ(got, c.message) << c.name;
  }
  SaveMemoryTool tool;
  EXPECT_TRUE(tool.is_destructive({{"action", "delete"}}));
  EXPECT_FALSE(tool.is_destructive({{"action", "Delete"}}));
  EXPECT_FALSE(tool.is_destructive({{"action", " delete"}}));
}

// Two processes saving different memories into one directory at the same time: every memory
// file and every index line survives.
TEST_F(MemorySave, ConcurrentProcessesLoseNoEntry) {
  constexpr int kPerChild = 12;
  // Never returns. _exit ends the child without running destructors or the rest of the test
  // program, so the inherited copy of the fixture cannot clean up the directory that the other
  // processes still use.
  auto child = [&](const char* who) {
    for (int i = 0; i < kPerChild; ++i) {
      auto r = upsert_memory(dir_.path(),
                             upsert(MemoryType::Project, std::string(who) + " note " + std::to_string(i), "d", "c"));
      // The exit code is the only way to tell the parent: a GoogleTest failure recorded here would
      // stay in the child's own memory.
      if (!std::holds_alternative<MemorySaveOutcome>(r)) _exit(2);
    }
    _exit(0);
  };
  (void)user_memory_dir();
  pid_t a = fork();
  if (a == 0) child("alpha");
  pid_t b = fork();
  if (b == 0) child("beta");
  // Both children are awaited before the first assertion, because a failing one leaves the test at
  // once and a child could then still be writing into a directory being removed.
  int sa = 0, sb = 0;
  waitpid(a, &sa, 0);
  waitpid(b, &sb, 0);
  // The exit code has a meaning only after a normal exit, so that is tested first; a child killed
  // by a signal fails here too.
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  const std::string index = slurp(user_dir() / "MEMORY.md");
  for (const char* who : {"alpha", "beta"}) {
    for (int i = 0; i < kPerChild; ++i) {
      // Rebuilds the name from type and slug: "alpha note 3" is stored in project-alpha-note-3.md.
      const std::string file = std::string("project-") + who + "-note-" + std::to_string(i) + ".md";
      // The order in which the two processes' lines land is not fixed, so each link is searched
      // for. The brackets around the name make the whole link target match.
      EXPECT_NE(index.find("](" + file + ")"), std::string::npos) << file;
      EXPECT_TRUE(stdfs::exists(user_dir() / file)) << file;
    }
  }
}

}  // namespace
}  // namespace tavik::memory
