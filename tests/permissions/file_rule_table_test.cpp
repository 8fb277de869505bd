#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../support/temp_dir.hpp"
#include "platform/base/environment.hpp"
#include "permissions/policy_store.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;

// File rules judge the path a call really reaches: through a directory link, a file link or
// /proc/self/root, with "..", and relative deny rules against the project directory.
TEST(FileRuleTable, DenyRulesHoldOnTheRealPathAndAllowRulesStayInside) {
  testing::TempDir root("tavik-file-rules");
  const std::filesystem::path project = root.path() / "project";
  const std::filesystem::path secret = root.path() / "secret";
  std::filesystem::create_directories(project / "src");
  root.write("secret/key", "k");
  root.write("project/.env", "TOKEN=x");
  std::filesystem::create_directory_symlink(secret, project / "dirlink");
  std::filesystem::create_symlink(secret / "key", project / "filelink");
  // Links whose target does not exist yet, and a link that loops: where a write lands decides.
  std::filesystem::create_symlink(secret / "new", project / "dangling");
  std::filesystem::create_directory_symlink(secret / "newdir", project / "gone");
  std::filesystem::create_symlink(project / "src" / "later.cpp", project / "inner-new");
  std::filesystem::create_symlink("loop", project / "loop");
  const std::string p = project.string();
  const std::string s = secret.string();

  auto store = std::make_shared<PolicyStore>();
  policy::add_rule_from_text(*store, "Read(" + s + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store, "Read(.env)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Write(" + p + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Edit(src/**)", RuleSource::ProjectSettings);
  struct Row {
    const char* tool;
    std::string path;
    const char* expected;
  };
  const Row rows[] = {
      {"Read", s + "/key", "deny"},
      {"Read", p + "/dirlink/key", "deny"},
      {"Read", p + "/filelink", "deny"},
      {"Read", p + "/src/../dirlink/key", "deny"},
      {"Read", "/proc/self/root" + s + "/key", "deny"},
      {"Read", p + "/.env", "deny"},
      {"Read", ".env", "deny"},
      {"Read", p + "/src/main.cpp", "ask"},
      {"Write", p + "/src/new.cpp", "allow"},
      {"Write", p + "/dirlink/new.txt", "ask"},
      {"Write", p + "/filelink", "ask"},
      {"Write", p + "/../secret/x", "ask"},
      {"Write", p + "/dangling", "ask"},
      {"Write", p + "/gone/x", "ask"},
      {"Write", p + "/loop", "ask"},
      {"Write", p + "/inner-new", "allow"},
      {"Read", p + "/dangling", "deny"},
      {"Read", p + "/gone/x", "deny"},
      {"Edit", p + "/src/main.cpp", "ask"},  // a relative allow rule reaches no further than its text
      {"Edit", "src/main.cpp", "allow"},
      {"Edit", p + "/main.cpp", "ask"},
  };
  for (const Row& row : rows) {
    const auto kind = policy::match_tool_call(*store, row.tool, json::Value{{"file_path", row.path}}, p).kind;
    const char* got = kind == Kind::Denied ? "deny" : kind == Kind::Allowed ? "allow" : "ask";
    EXPECT_STREQ(got, row.expected) << row.tool << " " << row.path;
  }
  // The process's own working directory seen through /proc/self/cwd.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(project);
  EXPECT_EQ(policy::match_tool_call(*store, "Read", json::Value{{"file_path", "/proc/self/cwd/dirlink/key"}}, p).kind,
            Kind::Denied);
  std::filesystem::current_path(previous);
}

// Another name of a denied file: a hard link to the exact path of a deny rule is denied; one that
// a pattern rule may cover is unjudged; an ordinary file is judged as before.
TEST(FileRuleTable, HardLinksToDeniedFilesAreNeverTakenForOtherFiles) {
  testing::TempDir root("tavik-hard-links");
  const std::filesystem::path project = root.path() / "project";
  std::filesystem::create_directories(project);
  root.write("secret/key", "k");
  root.write("secret/other", "o");
  root.write("project/plain.txt", "p");
  std::filesystem::create_hard_link(root.path() / "secret/key", project / "key-link");
  std::filesystem::create_hard_link(root.path() / "secret/other", project / "other-link");
  const std::string p = project.string();
  const std::string s = (root.path() / "secret").string();

  auto store = std::make_shared<PolicyStore>();
  policy::add_rule_from_text_unflagged(*store, "Read(" + p + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store, "Read(" + s + "/key)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store, "Edit(" + s + "/**)", RuleSource::ProjectSettings);
  struct Row {
    const char* tool;
    std::string path;
    const char* expected;
  };
  const Row rows[] = {
      {"Read", p + "/key-link", "deny"},           // the same file as the exact rule's path
      {"Read", "key-link", "deny"},                // relative to the project
      {"Read", p + "/other-link", "unjudged"},     // may be what a pattern rule covers
      {"Read", p + "/plain.txt", "allow"},         // one link: the allow rule holds
      {"Read", p + "/missing.txt", "allow"},       // nothing to link to
      {"Write", p + "/other-link", "unjudged"},    // an Edit rule governs Write
      {"Edit", p + "/plain.txt", "ask"},
  };
  for (const Row& row : rows) {
    const PolicyMatch match = policy::match_tool_call(*store, row.tool, json::Value{{"file_path", row.path}}, p);
    const std::string got = match.kind == Kind::Denied ? "deny"
                            : match.unjudged           ? "unjudged"
                            : match.kind == Kind::Allowed ? "allow"
                                                          : "ask";
    EXPECT_EQ(got, row.expected) << row.tool << " " << row.path;
    if (match.unjudged) {
      EXPECT_NE(match.unjudged->reason.find("has 2 hard links"), std::string::npos) << match.unjudged->reason;
    }
  }
  // Without a deny rule for the tool a hard-linked file is an ordinary file.
  auto allow_only = std::make_shared<PolicyStore>();
  policy::add_rule_from_text_unflagged(*allow_only, "Read(" + p + "/**)", RuleSource::ProjectSettings);
  const PolicyMatch plain = policy::match_tool_call(*allow_only, "Read", json::Value{{"file_path", p + "/key-link"}}, p);
  EXPECT_EQ(plain.kind, Kind::Allowed);
  EXPECT_FALSE(plain.unjudged);
}

// In a deny rule `~` means the home folder; every other file rule is stored as written.
TEST(FileRuleTable, HomeFolderDenyRulesMatchAndOtherFileRulesStayText) {
  testing::TempDir home("tavik-rule-home");
  const char* previous = std::getenv("HOME");
  const std::string saved = previous ? previous : "";
  tavik::env::set_override("HOME", home.path().string() + "/");
  const std::string h = home.path().string();

  auto store = std::make_shared<PolicyStore>();
  for (const char* text : {"Read(~/.ssh/**)", "Edit(~)", "Read(~root/.ssh/**)", "Read($HOME/.aws/**)", "Bash(~/bin/x:*)"}) {
    const std::size_t before = store->size();
    policy::add_rule_from_text(*store, text, RuleSource::ProjectSettings);
    EXPECT_EQ(store->size() - before, 1u) << text;
  }
  auto allows = std::make_shared<PolicyStore>();
  for (const char* text : {"Read(~/notes/**)", "Read(~root/x)", "Read($HOME/y)"}) {
    policy::add_rule_from_text_unflagged(*allows, text, RuleSource::ProjectSettings);
  }
  std::vector<std::string> shown;
  for (const PolicyRule& rule : store->snapshot()) shown.push_back(policy::rule_display(rule.value));
  for (const PolicyRule& rule : allows->snapshot()) shown.push_back(policy::rule_display(rule.value));
  EXPECT_EQ(shown, (std::vector<std::string>{"Read(" + h + "/.ssh/**)", "Edit(" + h + ")", "Read(~root/.ssh/**)",
                                             "Read($HOME/.aws/**)", "Bash(~/bin/x:*)", "Read(~/notes/**)",
                                             "Read(~root/x)", "Read($HOME/y)"}));
  struct Row {
    const char* tool;
    std::string path;
    const char* expected;
  };
  const Row rows[] = {
      {"Read", h + "/.ssh/id_ed25519", "deny"},
      {"Read", h + "/.ssh", "deny"},
      {"Read", h + "//.ssh/../.ssh/config", "deny"},
      {"Write", h, "deny"},
      {"Read", h + "/.sshx/a", "ask"},
      {"Read", "/root/.ssh/id_rsa", "ask"},
      {"Read", "~/.ssh/id_ed25519", "ask"},  // tools take absolute paths; the text is no home folder
      {"Read", "~root/.ssh/id_rsa", "deny"},  // kept as text: it refuses that spelling only
      {"Read", "$HOME/.aws/credentials", "deny"},
      // An allow rule reaches no further than its text: `~` is not the home folder there.
      {"Read", h + "/notes/a.md", "ask"},
      {"Read", "~/notes/a.md", "allow"},
      {"Read", "/root/x", "ask"},
      {"Read", "~root/x", "allow"},
      {"Read", "$HOME/y", "allow"},
  };
  for (const Row& row : rows) {
    const json::Value input{{"file_path", row.path}};
    const auto denied = policy::match_tool_call(*store, row.tool, input, {}).kind;
    const auto allowed = policy::match_tool_call(*allows, row.tool, input, {}).kind;
    const std::string got = denied == Kind::Denied ? "deny" : allowed == Kind::Allowed ? "allow" : "ask";
    EXPECT_EQ(got, row.expected) << row.tool << " " << row.path;
  }

  // No home folder known: a `~` deny rule is kept as written.
  tavik::env::set_override("HOME", std::nullopt);
  auto homeless = std::make_shared<PolicyStore>();
  policy::add_rule_from_text(*homeless, "Read(~/.ssh/**)", RuleSource::ProjectSettings);
  ASSERT_EQ(homeless->size(), 1u);
  EXPECT_EQ(policy::rule_display(homeless->snapshot().front().value), "Read(~/.ssh/**)");
  if (previous) tavik::env::set_override("HOME", saved);
}

}  // namespace
}  // namespace tavik::permissions

