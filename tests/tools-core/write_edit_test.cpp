/*
 * Drives the Read, Write and Edit tools against real files in a scratch directory and checks their
 * results, their exact refusals and the bytes left on disk. The calls share one read-state table:
 * a Read or a successful write records what was seen, and a later change to an existing file is
 * checked against that record. Some tests go a step further out, to the permission question and to
 * the broker that answers it, to show that a doomed write is refused before anyone is asked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/edit_tool.hpp"
#include "tools-core/file_common.hpp"
#include "tools-core/read_tool.hpp"
#include "support/temp_dir.hpp"
#include "tools-core/write_tool.hpp"

namespace tavik::tools_core {
namespace {

using testing::TempDir;
using tool::ToolCallOutcome;
using tool::ToolContext;

// GoogleTest builds a new fixture for each test, so neither files nor read state carry over from
// one test to the next.
struct FileTools : ::testing::Test {
  TempDir dir;
  ReadTool reader;
  WriteTool writer;
  EditTool editor;
  tool::ReadStateTable table;
  // Must stay below table, since members are initialised in declaration order and the context is
  // built from it. What a test records in table later is seen by the tools through this context.
  ToolContext context = ToolContext{}.with_read_state(table);

  // Runs one call to its end on a runtime of its own, so calls in a test are strictly sequential.
  // What has to last between them lives in context and table.
  ToolCallOutcome call(const tool::Tool& t, json::Value input) {
    async::Runtime rt;
    return rt.block_on(t.call(std::move(input), context));
  }
  // An ASSERT leaves only the function it stands in, so after a failed read the test itself goes
  // on.
  void read(const std::string& path) { ASSERT_TRUE(call(reader, {{"file_path", path}}).ok()); }
  ToolCallOutcome write(const std::string& path, std::string content) {
    return call(writer, {{"file_path", path}, {"content", std::move(content)}});
  }
  ToolCallOutcome edit(const std::string& path, std::string old_s, std::string new_s, bool all = false) {
    return call(editor, {{"file_path", path},
                         {"old_string", std::move(old_s)},
                         {"new_string", std::move(new_s)},
                         {"replace_all", all}});
  }
  // Moves the file's time forward so a change is visible however fast the test runs.
  static void age(const std::string& path, int seconds_forward) {
    // Only the modification time moves; the access time is written back as it was.
    struct stat st {};
    ::stat(path.c_str(), &st);
    struct utimbuf times {
      st.st_atime, st.st_mtime + seconds_forward
    };
    ::utime(path.c_str(), &times);
  }
};

// Compares the whole message as well as the code, so a change of wording in a tool has to be made
// here too. The early return on success keeps error() from being asked of an outcome that has
// none.
void expect_refusal(const ToolCallOutcome& out, std::int64_t code, const std::string& message) {
  ASSERT_FALSE(out.ok()) << message;
  EXPECT_EQ(out.error().error_code(), code) << out.error().message();
  EXPECT_EQ(out.error().message(), message);
}

TEST_F(FileTools, WriteCreatesFilesAndDirectories) {
  // Neither new nor new/deeper exists, so the write has to create both levels.
  const std::string path = dir.file("new/deeper/a.txt");
  auto out = write(path, "a\r\nb\n");
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(TempDir::read(path), "a\r\nb\n");
  // A new file has no earlier content, which is reported as a null originalFile and an empty
  // oldString. The content goes through unchanged, CRLF included, and its two line ends make
  // numLines 2.
  EXPECT_EQ(out.value(), (json::Value{{"content", "a\r\nb\n"},
                                      {"filePath", path},
                                      {"newString", "a\r\nb\n"},
                                      {"numLines", 2},
                                      {"oldString", ""},
                                      {"originalFile", nullptr},
                                      {"type", "create"}}));
  // The write refreshed the read state: a second write needs no Read.
  auto again = write(path, "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()["type"], "update");
  EXPECT_EQ(again.value()["originalFile"], "a\r\nb\n");
  // Empty content has zero lines, not one.
  EXPECT_EQ(again.value()["numLines"], 0);
  EXPECT_EQ(TempDir::read(path), "");
}

// A backslash is a byte of a file's name: every result names the file the call worked on, never
// the sibling whose name has "/" in its place.
TEST_F(FileTools, ResultsNameAFileWithABackslashAsItIs) {
  const std::string odd = dir.file("a\\b.txt");
  dir.write("a/b.txt", "sibling\n");
  ASSERT_TRUE(write(odd, "one\n").ok());
  struct Case {
    const char* tool;
    // Each case is a deferred call because the order matters: Edit looks for the "one" written
    // above, and Write then replaces the "two" that Edit left.
    std::function<ToolCallOutcome()> run;
    const char* after;
  };
  const Case cases[] = {
      {"Read", [&] { return call(reader, {{"file_path", odd}}); }, "one\n"},
      {"Edit", [&] { return edit(odd, "one", "two"); }, "two\n"},
      {"Write", [&] { return write(odd, "three\n"); }, "three\n"},
  };
  for (const Case& c : cases) {
    const ToolCallOutcome out = c.run();
    ASSERT_TRUE(out.ok()) << c.tool << ": " << out.error().display();
    // Read nests the path under "file", while Write and Edit keep it at the top level.
    const json::Value& named = std::string(c.tool) == "Read" ? out.value()["file"]["filePath"] : out.value()["filePath"];
    EXPECT_EQ(named, odd) << c.tool;
    // Opens the file by the reported name, so a result that named the sibling would be caught by
    // its content.
    EXPECT_EQ(TempDir::read(named.get<std::string>()), c.after) << c.tool;
  }
  EXPECT_EQ(TempDir::read(dir.file("a/b.txt")), "sibling\n");
}

TEST_F(FileTools, OverwriteNeedsACurrentRead) {
  const std::string path = dir.write("a.txt", "one\n");
  expect_refusal(write(path, "two\n"), 6,
                 "File has not been read yet. Use the Read tool with file_path=" + path +
                     " first before overwriting it. Write is destructive and requires the model to have seen the "
                     "current contents.");
  EXPECT_EQ(TempDir::read(path), "one\n");

  // After this Read only the time is moved. The write passes, which shows that a newer
  // modification time alone does not make a read stale while the content is the same.
  read(path);
  age(path, 5);  // touched, not changed
  ASSERT_TRUE(write(path, "two\n").ok());

  // Now content and time both differ from what the last write recorded. Write and Edit both refuse
  // with code 7, each in its own words.
  dir.write("a.txt", "changed behind our back\n");
  age(path, 10);
  expect_refusal(write(path, "three\n"), 7,
                 "File " + path +
                     " was modified since your last Read. Re-run Read before overwriting so you can merge any external "
                     "changes.");
  expect_refusal(edit(path, "changed", "x"), 7,
                 "File " + path +
                     " was modified since your last Read (external edit, formatter, or linter). Re-run Read on this "
                     "file before attempting Edit, then build `old_string` from the fresh contents.");
  EXPECT_EQ(TempDir::read(path), "changed behind our back\n");

  // Replaces the record with one for an injected view. Its digest is that of "injected", which is
  // not what the disk holds, so Edit answers 6, as for a file that was not read, instead of 7.
  table.record(path, {std::nullopt, std::nullopt, tool::content_digest("injected"), 0, true});
  expect_refusal(edit(path, "changed", "x"), 6,
                 path +
                     " is only visible through an auto-injected view (TAVIK.md / MEMORY.md), and the injected "
                     "content differs from what's on disk. Run Read on this file first to observe the real "
                     "contents, then retry the Edit.");
}

TEST_F(FileTools, PartialReadStillGuardsTheWholeFile) {
  const std::string path = dir.write("p.txt", "1\n2\n3\n");
  ASSERT_TRUE(call(reader, {{"file_path", path}, {"offset", 2}, {"limit", 1}}).ok());
  ASSERT_TRUE(edit(path, "3\n", "three\n").ok());
  EXPECT_EQ(TempDir::read(path), "1\n2\nthree\n");
}

TEST_F(FileTools, WithoutATableEveryWritePassesButNonTextIsRefused) {
  // Without a table the read-before-write check is off. The check for non-text content does not
  // depend on it and still refuses.
  context.read_state.reset();
  // The length is given because the bytes end in a NUL, at which a plain C string would stop one
  // byte short.
  const std::string bin = dir.write("img.bin", std::string("\x89PNG\r\n\x1a\n\xff\x00", 10));
  expect_refusal(write(bin, "text"), 3, "Unsupported non-text file in current tavik Write slice: " + bin);
  expect_refusal(edit(bin, "PNG", "JPG"), 8, "Unsupported non-text file in current tavik Edit slice: " + bin);
  EXPECT_EQ(TempDir::read(bin), std::string("\x89PNG\r\n\x1a\n\xff\x00", 10));
  const std::string text = dir.write("t.txt", "x");
  EXPECT_TRUE(write(text, "y").ok());
}

TEST_F(FileTools, InputAndTargetRefusals) {
  std::filesystem::create_directory(dir.path() / "d");
  const std::string missing = dir.file("missing.txt");
  const std::string examples =
      ". Examples: C:\\Users\\name\\file.rs or F:/dev/project/file.rs on Windows; /home/name/file.rs on Linux/macOS.";
  // Code 400 marks input of the wrong shape or a path that is not absolute. The small codes that
  // follow are about the request itself or the state of its target.
  expect_refusal(call(writer, json::Value::array()), 400, "Write input must be an object");
  expect_refusal(call(writer, {{"file_path", missing}}), 400, "Write input requires a string `content`");
  expect_refusal(call(writer, {{"file_path", 5}, {"content", ""}}), 400, "Write input requires a string `file_path`");
  expect_refusal(write("rel.txt", ""), 400, "Write requires an absolute `file_path`, got: rel.txt" + examples);
  expect_refusal(write(dir.file("d"), ""), 2, "Path is not a file: " + dir.file("d"));
  expect_refusal(call(editor, {{"file_path", missing}, {"old_string", "a"}}), 400,
                 "Edit input requires a string `new_string`");
  // The string "yes" is not converted to a boolean.
  expect_refusal(
      call(editor, {{"file_path", missing}, {"old_string", "a"}, {"new_string", "b"}, {"replace_all", "yes"}}), 400,
      "`replace_all` must be a boolean when provided");
  // A leading ~ is not expanded, so the path counts as relative.
  expect_refusal(edit("~/x", "a", "b"), 400, "Edit requires an absolute `file_path`, got: ~/x" + examples);
  // The file does not exist, yet the answer is 3 and not 1: identical strings are refused before
  // the disk is looked at.
  expect_refusal(edit(missing, "same", "same"), 3, "No changes to make: `old_string` and `new_string` are identical");
  expect_refusal(edit(missing, "a", "b"), 1, "File does not exist: " + missing);
  expect_refusal(edit(dir.file("d"), "a", "b"), 2, "Path is not a file: " + dir.file("d"));
  // Extra keys are ignored.
  EXPECT_TRUE(call(writer, {{"file_path", missing}, {"content", "x"}, {"mode", "0777"}}).ok());
}

TEST_F(FileTools, EditMatching) {
  const std::string path = dir.write("m.txt", "foo bar foo\naaa\n");
  read(path);
  expect_refusal(edit(path, "nothing", "x"), 4, "`old_string` was not found in " + path);
  // An ambiguous match writes nothing; the originalFile checked below still holds both "foo".
  expect_refusal(edit(path, "foo", "baz"), 5,
                 "`old_string` matched 2 times; set `replace_all` to true to replace every occurrence");
  // Successful edits refresh the read state too, so the edits that follow need no Read in between.
  auto all = edit(path, "foo", "baz", true);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value()["replacements"], 2);
  EXPECT_EQ(all.value()["originalFile"], "foo bar foo\naaa\n");
  EXPECT_EQ(TempDir::read(path), "baz bar baz\naaa\n");
  // Inserted text is not scanned again.
  ASSERT_TRUE(edit(path, "baz", "bazbaz", true).ok());
  EXPECT_EQ(TempDir::read(path), "bazbaz bar bazbaz\naaa\n");
  // Undoes the doubling, so that the cases below start again from "baz bar baz".
  ASSERT_TRUE(edit(path, "bazbaz", "baz", true).ok());
  // "aa" occurs once in "aaa": matches do not overlap.
  ASSERT_TRUE(edit(path, "aa", "b").ok());
  // The match is taken at the first "a" and leaves the third one: "aaa" becomes "ba".
  EXPECT_EQ(TempDir::read(path), "baz bar baz\nba\n");
  // An empty new_string deletes.
  ASSERT_TRUE(edit(path, " bar", "").ok());
  EXPECT_EQ(TempDir::read(path), "baz baz\nba\n");
  // An empty old_string against a non-empty file is refused rather than matching everywhere.
  auto empty_old = edit(path, "", "x");
  ASSERT_FALSE(empty_old.ok());
  EXPECT_EQ(empty_old.error().error_code(), 400);
  EXPECT_EQ(TempDir::read(path), "baz baz\nba\n");
}

TEST_F(FileTools, EditKeepsTheFilesLineEndings) {
  const std::string crlf = dir.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  read(crlf);
  // The strings are converted to the file's style before the search, so LF input finds CRLF text
  // and the replacement goes in as CRLF. The result still reports oldString as the caller sent it.
  auto out = edit(crlf, "one\ntwo\n", "1\n2\n");
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(TempDir::read(crlf), "1\r\n2\r\nthree\r\n");
  EXPECT_EQ(out.value()["oldString"], "one\ntwo\n");

  const std::string lf = dir.write("lf.txt", "one\ntwo\n");
  read(lf);
  // The other direction: CRLF in new_string is turned into LF for a file that uses LF.
  ASSERT_TRUE(edit(lf, "two\n", "2\r\nzwei\r\n").ok());
  EXPECT_EQ(TempDir::read(lf), "one\n2\nzwei\n");

  // One CRLF anywhere makes the whole edit CRLF-style: a bare LF of the file no longer matches.
  const std::string mixed = dir.write("mixed.txt", "a\nb\r\n");
  read(mixed);
  // The search text becomes "a\r\nb", but the file has a bare LF between a and b, so nothing is
  // found.
  EXPECT_EQ(edit(mixed, "a\nb", "x").error().error_code(), 4);
}

TEST_F(FileTools, EditCreatesWithEmptyOldStringAndFillsEmptyFiles) {
  const std::string created = dir.file("fresh/new.txt");
  // With an empty old_string a missing file is created instead of being refused with code 1. There
  // is no existing style to follow, so the CRLF is kept.
  auto out = edit(created, "", "hello\r\n");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value()["type"], "create");
  EXPECT_EQ(out.value()["originalFile"], nullptr);
  EXPECT_EQ(out.value()["replacements"], 1);
  EXPECT_EQ(TempDir::read(created), "hello\r\n");

  const std::string empty = dir.write("empty.txt", "");
  read(empty);
  // An existing empty file may be filled in the same way, but this is an update, and text without
  // any CRLF counts as LF: "a\r\nb" is stored as "a\nb".
  auto filled = edit(empty, "", "a\r\nb");
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(filled.value()["type"], "update");
  EXPECT_EQ(TempDir::read(empty), "a\nb");
}

TEST_F(FileTools, WritesKeepModeAndSymlinkAndLeaveNoTemporaryFiles) {
  // The mode is set to something a newly created file would not get by default, so losing it would
  // show.
  const std::string path = dir.write("script.sh", "#!/bin/sh\necho old\n");
  ::chmod(path.c_str(), 0751);
  const std::string link = dir.file("link.sh");
  std::filesystem::create_symlink(path, link);
  read(link);
  ASSERT_TRUE(edit(link, "old", "new").ok());
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // Renaming a new file onto the link's own path would have turned the link into a plain file and
  // left the script unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(TempDir::read(path), "#!/bin/sh\necho new\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The script and the link; a leftover temporary file would make it three.
  EXPECT_EQ(entries, 2);
}

TEST_F(FileTools, ReadOnlyFileIsNotReplaced) {
  // Permission bits do not stop root, so the edit would succeed there.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string path = dir.write("ro.txt", "keep\n");
  ::chmod(path.c_str(), 0444);
  read(path);
  // The directory is still writable, so replacing the file by a rename would work despite its
  // mode. The refusal has to come from the file's own permission.
  auto out = edit(path, "keep", "lose");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::ExecutionFailed);
  EXPECT_NE(out.error().message().find("Permission denied"), std::string::npos) << out.error().message();
  EXPECT_EQ(TempDir::read(path), "keep\n");
}

// Stands for a backup step that cannot finish. It notes the path before failing, so a test can
// tell a hook that was called from one that was skipped.
struct FailingHook final : tool::PreWriteHook {
  Status before_write(const std::string& path, const std::optional<std::string>&) override {
    seen.push_back(path);
    return Error("backup failed: disk full");
  }
  std::vector<std::string> seen;
};

TEST_F(FileTools, PreWriteHookErrorStopsTheWrite) {
  // Held by shared_ptr so that the test can still read seen after handing the hook to the context.
  auto hook = std::make_shared<FailingHook>();
  context.pre_write_hook = hook;
  const std::string path = dir.file("guarded.txt");
  auto out = write(path, "x");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().display(), "tool `Write` execution failed: backup failed: disk full");
  // One entry: the hook ran once and the failed write was not tried again.
  EXPECT_EQ(hook->seen, std::vector<std::string>{path});
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileTools, PermissionQuestionsAndEarlyReadRefusal) {
  async::Runtime rt;
  const std::string path = dir.write("q.txt", "x");
  // The permission step is called directly, without the tool's call, to see what it does by
  // itself.
  auto ask =
      rt.block_on(editor.check_permissions({{"file_path", path}, {"old_string", "x"}, {"new_string", "y"}}, context));
  // Not read yet: refused before anybody is asked.
  ASSERT_FALSE(ask.ok());
  EXPECT_EQ(ask.error().error_code(), 6);
  read(path);
  auto asked =
      rt.block_on(editor.check_permissions({{"file_path", path}, {"old_string", "x"}, {"new_string", "y"}}, context));
  ASSERT_TRUE(asked.ok());
  // Having read the file does not grant the write; it only lets the question be put.
  EXPECT_EQ(asked.value().behavior, permissions::PermissionBehavior::Ask);
  EXPECT_EQ(asked.value().prompt->title, "Edit file");
  EXPECT_EQ(asked.value().prompt->message, "Edit wants to modify: " + path);
  auto w = rt.block_on(writer.check_permissions({{"file_path", dir.file("n.txt")}, {"content", ""}}, context));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value().prompt->title, "Write file");
  EXPECT_EQ(w.value().prompt->message, "Write wants to create or overwrite: " + dir.file("n.txt"));
  // Write's question reads the path alone: the refusals of an unread file, a directory or a
  // relative path belong to validation, which the engine runs before this step.
  const std::string unread = dir.write("unread.txt", "old\n");
  // Each of these inputs would fail as a call, yet gets an ordinary question here. Where the path
  // is not a string the question shows "<unknown>".
  for (const auto& [name, input, shown] : std::vector<std::tuple<std::string, json::Value, std::string>>{
           {"unread file", {{"file_path", unread}, {"content", "new"}}, unread},
           {"directory", {{"file_path", dir.path().string()}, {"content", "x"}}, dir.path().string()},
           {"relative path", {{"file_path", "rel.txt"}, {"content", "x"}}, "rel.txt"},
           {"no content", {{"file_path", unread}}, unread},
           {"path not a string", {{"file_path", 3}, {"content", "x"}}, "<unknown>"},
       }) {
    auto q = rt.block_on(writer.check_permissions(input, context));
    ASSERT_TRUE(q.ok()) << name << ": " << q.error().display();
    EXPECT_EQ(q.value().behavior, permissions::PermissionBehavior::Ask) << name;
    EXPECT_EQ(q.value().prompt->message, "Write wants to create or overwrite: " + shown) << name;
  }
  // The call itself repeats the read check, so a write that skips the permission step is still
  // refused and the file keeps its content.
  auto refused = write(unread, "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().error_code(), 6);
  EXPECT_EQ(TempDir::read(unread), "old\n");
}

// A question about a path that a link takes out of the project names where the write lands: a
// cloned project can ship `notes.md -> ~/.bashrc`. Plain paths, links that stay inside and a
// project reached through a link keep the bare question.
TEST_F(FileTools, QuestionsNameWhereALinkLeadsOutOfTheProject) {
  async::Runtime rt;
  const std::string outside = dir.write("outside/bashrc", "rc\n");
  const std::string project = dir.file("project");
  dir.write("project/a.md", "a\n");
  std::filesystem::create_symlink(outside, dir.file("project/notes.md"));
  std::filesystem::create_symlink(dir.file("outside/new.md"), dir.file("project/dangling.md"));
  std::filesystem::create_symlink(dir.file("project/a.md"), dir.file("project/inner.md"));
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("project/dl"));
  std::filesystem::create_directory_symlink(project, dir.file("project-link"));
  // Whether a link leads out of the project is judged from this directory.
  context.cwd = project;
  auto note = [](const std::string& target) { return " (through a symbolic link: " + target + ")"; };
  struct Row {
    std::string path;
    std::string shown_after;  // what follows the path in the question
  };
  // The ".." is applied after the link is followed: dl leads to outside, so dl/../x.md is x.md
  // beside the project and not inside it. A target that does not exist yet is named as well, since
  // the write would create it.
  const std::vector<Row> rows = {
      {project + "/notes.md", note(outside)},
      {project + "/dangling.md", note(dir.file("outside/new.md"))},
      {project + "/dl/new.md", note(dir.file("outside/new.md"))},
      {project + "/dl/../x.md", note(dir.file("x.md"))},
      {project + "/a.md", ""},
      {project + "/new.md", ""},
      {project + "/inner.md", ""},
      {project + "/../project/a.md", ""},
      {dir.file("project-link/a.md"), ""},
  };
  for (const Row& row : rows) {
    auto q = rt.block_on(writer.check_permissions({{"file_path", row.path}, {"content", "x"}}, context));
    ASSERT_TRUE(q.ok()) << row.path;
    EXPECT_EQ(q.value().prompt->message, "Write wants to create or overwrite: " + row.path + row.shown_after);
  }
  // Edit refuses an unread file in its permission step, so without this Read there would be no
  // question to compare.
  read(project + "/notes.md");
  auto edit = rt.block_on(
      editor.check_permissions({{"file_path", project + "/notes.md"}, {"old_string", "rc"}, {"new_string", "x"}},
                               context));
  ASSERT_TRUE(edit.ok()) << edit.error().display();
  EXPECT_EQ(edit.value().prompt->message, "Edit wants to modify: " + project + "/notes.md" + note(outside));
}

// Approves every question it is asked, and counts them.
class ApprovingBroker final : public permissions::PermissionBroker {
 public:
  async::Task<ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const ToolContext& context,
                                       permissions::PermissionCheck check) override {
    ++requests;
    // Approval hands over to the default handling, which goes on to run the tool. That is why a
    // row with one question can also expect new bytes on disk.
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  int requests = 0;
};

TEST_F(FileTools, WriteThatFailsTheReadCheckIsRefusedBeforeAnyoneIsAsked) {
  async::Runtime rt;
  // The runner takes shared ownership of the tool, so the fixture's own writer cannot be passed.
  auto shared = std::make_shared<WriteTool>();
  const std::string unread = dir.write("unread.txt", "old\n");
  const std::string changed = dir.write("changed.txt", "seen\n");
  read(changed);
  // Comes after the Read, so the recorded content is out of date; the shift in time makes the
  // change visible to the check.
  dir.write("changed.txt", "changed behind our back\n");
  age(changed, 10);
  const std::string current = dir.write("current.txt", "seen\n");
  read(current);
  struct Case {
    std::string name, path;
    std::optional<std::int64_t> code;  // refused with this code, else written
    int questions;
    std::string after;
  };
  for (const auto& c : std::vector<Case>{
           {"unread file", unread, 6, 0, "old\n"},
           {"changed since read", changed, 7, 0, "changed behind our back\n"},
           {"current read", current, std::nullopt, 1, "new\n"},
           {"new file", dir.file("fresh/n.txt"), std::nullopt, 1, "new\n"},
       }) {
    // A new broker for each row starts the count at zero.
    auto broker = std::make_shared<ApprovingBroker>();
    auto out = rt.block_on(tool::run_found_tool(shared, {{"file_path", c.path}, {"content", "new\n"}}, context, broker));
    EXPECT_EQ(broker->requests, c.questions) << c.name;
    if (c.code) {
      ASSERT_FALSE(out.ok()) << c.name;
      // InvalidInput shows that the refusal came from validation; a write that failed while
      // running is reported as ExecutionFailed.
      EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::InvalidInput) << c.name;
      EXPECT_EQ(out.error().error_code(), *c.code) << c.name;
    } else {
      EXPECT_TRUE(out.ok()) << c.name << ": " << out.error().display();
    }
    EXPECT_EQ(TempDir::read(c.path), c.after) << c.name;
  }
}

TEST(FileHelpers, LineEndingsAndLineCountsAndRoots) {
  // Existing CRLF pairs are not doubled, and a lone "\r" is no line ending in either direction.
  EXPECT_EQ(normalize_line_endings("a\nb\r\nc\r", LineEnding::CrLf), "a\r\nb\r\nc\r");
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc", LineEnding::Lf), "a\nb\rc");
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a"), 1u);
  // A final line feed ends the last line and does not open another, while text without one still
  // counts as a line.
  EXPECT_EQ(count_lines("a\n"), 1u);
  EXPECT_EQ(count_lines("a\n\nb"), 3u);
  EXPECT_TRUE(path_within_root("/work/src/a.md", "/work"));
  EXPECT_TRUE(path_within_root("/work", "/work/"));
  // The root has to end at a path separator; a shared prefix is not enough.
  EXPECT_FALSE(path_within_root("/workshop/a.md", "/work"));
  // The ".." is resolved first, which gives /etc/passwd.
  EXPECT_FALSE(path_within_root("/work/../etc/passwd", "/work"));
  EXPECT_TRUE(path_within_root("/anything", "/"));
  EXPECT_EQ(format_root_list({}), "[]");
  EXPECT_EQ(display_path("a\\b/c"), "a\\b/c");
}

}  // namespace
}  // namespace tavik::tools_core
