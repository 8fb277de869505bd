#include <cstdlib>

#include "config/config_document.hpp"
#include "config/project_trust.hpp"
#include "config_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using ProjectTrustTest = ConfigFixture;

json::Value projects_of(const stdfs::path& dir) {
  auto doc = read_config_document(dir);
  EXPECT_TRUE(doc.ok());
  return doc->rest.value("projects", json::Value());
}

TEST_F(ProjectTrustTest, NearestEntryDecides) {
  const std::string home = home_.string();
  struct Case {
    const char* label;
    std::string projects;  // the `projects` value; empty: no config.json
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stdfs::remove_all(dir_);
    if (!c.projects.empty()) write_config(R"({"projects":)" + c.projects + "}");
    EXPECT_EQ(is_project_trusted(c.dir), c.trusted);
  }
  write_config("{broken");
  EXPECT_FALSE(is_project_trusted(home_ / "repo"));
}

TEST_F(ProjectTrustTest, HomeOrAbove) {
  EXPECT_TRUE(is_home_or_above(home_));
  EXPECT_TRUE(is_home_or_above(home_.string() + "/"));
  EXPECT_TRUE(is_home_or_above(home_.parent_path()));
  EXPECT_TRUE(is_home_or_above("/"));
  EXPECT_FALSE(is_home_or_above(home_ / "x"));
  const std::string partial = home_.string().substr(0, home_.string().size() - 1);  // ".../hom"
  EXPECT_FALSE(is_home_or_above(partial));
  EXPECT_FALSE(is_home_or_above("relative"));
}

TEST(ProjectKey, WindowsFormIsAText) {
  EXPECT_EQ(normalize_windows_project_key("C:\\Users\\Dev\\Repo"), "c:/users/dev/repo");
  EXPECT_EQ(normalize_windows_project_key("C:\\ΟΔΟΣ\\ΣΑΣ x"), "c:/οδος/σας x");
  EXPECT_EQ(normalize_windows_project_key("\\\\srv\\İ\\..\\"), "//srv/i\u0307/../");
  EXPECT_EQ(normalize_project_key("/Home/A\\b/"), "/Home/A\\b/");  // unchanged on this platform
}

TEST_F(ProjectTrustTest, AcceptanceIsStoredForTheRepositoryTop) {
  const stdfs::path repo = root_ / "repo";
  stdfs::create_directories(repo / "sub" / "dir");
  const std::string init = "git init -q '" + repo.string() + "' 2>/dev/null";
  if (std::system(init.c_str()) != 0) GTEST_SKIP() << "git is not available";
  write_config(R"({"theme":"dark","projects":{")" + repo.string() + R"(":{"lastCost":3}}})");

  persist_trust_acceptance(repo / "sub" / "dir");
  json::Value projects = projects_of(dir_);
  EXPECT_EQ(projects[repo.string()], json::parse(R"({"hasTrustDialogAccepted":true,"lastCost":3})").value());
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
  EXPECT_EQ(config_text(), "{\n  \"a\": 2,\n  \"b\": 1,\n  \"projects\": [\n    1\n  ]\n}");
}

}  // namespace
}  // namespace tavik::config
