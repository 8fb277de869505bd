#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "permissions/project_rules.hpp"
#include "permissions/rule_value.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions {
namespace {

namespace fsys = std::filesystem;

class ProjectRules : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fsys::temp_directory_path() / ("tavik-rules-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  void write_settings(std::string_view text) {
    fsys::create_directories(dir_ / ".tavik");
    std::ofstream(project_rules::settings_path(dir_)) << text;
  }
  std::string settings_text() { return fs::read_file(project_rules::settings_path(dir_)).value(); }

  std::vector<std::string> rule_texts(const PolicyStore& store) {
    std::vector<std::string> out;
    for (const auto& r : store.snapshot()) {
      out.push_back((r.behavior == PermissionBehavior::Allow ? "allow " : "deny ") + rule_value::format_rule(r.value));
    }
    return out;
  }

  fsys::path dir_;
};

TEST_F(ProjectRules, EnvironmentListsAreSplitTrimmedAndChecked) {
  PolicyStore store;
  project_rules::add_env_rules(store, " Read , , Bash(ls),Bash(*)", "Bash(rm:*),  ");
  EXPECT_EQ(rule_texts(store), (std::vector<std::string>{"allow Read", "allow Bash(ls)", "deny Bash(rm:*)"}));
  PolicyStore none;
  project_rules::add_env_rules(none, std::string_view("Read\xff", 5), std::nullopt);
  EXPECT_EQ(policy::rule_count(none), 0u);
}

TEST_F(ProjectRules, SettingsListsAreReadAllowThenDeny) {
  write_settings(
      R"j({"permissions": {"deny": ["Bash(rm:*)"], "allow": ["Read", 3, "Edit", "  Write"], "ask": ["Grep"]}})j");
  PolicyStore store;
  EXPECT_EQ(project_rules::add_settings_rules(store, project_rules::settings_path(dir_)), 4u);
  EXPECT_EQ(rule_texts(store),
            (std::vector<std::string>{"allow Read", "allow Edit", "allow   Write", "deny Bash(rm:*)"}));

  for (const char* text : {"{not json", "[1]", R"({"permissions": "all"})", R"({"permissions": {"allow": "Read"}})"}) {
    write_settings(text);
    PolicyStore nothing;
    project_rules::add_settings_rules(nothing, project_rules::settings_path(dir_));
    EXPECT_EQ(policy::rule_count(nothing), 0u) << text;
  }
  PolicyStore missing;
  EXPECT_EQ(project_rules::add_settings_rules(missing, dir_ / "nowhere" / "settings.json"), 0u);
}

TEST_F(ProjectRules, SavingKeepsTheRestOfTheFileAndAddsEachRuleOnce) {
  // No .tavik directory yet.
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Bash(git commit:*)"));
  EXPECT_EQ(json::parse(settings_text()).value(),
            json::parse(R"j({"permissions": {"allow": ["Bash(git commit:*)"]}})j").value());

  write_settings(
      R"j({"zeta": 1, "permissions": {"deny": ["Bash(rm:*)"], "allow": ["Read", 7]}, "alpha": {"b": 1, "a": 2}})j");
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Write(/w/**)"));
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Write(/w/**)"));
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Read"));
  // Keys keep the file's order; nothing the user wrote is dropped.
  EXPECT_EQ(settings_text(), R"j({
  "zeta": 1,
  "permissions": {
    "deny": [
      "Bash(rm:*)"
    ],
    "allow": [
      "Read",
      7,
      "Write(/w/**)"
    ]
  },
  "alpha": {
    "b": 1,
    "a": 2
  }
}
)j");
  PolicyStore reloaded;
  project_rules::add_settings_rules(reloaded, project_rules::settings_path(dir_));
  EXPECT_EQ(rule_texts(reloaded), (std::vector<std::string>{"allow Read", "allow Write(/w/**)", "deny Bash(rm:*)"}));
}

TEST_F(ProjectRules, SavingLeavesAFileItCannotExtendUntouched) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{broken", "failed to parse"},
      {"[\"Read\"]", "does not hold a JSON object"},
      {R"({"permissions": "all"})", "`permissions` in"},
      {R"({"permissions": {"allow": "Read"}})", "`permissions.allow` in"},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    Status st = project_rules::add_allow_rule_to_settings(dir_, "Read");
    ASSERT_FALSE(st) << c.text;
    EXPECT_NE(st.error().message().find(c.error), std::string::npos) << st.error().message();
    EXPECT_NE(st.error().message().find("settings.json"), std::string::npos) << st.error().message();
    EXPECT_EQ(settings_text(), c.text);
  }
}

TEST_F(ProjectRules, ConcurrentWritersKeepEveryRule) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(project_rules::add_allow_rule_to_settings(
            dir_, "Bash(t" + std::to_string(t) + " r" + std::to_string(i) + ":*)"));
      }
    });
  }
  for (auto& w : writers) w.join();
  PolicyStore store;
  EXPECT_EQ(project_rules::add_settings_rules(store, project_rules::settings_path(dir_)), 90u);
}

TEST_F(ProjectRules, OneStorePerProjectShared) {
  write_settings(R"({"permissions": {"allow": ["Read"]}})");
  project_rules::ProjectPolicies policies;
  async::Runtime rt;
  auto a = rt.block_on(policies.for_project(dir_));
  auto b = rt.block_on(policies.for_project(dir_ / "."));
  auto other = rt.block_on(policies.for_project(dir_ / "sub"));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(policy::rule_count(*a), 1u);
  EXPECT_EQ(policy::rule_count(*other), 0u);
}

}  // namespace
}  // namespace tavik::permissions
