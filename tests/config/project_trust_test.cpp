/*
 * Checks how a folder is judged as trusted from the `projects` entries of config.json, and how an
 * acceptance gets into that file. Most tests write a config.json, ask `is_project_trusted` about
 * paths in many spellings and compare the answer; the acceptance test goes the other way and reads
 * back what `persist_trust_acceptance` stored. The trust check gets no config folder as an
 * argument, so the tests depend on the environment, with TAVIK_CONFIG_DIR and HOME set before the
 * call they are meant for. Home and the folders above it are a special case throughout: they give
 * no trust and accept none.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "config/config_document.hpp"
#include "config/project_trust.hpp"
#include "config_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ProjectTrustTest = ConfigFixture;

// Reads the file afresh on each call, so a test sees what was stored and not a remembered copy.
// Without a `projects` member the result is a null value.
json::Value projects_of(const stdfs::path& dir) {
  auto doc = read_config_document(dir);
  EXPECT_TRUE(doc.ok());
  return doc->rest.value("projects", json::Value());
}

// The search goes from the folder up through its parents until an accepted entry is found. An
// entry with false doesn't end it: with `/a/b` false and `/a` true below home, `/a/b/c` is
// trusted. Entries for home or for the root don't count, since they would trust nearly everything
// a user has.
TEST_F(ProjectTrustTest, NearestEntryDecides) {
  // The path is pasted into JSON text without escaping, so these rows rely on a temporary folder
  // whose name holds no quotes or backslashes.
  const std::string home = home_.string();
  struct Case {
    const char* label;
    std::string projects;  // the `projects` value; empty: no config.json
    // Kept as a string so that doubled separators, `.` and `..` reach the check exactly as
    // written.
    std::string dir;
    bool trusted;
  } cases[] = {
      {"no file", "", home + "/repo", false},
      {"accepted project", R"({")" + home + R"(/repo":{"hasTrustDialogAccepted":true}})", home + "/repo/src/x", true},
      {"trailing and repeated separators", R"({")" + home + R"(/repo":{"hasTrustDialogAccepted":true}})",
       home + "//repo/./", true},
      {"case matters here", R"({")" + home + R"(/repo":{"hasTrustDialogAccepted":true}})", home + "/Repo", false},
      {"false does not hide a parent",
       R"({")" + home + R"(/a/b":{"hasTrustDialogAccepted":false},")" + home +
           R"(/a":{"hasTrustDialogAccepted":true}})",
       home + "/a/b/c", true},
      {"flag must be a boolean", R"({")" + home + R"(/a":{"hasTrustDialogAccepted":"true"}})", home + "/a", false},
      {"home never trusts", R"({")" + home + R"(":{"hasTrustDialogAccepted":true}})", home + "/repo", false},
      {"nor does the root", R"({"/":{"hasTrustDialogAccepted":true}})", home + "/repo", false},
      {"home itself", R"({")" + home + R"(":{"hasTrustDialogAccepted":true}})", home, false},
      {"outside home", R"({")" + root_.string() + R"(/elsewhere":{"hasTrustDialogAccepted":true}})",
       root_.string() + "/elsewhere/deep", true},
      {"projects not an object", R"([1])", home + "/repo", false},
      {"dot-dot leaves a trusted folder", R"({")" + home + R"(/repo":{"hasTrustDialogAccepted":true}})",
       home + "/repo/../other", false},
      {"dot-dot back into a trusted folder", R"({")" + home + R"(/repo":{"hasTrustDialogAccepted":true}})",
       home + "/other/../repo/src", true},
      {"dot-dot up to home", R"({")" + home + R"(/repo":{"hasTrustDialogAccepted":true}})", home + "/repo/..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts without a config folder. Otherwise the first row, which writes nothing,
    // could find a file, and an entry from one row could decide the next.
    stdfs::remove_all(dir_);
    if (!c.projects.empty()) write_config(R"({"projects":)" + c.projects + "}");
    EXPECT_EQ(is_project_trusted(c.dir), c.trusted);
  }
  // A damaged file answers "not trusted"; the caller gets no error to handle.
  write_config("{broken");
  EXPECT_FALSE(is_project_trusted(home_ / "repo"));
}

// A folder is trusted for what it is, not for how a peer spells it: links inside a trusted folder
// that lead out of it, links from outside that lead into it, and ".." after a link.
TEST_F(ProjectTrustTest, TrustIsJudgedByTheFolderAPathLeadsTo) {
  const stdfs::path trusted = home_ / "trusted";
  const stdfs::path other = root_ / "other";
  // `src` and `deep` have to be real folders, because links below point to them and the `..` rows
  // depend on where such a link really leads.
  stdfs::create_directories(trusted / "src");
  stdfs::create_directories(other / "deep");
  stdfs::create_directory_symlink(other, trusted / "evil");
  stdfs::create_directory_symlink(other / "deep", trusted / "evil-deep");
  // The target is never created. A link that leads nowhere isn't trusted, although a plain missing
  // folder such as `src/new` is: the latter can only come into being inside the trusted folder.
  stdfs::create_directory_symlink(root_ / "nowhere", trusted / "dangling");
  stdfs::create_directory_symlink(trusted, root_ / "to-trusted");
  stdfs::create_directory_symlink(trusted / "src", root_ / "to-trusted-src");
  stdfs::create_directory_symlink(root_ / "to-trusted", root_ / "chain");
  // Only the real path of the folder has an entry. The links from outside have none, so their rows
  // pass only if the path is resolved before the entries are searched.
  write_config(R"({"projects":{")" + trusted.string() + R"(":{"hasTrustDialogAccepted":true}}})");
  const std::string t = trusted.string();
  const std::string r = root_.string();
  struct Case {
    const char* label;
    // Joined as text, so nothing is shortened beforehand. Take `evil-deep/..`: the link leads to
    // `other/deep`, whose parent is `other`, which is not trusted. Cutting the text instead would
    // give the trusted folder and a wrong yes.
    std::string dir;
    bool trusted;
  } cases[] = {
      {"the trusted folder", t, true},
      {"a folder inside it", t + "/src", true},
      {"a folder inside it not made yet", t + "/src/new", true},
      {"a link inside it to a folder nobody trusted", t + "/evil", false},
      {"below that link", t + "/evil/deep", false},
      {"below that link, not made yet", t + "/evil/new", false},
      {"a link inside it to a deeper untrusted folder", t + "/evil-deep", false},
      {"dot-dot after that link leaves for the link's parent", t + "/evil-deep/..", false},
      {"dot-dot through a missing folder back onto the link", t + "/missing/../evil", false},
      {"a link inside it that leads nowhere", t + "/dangling", false},
      {"below a link that leads nowhere", t + "/dangling/sub", false},
      {"a link from outside to the trusted folder", r + "/to-trusted", true},
      {"a link from outside to a folder inside it", r + "/to-trusted-src", true},
      {"a chain of links to it", r + "/chain/src", true},
      {"the untrusted folder by its own name", r + "/other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_project_trusted(c.dir), c.trusted);
  }
}

// Trust is remembered between checks while config.json stays as it was; whatever happens to the
// file afterwards is seen at the next check, and a file that cannot be read trusts nothing.
TEST_F(ProjectTrustTest, AChangedConfigFileIsReadAgainAtTheNextCheck) {
  // The checks have to notice changes that size and modification time don't show, so several rows
  // below hide the change from both.
  const stdfs::path project = home_ / "repo";
  auto config_with = [&](const char* flag) {
    return R"({"projects":{")" + project.string() + R"(":{"hasTrustDialogAccepted":)" + flag + "}}}";
  };
  // Same length as the trusted text, so a rewrite in place keeps the size.
  const std::string untrusted = config_with("false");
  std::string trusted = config_with("true");
  // The flag `true` is one character shorter than `false`, so one blank goes in before the three
  // closing braces, where JSON allows it.
  trusted.insert(trusted.size() - 3, untrusted.size() - trusted.size(), ' ');
  ASSERT_EQ(trusted.size(), untrusted.size());

  // Copies access and modification time to the nanosecond. The kernel's own change time can't be
  // set this way, so it still moves. The assertions leave only this lambda, not the test, when
  // they fail.
  auto put_times = [](const stdfs::path& from, const stdfs::path& to) {
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const stdfs::path& file)> change;
    bool needs_permissions = false;  // permissions do not bind the superuser
  };
  const std::vector<Case> cases{
      {"replaced by a rename, same size and times",
       [&](const stdfs::path& file) {
         // The times are copied before the rename, so what lands under the old name has the old
         // size and times but is a different file.
         const stdfs::path next = file.string() + ".next";
         write_file(next, untrusted);
         put_times(file, next);
         stdfs::rename(next, file);
       }},
      {"rewritten in place, same size, time put back",
       [&](const stdfs::path& file) {
         // A scratch file keeps the old times during the rewrite. They must be taken before the
         // write, which changes them, and put back after it.
         const stdfs::path times = file.string() + ".times";
         write_file(times, "");
         put_times(file, times);
         write_file(file, untrusted);
         put_times(times, file);
       }},
      {"broken in place, same size, time put back",
       [&](const stdfs::path& file) {
         const stdfs::path times = file.string() + ".times";
         write_file(times, "");
         put_times(file, times);
         // Braces up to the same length: the size gives nothing away, but the text no longer
         // parses, and the earlier yes must not outlive it.
         write_file(file, std::string(trusted.size(), '{'));
         put_times(times, file);
       }},
      {"removed", [](const stdfs::path& file) { stdfs::remove(file); }},
      {"replaced by a directory",
       [](const stdfs::path& file) {
         // The name still exists afterwards but can't be read as a file, which must count as no
         // trust.
         stdfs::remove(file);
         stdfs::create_directory(file);
       }},
      {"made unreadable", [](const stdfs::path& file) { stdfs::permissions(file, stdfs::perms::none); }, true},
      {"its folder made unsearchable",
       [](const stdfs::path& file) { stdfs::permissions(file.parent_path(), stdfs::perms::owner_read); }, true},
  };
  // Each case gets its own folder because its change ruins the file for the others. It also lets
  // the files be written together, so a single wait covers them.
  auto config_dir = [&](std::size_t i) { return root_ / ("cfg" + std::to_string(i)); };
  for (std::size_t i = 0; i < cases.size(); ++i) write_file(config_dir(i) / "config.json", trusted);
  // Quiet for longer than the file system's clock tick, as config.json is between edits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    env::set_override("TAVIK_CONFIG_DIR", config_dir(i).c_str());
    // The first check reads the file, which gives the later checks something to remember. Without
    // this yes, the no after the change would prove nothing.
    EXPECT_TRUE(is_project_trusted(project));
    EXPECT_TRUE(is_project_trusted(project / "src"));
    // The skip comes after the positive checks, so these still run for the superuser, whom
    // permission bits don't stop from reading.
    if (cases[i].needs_permissions && ::geteuid() == 0) continue;
    cases[i].change(config_dir(i) / "config.json");
    // Asked straight after the change, with no wait in between, so an answer kept for even a short
    // time would fail here.
    EXPECT_FALSE(is_project_trusted(project));
    EXPECT_FALSE(is_project_trusted(project / "src"));
  }
  // One case takes away the right to search its folder. Giving it back lets the tree be deleted
  // afterwards; the unreadable file needs no such step, since deleting depends on the folder's
  // permissions.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    stdfs::permissions(config_dir(i), stdfs::perms::owner_all, stdfs::perm_options::add);
  }
}

TEST_F(ProjectTrustTest, HomeOrAbove) {
  // Home as the environment spells it, and the folders asked about, in hostile forms: each row
  // is judged with HOME set to `home`. `beside` is a folder next to home, `linked` a link to home.
  const std::string root = root_.string();
  const std::string home = home_.string();
  stdfs::create_directories(root_ / "beside");
  // Home's real folder and a link to it, for the rows where HOME itself names the link. Both sides
  // then have to be resolved before they are compared.
  stdfs::create_directories(root_ / "real-home" / "proj");
  stdfs::create_directory_symlink(home_, root_ / "linked");
  stdfs::create_directory_symlink(root_ / "real-home", root_ / "home-link");
  struct Case {
    const char* label;
    std::string home;
    std::string path;
    // True for home itself as well as for its parents. The comparison goes by whole names: home
    // without its last letter is a prefix of the text but no parent. `home/x/../..` ends at home's
    // parent and is true, while `home/../beside` ends next to home and is false.
    bool above;
  } cases[] = {
      {"home itself", home, home, true},
      {"trailing slash", home, home + "/", true},
      {"doubled slashes", home, root + "//home//", true},
      {"a dot inside", home, root + "/./home/.", true},
      {"parent", home, home_.parent_path().string(), true},
      {"the root", home, "/", true},
      {"below home", home, home + "/x", false},
      {"a name cut short", home, home.substr(0, home.size() - 1), false},
      {"relative", home, "relative", false},
      {"dot-dot back to home", home, home + "/x/..", true},
      {"dot-dot climbing out of a folder below home", home, home + "/x/../..", true},
      {"dot-dot to a folder beside home", home, home + "/../beside", false},
      {"dot-dot above the root stays the root", home, "/../..", true},
      {"home with dot-dot, folder beside", root + "/beside/../home", root + "/beside", false},
      {"home with dot-dot, its real parent", root + "/beside/../home", root, true},
      {"home with dot-dot, itself", root + "/beside/../home", home, true},
      {"home with a dot and doubled slashes", root + "//./home/", home + "/proj", false},
      {"a link to home", home, root + "/linked", true},
      {"below a link to home", home, root + "/linked/proj", false},
      {"home is a link, its target", root + "/home-link", root + "/real-home", true},
      {"home is a link, below its target", root + "/home-link", root + "/real-home/proj", false},
      {"home is a link, beside it", root + "/home-link", root + "/beside", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": HOME=" + c.home + " path=" + c.path);
    // HOME must be set before the call, as the function takes only the path and finds home through
    // the environment.
    env::ScopedOverride o("HOME", c.home);
    EXPECT_EQ(is_home_or_above(c.path), c.above);
  }
}

TEST(ProjectKey, WindowsFormIsAText) {
  EXPECT_EQ(normalize_windows_project_key("C:\\Users\\Dev\\Repo"), "c:/users/dev/repo");
  // A capital sigma has two small forms: `ΣΑΣ` becomes `σας`, with the final form at the end of
  // the word. Lowering letter by letter would miss this and give a different key.
  EXPECT_EQ(normalize_windows_project_key("C:\\ΟΔΟΣ\\ΣΑΣ x"), "c:/οδος/σας x");
  EXPECT_EQ(normalize_windows_project_key("\\\\srv\\İ\\..\\"), "//srv/i\u0307/../");
  EXPECT_EQ(normalize_project_key("/Home/A\\b/"), "/Home/A\\b/");  // unchanged on this platform
}

TEST_F(ProjectTrustTest, AcceptanceIsStoredForTheRepositoryTop) {
  const stdfs::path repo = root_ / "repo";
  stdfs::create_directories(repo / "sub" / "dir");
  const std::string init = "git init -q '" + repo.string() + "' 2>/dev/null";
  if (std::system(init.c_str()) != 0) GTEST_SKIP() << "git is not available";
  // `theme` and `lastCost` are there to be kept: an acceptance has to add its flag to what the
  // file holds.
  write_config(R"({"theme":"dark","projects":{")" + repo.string() + R"(":{"lastCost":3}}})");

  persist_trust_acceptance(repo / "sub" / "dir");
  json::Value projects = projects_of(dir_);
  EXPECT_EQ(projects[repo.string()], json::parse(R"({"hasTrustDialogAccepted":true,"lastCost":3})").value());
  // One entry means that the top of the repository was used and nothing was stored for `sub/dir`.
  // The check on `sub` below then succeeds through its parent.
  EXPECT_EQ(projects.size(), 1u);
  EXPECT_TRUE(is_project_trusted(repo / "sub"));
  EXPECT_EQ(read_config_document(dir_)->rest["theme"], "dark");

  // Outside a repository: the directory itself.
  const stdfs::path plain = root_ / "plain";
  stdfs::create_directories(plain);
  persist_trust_acceptance(plain);
  EXPECT_EQ(projects_of(dir_)[plain.string()]["hasTrustDialogAccepted"], true);

  // Without git the directory itself is stored.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The git lookup searches the process's own PATH (posix_spawnp), so this one is the real one.
  ::setenv("PATH", (root_ / "no-programs-here").c_str(), 1);
  // The call is made inside the repository but can't find git, so the key is `sub` and not the
  // top. PATH is put back straight afterwards.
  persist_trust_acceptance(repo / "sub");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(projects_of(dir_)[(repo / "sub").string()]["hasTrustDialogAccepted"], true);

  // Home or above: nothing read or written, not even a damaged file touched.
  write_config("{broken");
  persist_trust_acceptance(home_);
  persist_trust_acceptance("/");
  EXPECT_EQ(config_text(), "{broken");
  // A damaged file is never overwritten by an acceptance.
  persist_trust_acceptance(plain);
  EXPECT_EQ(config_text(), "{broken");

  // A `projects` value that is not an object is left alone, the rest still written.
  write_config(R"({"projects":[1],"b":1,"a":2})");
  persist_trust_acceptance(plain);
  // No trust is recorded in this case, but the file is still rewritten with its keys sorted, which
  // shows in `a` now standing before `b`.
  EXPECT_EQ(config_text(), "{\n  \"a\": 2,\n  \"b\": 1,\n  \"projects\": [\n    1\n  ]\n}");
}

}  // namespace
}  // namespace tavik::config
