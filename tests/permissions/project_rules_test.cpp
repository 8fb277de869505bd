/*
 * Exercises the loading, merging and saving of permission rules against real files in a scratch
 * directory. A test writes settings text, loads it into a PolicyStore directly, through
 * load_policy or through a ProjectPolicies cache, and compares the rules as plain text in store
 * order. Loading and saving meet in the same settings file, so what add_allow_rule_to_settings
 * writes is read back by add_settings_rules. Damaged input is checked from both sides: a load
 * reports a fault and adds no rule, and a save returns an error and leaves the bytes alone.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "permissions/project_rules.hpp"
#include "permissions/rule_value.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/json.hpp"
#include "support/log_capture.hpp"
#include "support/umask_guard.hpp"

namespace tavik::permissions {
namespace {

namespace fsys = std::filesystem;

// Gives each test its own project directory, whose settings file does not exist until
// write_settings or a save creates it.
class ProjectRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name keeps
    // tests within one process apart.
    dir_ = fsys::temp_directory_path() / ("tavik-rules-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached TearDown, and process ids are reused, so leftovers under
    // this name are cleared before the directory is made.
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  // Replaces the whole settings file. The stream is a temporary, so it is flushed and closed at
  // the end of the statement and the text can be read from the next line on.
  void write_settings(std::string_view text) {
    // An output stream creates a file but not its parent directory.
    fsys::create_directories(dir_ / ".tavik");
    std::ofstream(project_rules::settings_path(dir_)) << text;
  }
  std::string settings_text() { return fs::read_file(project_rules::settings_path(dir_)).value(); }

  // Renders rules as "allow X" or "deny X" in snapshot order, so one comparison covers behavior,
  // text and order. Any behavior other than Allow prints as "deny".
  std::vector<std::string> rule_texts(const PolicyStore& store) {
    std::vector<std::string> out;
    for (const auto& r : store.snapshot()) {
      out.push_back((r.behavior == PermissionBehavior::Allow ? "allow " : "deny ") + rule_value::format_rule(r.value));
    }
    return out;
  }

  // Serves as the project root; its settings live in the .tavik folder below it.
  fsys::path dir_;
};

// Entries are split at commas and trimmed, and blank ones yield nothing. Bash(*) in the allow list
// adds no rule, while Bash(ls) beside it does.
TEST_F(ProjectRules, EnvironmentListsAreSplitTrimmedAndChecked) {
  PolicyStore store;
  project_rules::add_env_rules(store, " Read , , Bash(ls),Bash(*)", "Bash(rm:*),  ");
  EXPECT_EQ(rule_texts(store), (std::vector<std::string>{"allow Read", "allow Bash(ls)", "deny Bash(rm:*)"}));
  PolicyStore none;
  // The explicit length of 5 takes in the byte 0xFF, which is not valid UTF-8. The value then
  // supplies no rule, not even Read.
  project_rules::add_env_rules(none, std::string_view("Read\xff", 5), std::nullopt);
  EXPECT_EQ(policy::rule_count(none), 0u);
}

// The file puts deny first, yet the allow rules come first in the store. In the allow list the
// number 3 is skipped without spoiling its neighbours, the ask list adds nothing, and "  Write"
// keeps its leading spaces, hence three spaces after "allow" in the expected text. That makes 3
// allow rules and 1 deny rule, 4 in all.
TEST_F(ProjectRules, SettingsListsAreReadAllowThenDeny) {
  write_settings(
      R"j({"permissions": {"deny": ["Bash(rm:*)"], "allow": ["Read", 3, "Edit", "  Write"], "ask": ["Grep"]}})j");
  PolicyStore store;
  EXPECT_EQ(project_rules::add_settings_rules(store, project_rules::settings_path(dir_)).rules, 4u);
  EXPECT_EQ(rule_texts(store),
            (std::vector<std::string>{"allow Read", "allow Edit", "allow   Write", "deny Bash(rm:*)"}));

  // A settings file that does not exist is an ordinary state here: zero rules and no fault.
  PolicyStore missing;
  const auto nowhere = project_rules::add_settings_rules(missing, dir_ / "nowhere" / "settings.json");
  EXPECT_EQ(nowhere.rules, 0u);
  EXPECT_FALSE(nowhere.fault);
}

// The count of the rules a store starts with is logged once it is loaded, under the engine
// wiring's target and with that count alone.
TEST_F(ProjectRules, TheLoadedRulesAreCountedInTheWiringsLog) {
  // The filter admits warnings in general and info lines from the wiring target alone, so the
  // message is captured only if it is logged under that target.
  tavik::testing::LogCapture capture("warn,tavik::tui::wiring=info");
  ASSERT_TRUE(capture.installed());
  write_settings(R"j({"permissions": {"allow": ["Read"], "deny": ["Bash(rm:*)"]}})j");
  project_rules::RuleSources sources;
  sources.variables = project_rules::RuleVariables{"Grep", std::nullopt};
  // Two rules come from the file and one from the variables, which gives the 3 that the log line
  // must repeat.
  EXPECT_EQ(policy::rule_count(*project_rules::load_policy(dir_, sources)), 3u);
  const std::string log = capture.finish();
  EXPECT_NE(log.find("INFO tavik: loaded stored permission rules rules=3\n"), std::string::npos) << log;
}

// A document that cannot be read whole supplies no rule at all (not even the lists that read
// well) and says what is wrong and where, so that the user can find it.
TEST_F(ProjectRules, ADamagedDocumentSuppliesNoRuleAndSaysWhereItIsDamaged) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    std::string problem;  // empty: read whole
  };
  // Positions count from 1 and depend on the kind of problem. A value of the wrong type is
  // reported where it starts: in the string-for-deny case 40 characters precede the value, so it
  // is column 41. A repeated key is reported at its closing quote: the second "permissions" fills
  // columns 40 to 52, so it is column 52. Changing a text therefore means recounting its column.
  const Case cases[] = {
      {"last brace missing", R"j({"permissions":{"deny":["Bash(rm:*)"]})j",
       "not valid JSON: EOF while parsing an object at line 1 column 38"},
      {"trailing comma", "{\"permissions\":{\"allow\":[\"Read\"],\"deny\":[\"Bash(rm:*)\"],}}",
       "not valid JSON: trailing comma at line 1 column 56"},
      {"a // comment", "{\n  // no rm\n  \"permissions\":{\"deny\":[\"Bash(rm:*)\"]}\n}",
       "not valid JSON: key must be a string at line 2 column 3"},
      {"invalid UTF-8 in a string", "{\"permissions\":{\"deny\":[\"Bash(rm:*)\xff\"]}}",
       "not valid JSON: invalid unicode code point at line 1 column 37"},
      {"deny a string, not a list", R"j({"permissions":{"allow":["Read"],"deny":"Bash(rm:*)"}})j",
       "`permissions.deny` is not a list of rule texts at line 1 column 41"},
      {"allow an object", R"({"permissions":{"allow":{"Read":true}}})",
       "`permissions.allow` is not a list of rule texts at line 1 column 25"},
      {"a deny element that is no text", "{\"permissions\":{\n\"deny\":[\"Bash(rm:*)\", {\"tool\":\"Bash\"}]}}",
       "`permissions.deny` holds a value that is not a rule text at line 2 column 23"},
      {"permissions a list", R"j({"permissions":["Bash(rm:*)"]})j", "`permissions` is not an object at line 1 column 16"},
      {"a list at the top", R"j(["Bash(rm:*)"])j", "does not hold a JSON object at line 1 column 1"},
      {"empty", "", "not valid JSON: EOF while parsing a value at line 1 column 0"},
      // The later of two values would win: the rules a reader sees first would not be in force.
      {"permissions twice", R"j({"permissions":{"deny":["Bash(rm:*)"]},"permissions":{}})j",
       "`permissions` is given twice, again at line 1 column 52"},
      {"deny twice", "{\"permissions\":{\"deny\":[\"Bash(rm:*)\"],\n\"allow\":[],\"deny\":[]}}",
       "`permissions.deny` is given twice, again at line 2 column 17"},
      {"allow twice", R"j({"permissions":{"allow":["Read"],"allow":["Bash"]}})j",
       "`permissions.allow` is given twice, again at line 1 column 40"},
      {"ask twice", R"j({"permissions":{"ask":[],"ask":["Bash(rm:*)"]}})j",
       "`permissions.ask` is given twice, again at line 1 column 30"},
      {"other keys twice are no rules", R"j({"uiMode":"a","uiMode":"b","permissions":{"x":1,"x":2,"deny":[]}})j", ""},
      {"a byte-order mark is the start", bom + R"j({"permissions":{"deny":["Bash(rm:*)"]}})j", ""},
      {"no permissions at all", R"({"uiMode":"inline"})", ""},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    // A new store for each case keeps rules from an earlier document out of the count.
    PolicyStore store;
    const auto read = project_rules::add_settings_rules(store, project_rules::settings_path(dir_));
    if (c.problem.empty()) {
      EXPECT_FALSE(read.fault) << c.name << ": " << read.fault->problem;
      continue;
    }
    // Stops the test here when there is no fault, since the next lines look inside it.
    ASSERT_TRUE(read.fault) << c.name;
    EXPECT_EQ(read.fault->source, fs::path_display(project_rules::settings_path(dir_))) << c.name;
    EXPECT_EQ(read.fault->problem, c.problem) << c.name;
    // Several cases hold a well-formed list beside the damaged one, so zero shows that nothing was
    // added before the damage was found.
    EXPECT_EQ(policy::rule_count(store), 0u) << c.name;
  }
  // The loop only shows that a byte-order mark causes no fault; this shows that the rule behind it
  // is really loaded.
  PolicyStore store;
  write_settings(bom + R"j({"permissions":{"deny":["Bash(rm:*)"]}})j");
  EXPECT_EQ(project_rules::add_settings_rules(store, project_rules::settings_path(dir_)).rules, 1u);
  EXPECT_EQ(rule_texts(store), (std::vector<std::string>{"deny Bash(rm:*)"}));
}

// Only the project's own settings file allows; every other settings document supplies its deny
// rules, in order after it: the user's file, the project's local one (both project files only
// when trusted), then each --settings value. Each that cannot be read is a fault of the store; a
// --settings file that is not there is one too.
TEST_F(ProjectRules, OnlyTheProjectFileAllowsAndEveryOtherSettingsDocumentDenies) {
  const fsys::path user = dir_ / "config" / "settings.json";
  fsys::create_directories(user.parent_path());
  std::ofstream(user) << R"j({"permissions":{"allow":["Bash(user:*)"],"deny":["Bash(user-rm:*)"]}})j";
  write_settings(R"j({"permissions":{"allow":["Bash(project:*)"],"deny":["Bash(project-rm:*)"]}})j");
  std::ofstream(dir_ / ".tavik" / "settings.local.json")
      << R"j({"permissions":{"allow":["Bash(local:*)"],"deny":["Bash(local-rm:*)"]}})j";
  std::ofstream(dir_ / "cli.json") << R"j({"permissions":{"allow":["Bash(file:*)"],"deny":["Bash(file-rm:*)"]}})j";
  project_rules::RuleSources sources;
  sources.user_settings = user;
  // A --settings value may be JSON text, even with a space before the brace, or a file name, which
  // is resolved against cli_base.
  sources.cli_settings = {R"j( {"permissions":{"allow":["Read"],"deny":["Bash(inline:*)"]}} )j", "", "cli.json"};
  sources.cli_base = dir_;
  auto store = project_rules::load_policy(dir_, sources);
  EXPECT_EQ(rule_texts(*store), (std::vector<std::string>{"allow Bash(project:*)", "deny Bash(project-rm:*)",
                                                          "deny Bash(user-rm:*)", "deny Bash(local-rm:*)",
                                                          "deny Bash(inline:*)", "deny Bash(file-rm:*)"}));
  EXPECT_TRUE(store->faults().empty());

  // Without trust both project files drop out, the deny rules in them included, while the user's
  // file and the --settings values still count.
  sources.project_trusted = false;
  EXPECT_EQ(rule_texts(*project_rules::load_policy(dir_, sources)),
            (std::vector<std::string>{"deny Bash(user-rm:*)", "deny Bash(inline:*)", "deny Bash(file-rm:*)"}));

  // An allow list that is not read hides no rule, however it is written; the deny list is read.
  for (const char* text : {R"j({"permissions":{"allow":{"Bash":true},"deny":["Bash(user-rm:*)"]}})j",
                           R"j({"permissions":{"allow":[],"allow":["Bash"],"deny":["Bash(user-rm:*)"]}})j"}) {
    // Both of these allow lists would be faults in the project's own file, where allow is read. In
    // the user's file they must not cost the deny rule beside them.
    std::ofstream(user) << text;
    store = project_rules::load_policy(dir_, sources);
    EXPECT_TRUE(store->faults().empty()) << text << ": " << store->faults().front().problem;
    EXPECT_EQ(rule_texts(*store), (std::vector<std::string>{"deny Bash(user-rm:*)", "deny Bash(inline:*)",
                                                            "deny Bash(file-rm:*)"}))
        << text;
  }
  // Makes the user's file plain again, so that the faults below come from the other documents
  // alone.
  std::ofstream(user) << R"j({"permissions":{"deny":["Bash(user-rm:*)"]}})j";

  std::ofstream(dir_ / ".tavik" / "settings.local.json") << R"j({"permissions":{"deny":["Bash(local:*)"],}})j";
  sources.project_trusted = true;
  // The first value breaks off after 15 characters and the second names a file that was never
  // created.
  sources.cli_settings = {R"({"permissions":)", "missing.json"};
  store = project_rules::load_policy(dir_, sources);
  // A damaged document loses its own rules only: the project's and the user's rules stay in force
  // next to three faults.
  EXPECT_EQ(rule_texts(*store), (std::vector<std::string>{"allow Bash(project:*)", "deny Bash(project-rm:*)",
                                                          "deny Bash(user-rm:*)"}));
  // Faults follow the reading order. Inline text has no path, so it is named by its position
  // counted from 1, while a --settings file is named by its resolved path.
  const std::vector<RuleSourceFault> faults = {
      {fs::path_display(dir_ / ".tavik" / "settings.local.json"), "not valid JSON: trailing comma at line 1 column 42"},
      {"--settings[1]", "not valid JSON: EOF while parsing a value at line 1 column 15"},
      {fs::path_display(dir_ / "missing.json"), "cannot be read: the file does not exist"},
  };
  EXPECT_EQ(store->faults(), faults);
  EXPECT_EQ(project_rules::unread_rules_notice({faults[1]}),
            "Permission rules are not in force: --settings[1] cannot be read whole (not valid JSON: EOF while parsing "
            "a value at line 1 column 15). Until it is fixed every tool call is asked about, and refused in "
            "bypassPermissions and dontAsk, which ask nobody.");
}

// A store with a fault is read again once its file changed, so a mended file counts from the next
// call on; a store read whole is kept as it was, rules added since included.
TEST_F(ProjectRules, AFaultedStoreIsReadAgainWhenItsFileChanges) {
  write_settings(R"j({"permissions":{"deny":["Bash(rm:*)"],}})j");
  project_rules::ProjectPolicies policies;
  async::Runtime rt;
  auto broken = rt.block_on(policies.for_project(dir_));
  ASSERT_EQ(broken->faults().size(), 1u);
  EXPECT_EQ(policy::rule_count(*broken), 0u);
  write_settings(R"j({"permissions":{"deny":["Bash(rm:*)"]}})j");
  auto mended = rt.block_on(policies.for_project(dir_));
  // Mending yields a different store rather than repairing the old one in place, so a caller has
  // to ask for_project again to see the new rules.
  EXPECT_NE(mended, broken);
  EXPECT_TRUE(mended->faults().empty());
  EXPECT_EQ(rule_texts(*mended), (std::vector<std::string>{"deny Bash(rm:*)"}));
  // This rule is added to the store directly, so replacing the store with a fresh read of the file
  // would lose it.
  policy::add_rule_from_text_unflagged(*mended, "Read", RuleSource::ProjectSettings);
  // The file is damaged again on purpose: a store without faults must be returned even though its
  // file has changed for the worse.
  write_settings(R"j({"permissions":{"deny":["Bash(rm:*)"],}})j");
  EXPECT_EQ(rt.block_on(policies.for_project(dir_)), mended) << "a store read whole is not replaced";
}

TEST_F(ProjectRules, SavingKeepsTheRestOfTheFileAndAddsEachRuleOnce) {
  // No .tavik directory yet.
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Bash(git commit:*)"));
  // Compares parsed values, so this check does not depend on layout; the exact text is checked
  // further down.
  EXPECT_EQ(json::parse(settings_text()).value(),
            json::parse(R"j({"permissions": {"allow": ["Bash(git commit:*)"]}})j").value());

  write_settings(
      R"j({"zeta": 1, "permissions": {"deny": ["Bash(rm:*)"], "allow": ["Read", 7]}, "alpha": {"b": 1, "a": 2}})j");
  // Saving the same rule twice succeeds both times but leaves one entry, and Read, already in the
  // file, is not added again.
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
  // Reading the saved file back skips the 7 and finds the new rule after Read.
  PolicyStore reloaded;
  project_rules::add_settings_rules(reloaded, project_rules::settings_path(dir_));
  EXPECT_EQ(rule_texts(reloaded), (std::vector<std::string>{"allow Read", "allow Write(/w/**)", "deny Bash(rm:*)"}));
}

// The rule file decides what runs as its owner: whatever the umask, no other user may write it
// or the folder it is made in, while a file that exists keeps the mode its owner gave it.
TEST_F(ProjectRules, SavedRulesAreWritableByTheOwnerAloneWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the modes seen below are those the saving code
  // chose. Under 022 a file created as 0666 would also end up as 0644 and the check would prove
  // nothing.
  tavik::testing::UmaskGuard open_umask(0);
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Read"));
  // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits.
  auto mode = [](const fsys::path& p) { return fsys::status(p).permissions() & fsys::perms::all; };
  EXPECT_EQ(mode(dir_ / ".tavik"), fsys::perms(0755));
  EXPECT_EQ(mode(project_rules::settings_path(dir_)), fsys::perms(0644));
  // 0640 differs from the 0644 of a new file, so a save that recreated the file without carrying
  // its mode over would show.
  fsys::permissions(project_rules::settings_path(dir_), fsys::perms(0640));
  ASSERT_TRUE(project_rules::add_allow_rule_to_settings(dir_, "Write(/w/**)"));
  EXPECT_EQ(mode(project_rules::settings_path(dir_)), fsys::perms(0640));
}

TEST_F(ProjectRules, SavingLeavesAFileItCannotExtendUntouched) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the last case the second object has an allow list that could take the rule, but writing
  // back only that object would drop the deny rule in the first.
  const Case cases[] = {
      {"{broken", "failed to parse"},
      {"[\"Read\"]", "does not hold a JSON object"},
      {R"({"permissions": "all"})", "`permissions` in"},
      {R"({"permissions": {"allow": "Read"}})", "`permissions.allow` in"},
      {R"j({"permissions": {"deny": ["Bash(rm:*)"]}, "permissions": {"allow": []}})j", "`permissions` is given twice"},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    Status st = project_rules::add_allow_rule_to_settings(dir_, "Read");
    ASSERT_FALSE(st) << c.text;
    EXPECT_NE(st.error().message().find(c.error), std::string::npos) << st.error().message();
    // The message must also name the file, so that the user knows which one to mend.
    EXPECT_NE(st.error().message().find("settings.json"), std::string::npos) << st.error().message();
    // Compares byte for byte: a refused save may not even reformat the file.
    EXPECT_EQ(settings_text(), c.text);
  }
}

// Each save reads the file, adds a rule and writes it back, so two unguarded writers could
// overwrite each other's rule. The first saves also race to create the .tavik folder.
TEST_F(ProjectRules, ConcurrentWritersKeepEveryRule) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads run.
    writers.emplace_back([this, t] {
      for (int i = 0; i < 15; ++i) {
        // Each text is unique, such as "Bash(t0 r0:*)", so skipping duplicates cannot hide a lost
        // rule.
        ASSERT_TRUE(project_rules::add_allow_rule_to_settings(
            dir_, "Bash(t" + std::to_string(t) + " r" + std::to_string(i) + ":*)"));
      }
    });
  }
  for (auto& w : writers) w.join();
  PolicyStore store;
  // 6 threads with 15 rules each make 90; a smaller number means that an update was lost.
  EXPECT_EQ(project_rules::add_settings_rules(store, project_rules::settings_path(dir_)).rules, 90u);
}

TEST_F(ProjectRules, OneStorePerProjectShared) {
  write_settings(R"({"permissions": {"allow": ["Read"]}})");
  project_rules::ProjectPolicies policies;
  async::Runtime rt;
  auto a = rt.block_on(policies.for_project(dir_));
  // A different spelling of the same directory must lead to the same store, or a rule added
  // through one would be missing from the other.
  auto b = rt.block_on(policies.for_project(dir_ / "."));
  // This folder does not exist and has no settings of its own. It gets a separate, empty store and
  // takes no rule from the project above it.
  auto other = rt.block_on(policies.for_project(dir_ / "sub"));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(policy::rule_count(*a), 1u);
  EXPECT_EQ(policy::rule_count(*other), 0u);
}

}  // namespace
}  // namespace tavik::permissions
