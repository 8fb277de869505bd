// Reading task lists from disk: the record's rules, the names ids become, and the list order.
#include "tasks/task_store.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_mailbox.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tasks {
namespace {

TEST(TaskStore, ATaskFileIsReadByTheRecordsRules) {
  // Each refused text departs from the minimal one in a single way. Null means absent for owner,
  // activeForm and metadata, but not for blocks, which may be left out yet not be null. Status
  // words must match exactly, capitals included.
  const struct {
    const char* label;
    const char* text;
    bool ok;
  } cases[] = {
      {"minimal", R"({"id":"1","subject":"s","description":"d","status":"pending"})", true},
      {"nulls are none",
       R"({"id":"1","subject":"s","description":"d","status":"completed","owner":null,"activeForm":null,"metadata":null})",
       true},
      {"unknown keys ignored", R"({"id":"1","subject":"s","description":"d","status":"in_progress","x":1})", true},
      {"no description", R"({"id":"1","subject":"s","status":"pending"})", false},
      {"unknown status", R"({"id":"1","subject":"s","description":"d","status":"done"})", false},
      {"status in capitals", R"({"id":"1","subject":"s","description":"d","status":"Pending"})", false},
      {"blocks null", R"({"id":"1","subject":"s","description":"d","status":"pending","blocks":null})", false},
      {"repeated key", R"({"id":"1","id":"2","subject":"s","description":"d","status":"pending"})", false},
      {"metadata not an object", R"({"id":"1","subject":"s","description":"d","status":"pending","metadata":[1]})",
       false},
      {"trailing text", R"({"id":"1","subject":"s","description":"d","status":"pending"} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_task(c.text).ok(), c.ok) << c.label;

  auto full = parse_task(
      R"({"id":"7","subject":"s","description":"d","status":"in_progress","owner":"ana","blockedBy":["2"],"metadata":{}})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->status, TaskListStatus::InProgress);
  // Comparing an optional with a plain value is false when it is empty, so a lost owner fails here
  // without being dereferenced.
  EXPECT_EQ(full->owner, "ana");
  // The text has no blocks key, which reads as an empty list.
  EXPECT_TRUE(full->blocks.empty());
  EXPECT_EQ(full->blocked_by, std::vector<std::string>{"2"});
  ASSERT_TRUE(full->metadata);  // an empty object is present
}

// What another process or a crash can leave where a task file or an inbox belongs is refused at
// once with its reason: a FIFO never holds the reader, a link to a device is never read without end.
TEST(TaskStore, ATaskFileOrInboxThatIsNoRegularFileIsRefusedAndNamed) {
  tavik::testing::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // reader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The link is followed before the kind is judged, so the expected reason names the character
  // device and not a link.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  std::filesystem::create_directory(dir.path() / "folder");
  const std::pair<const char*, std::string> cases[] = {
      {"fifo", "it is a named pipe (FIFO), not a regular file"},
      {"zero", "it is a character device, not a regular file"},
      {"folder", "it is a directory, not a regular file"},
  };
  for (const auto& [name, why] : cases) {
    const std::filesystem::path at = dir.path() / name;
    auto task = read_task_file(at);
    ASSERT_FALSE(task.ok()) << name;
    EXPECT_EQ(task.error().message(), "failed to read task file " + at.string());
    // The two readers report the reason differently: a task file's error keeps it as a cause
    // beneath the message, an inbox's error has it in the message itself.
    EXPECT_EQ(task.error().causes(), std::vector<std::string>{why}) << name;
    // Wrapped in a string_view to compare the text; two const char pointers would compare
    // addresses.
    if (std::string_view(name) == "folder") continue;
    auto inbox = read_inbox_file(at);
    ASSERT_FALSE(inbox.ok()) << name;
    EXPECT_EQ(inbox.error().message(), "failed to read " + at.string() + ": " + why);
  }
}

TEST(TaskStore, AHighWaterMarkThatCannotBeReadFailsNamingIt) {
  testing::TempDir config("tavik-tasks");
  // Writing a file beneath .highwatermark turns that name into a directory, which can't be read as
  // a mark.
  config.write("tasks/L/.highwatermark/x", "");
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  auto mark = read_high_water_mark("L");
  // Worked out while the override is still on, since the list's folder lies under the
  // configuration directory. The override is then taken off before the assertions, because a
  // failing ASSERT returns at once and would leave it to later tests.
  const std::filesystem::path at = task_list_dir("L") / ".highwatermark";
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  // Unlike a mark whose text is not a number, which counts as none, a mark that can't be read is
  // an error. Ignoring it could hand out a deleted id again.
  ASSERT_FALSE(mark.ok());
  EXPECT_EQ(mark.error().message(), "failed to read high-water mark " + at.string());
  EXPECT_EQ(mark.error().causes(), std::vector<std::string>{"it is a directory, not a regular file"});
}

TEST(TaskStore, IdsBecomeNamesThatStayInTheirFolder) {
  EXPECT_EQ(sanitize_path_component("my team.next"), "my-team-next");
  // The two bytes are one character and give one dash, so replacement goes by character, not by
  // byte.
  EXPECT_EQ(sanitize_path_component("\xC3\xA9"), "-");
  // Four dots and two slashes make six dashes; nothing is left that could climb to a parent
  // folder.
  EXPECT_EQ(sanitize_path_component("../../etc"), "------etc");
  // Different ids can end up as the same name: a/b and a-b both give a-b. That is why list folders
  // use the reversible encoding tested below.
  EXPECT_EQ(sanitize_path_component("a/b\\c"), "a-b-c");
  EXPECT_EQ(sanitize_path_component("ok_ID-9"), "ok_ID-9");
}

// Lists named apart stay apart on disk, whatever their ids hold, and lists whose ids were
// already safe names stay in the folders they have always had.
TEST(TaskStore, EveryListIdHasAFolderOfItsOwn) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because one id holds a zero byte that would otherwise
    // end it early.
    std::string id;
    std::string folder;  // empty: anything of its own
  };
  // Letters, digits, - and _ stay; other bytes become % and two hex digits. The percent sign is
  // escaped too, so the id a%2Fb gives a%252Fb and can't meet a/b, which gives a%2Fb. The empty id
  // gets a lone %, which no other id can produce, as an escaped byte always has its two digits.
  // The control-byte id is built with its length, 5, to keep the zero byte.
  const Case cases[] = {
      {"safe id", "my_team-2", "my_team-2"},
      {"session id", "sess-1a2b-99", "sess-1a2b-99"},
      {"dots", "..", "%2E%2E"},
      {"dots among blanks", " .. ", "%20%2E%2E%20"},
      {"the sanitised form of the dots", "--", "--"},
      {"one dot", ".", "%2E"},
      {"slash", "a/b", "a%2Fb"},
      {"its sanitised twin", "a-b", "a-b"},
      {"blank", "a b", "a%20b"},
      {"dot", "a.b", "a%2Eb"},
      {"backslash", "a\\b", "a%5Cb"},
      {"looks escaped", "a%2Fb", "a%252Fb"},
      {"looks doubly escaped", "a%252Fb", "a%25252Fb"},
      {"percent alone", "%", "%25"},
      {"empty", "", "%"},
      {"climbing out", "../../etc", "%2E%2E%2F%2E%2E%2Fetc"},
      {"accented", "\xC3\xA9", "%C3%A9"},
      {"its sanitised twin too", "-", "-"},
      {"control bytes", std::string("a\nb\0c", 5), "a%0Ab%00c"},
      {"case differs", "A-B", "A-B"},
  };
  // Maps each folder to the first case that got it. A second case with the same folder fails to
  // insert, and the message names both.
  std::map<std::string, std::string> owner;
  for (const Case& c : cases) {
    const std::string folder = task_list_folder_name(c.id);
    EXPECT_EQ(folder, c.folder) << c.name;
    EXPECT_TRUE(folder != "." && folder != ".." && !folder.empty()) << c.name << ": " << folder;
    EXPECT_EQ(folder.find('/'), std::string::npos) << c.name;
    const auto [at, fresh] = owner.emplace(folder, c.name);
    EXPECT_TRUE(fresh) << c.name << " shares " << folder << " with " << at->second;
  }

  // On disk: tasks written to lists that sanitising would merge are each found only in their own.
  testing::TempDir config("tavik-tasks");
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  // Sanitised, both .. and -- would be --, and a/b, a-b and "a b" would all be a-b. The order
  // matters too: folder a-b already exists when "a b" is first written, and must not be mistaken
  // for that list's earlier folder.
  const std::string ids[] = {"..", " .. ", "--", "a/b", "a-b", "a b"};
  for (const std::string& id : ids) {
    NewTask task;
    task.subject = "for " + id;
    EXPECT_TRUE(create_task(id, task).ok()) << id;
  }
  std::map<std::string, std::vector<std::string>> seen;
  for (const std::string& id : ids) {
    auto listed = list_tasks(id);
    ASSERT_TRUE(listed.ok()) << id << ": " << listed.error().message();
    // Gathers subjects instead of checking them here, so the override can be taken off before the
    // comparisons.
    for (const Task& t : *listed) seen[id].push_back(t.subject);
  }
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  // A list that returned nothing gives an empty vector here, so the comparison fails and names the
  // list.
  for (const std::string& id : ids) EXPECT_EQ(seen[id], std::vector<std::string>{"for " + id}) << "list '" << id << "'";
  // Looks for strays: a folder on disk that no case above expects, such as ---- for the id " .. ",
  // fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(config.path() / "tasks"))
    EXPECT_TRUE(owner.count(entry.path().filename().string())) << entry.path();
}

// Lists stored before folders were one per id sit under the sanitised id. Such a folder is the
// list of an id that has no folder of its own, and stays its list; a folder made since for
// another id never is.
TEST(TaskStore, AListUnderItsEarlierFolderNameIsFoundAndKept) {
  // The subject is pasted in unescaped, so it must hold no quotes or backslashes.
  const auto task = [](const std::string& subject) {
    return R"({"id":"1","subject":")" + subject + R"(","description":"d","status":"pending"})";
  };
  struct Case {
    const char* name;
    std::string id;
    std::vector<std::pair<std::string, std::string>> files;  // path under tasks/, subject
    std::vector<std::string> listed;
    std::string written_to;  // the folder a new task of the list goes to
  };
  // Three outcomes are covered. An old folder such as my-list is adopted when the id has none of
  // its own; an encoded folder that exists wins over the old one; and a-b, whose .list-id names
  // another list, is left alone, so a.b starts out empty in a%2Eb.
  const std::vector<Case> cases{
      {"a blank in the id", "my list", {{"my-list", "old"}}, {"old"}, "my-list"},
      {"a dot in the id", "v1.2", {{"v1-2", "old"}}, {"old"}, "v1-2"},
      {"a letter outside ASCII", "caf\xC3\xA9", {{"caf-", "old"}}, {"old"}, "caf-"},
      {"its own folder wins", "x y", {{"x-y", "old"}, {"x%20y", "own"}}, {"own"}, "x%20y"},
      {"a folder made since for another id", "a.b", {{"a-b/.list-id", ""}}, {}, "a%2Eb"},
      {"an id whose name never changed", "plain-id", {{"plain-id", "own"}}, {"own"}, "plain-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir config("tavik-tasks");
    for (const auto& [where, subject] : c.files) {
      // An entry with a slash names a file to write as it stands, the .list-id holding a-b, and
      // its second string is not used. The others name a folder that gets one task.
      if (where.find('/') != std::string::npos) {
        config.write("tasks/" + where, "a-b");
      } else {
        config.write("tasks/" + where + "/1.json", task(subject));
      }
    }
    tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
    // Listed before anything is created, so the subjects are only those stored beforehand.
    auto listed = list_tasks(c.id);
    NewTask added;
    added.subject = "added";
    // The new task has to go where the listing read from. Written to my%20list instead of my-list,
    // it would give the list a folder of its own, which wins, and the old task would disappear
    // from view.
    auto created = create_task(c.id, added);
    tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    std::vector<std::string> subjects;
    for (const Task& t : *listed) subjects.push_back(t.subject);
    EXPECT_EQ(subjects, c.listed);
    ASSERT_TRUE(created.ok()) << created.error().message();
    // The id returned by the creation names the file, so the check does not depend on which number
    // the list had reached.
    EXPECT_TRUE(std::filesystem::exists(config.path() / "tasks" / c.written_to / (*created + ".json")))
        << "task " << *created << " not in " << c.written_to;
  }
}

TEST(TaskStore, AListIsInIdOrderAndOnlyJsonFilesCount) {
  testing::TempDir config("tavik-tasks");
  const auto task = [](const char* id) {
    return std::string(R"({"id":")") + id + R"(","subject":"s","description":"d","status":"pending"})";
  };
  // Written out of order on purpose. Numeric ids come first by value, with +3 counting as 3, then
  // the others by text; sorted purely as text, 10 would come before 2.
  for (const char* id : {"10", "2", "b", "a", "+3"}) config.write(std::string("tasks/L/") + id + ".json", task(id));
  // None of these four may show up: a name that is only the extension, an extension in capitals, a
  // file in a subfolder and the lock file.
  config.write("tasks/L/.json", task("hidden"));
  config.write("tasks/L/9.JSON", task("9"));
  config.write("tasks/L/sub/5.json", task("5"));
  config.write("tasks/L/.lock", "");
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  auto listed = list_tasks("L");
  // A list that was never created is empty, not an error.
  auto missing = list_tasks("nobody");
  // Written after the first listing, so one folder gives both the good and the bad result.
  config.write("tasks/L/broken.json", "{");
  // A single unreadable task fails the whole listing instead of being left out, so a caller can't
  // take a partial list for a complete one.
  auto broken = list_tasks("L");
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);

  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::vector<std::string> ids;
  for (const auto& t : *listed) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "+3", "10", "a", "b"}));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message().find("failed to parse task file"), std::string::npos) << broken.error().message();
}

}  // namespace
}  // namespace tavik::tasks
