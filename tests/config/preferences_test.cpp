// The preference keys and the `updates` section of config.json: defaults when the file or the key
// is missing or of the wrong type, writes that keep every other key and never replace a damaged
// file, and writers racing each other.
#include "config/preferences.hpp"

#include <sys/stat.h>

#include <thread>

#include "config/config_document.hpp"
#include "config/update_preferences.hpp"
#include "config_fixture.hpp"
#include "platform/json/json.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;
using PreferencesTest = ConfigFixture;

// Lets a test compare content, so indentation does not count. Tests that care about layout compare
// config_text() directly.
json::Value doc(const std::string& text) { return json::Value::parse(text); }

TEST_F(PreferencesTest, ReadersGiveTheirDefaultsForMissingBrokenAndMistypedKeys) {
  // Run once for each state of the file, with the trace naming the state. The readers without
  // arguments find the file through TAVIK_CONFIG_DIR.
  auto check_defaults = [&](const char* why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(read_theme(), std::nullopt);
    EXPECT_FALSE(read_onboarding_completed());
    // The only flag here that defaults to true.
    EXPECT_TRUE(read_sub_agents_enabled());
    EXPECT_FALSE(read_coordinator_use_worktree());
    EXPECT_FALSE(read_service_tier());
    EXPECT_EQ(generated_images_dir(root_ / "w"), dir_ / "generated_images");
  };
  check_defaults("no file");
  write_config("{not json");
  check_defaults("invalid JSON");
  // A mistyped camelCase key hides its snake_case twin: useWorktree "yes" keeps use_worktree true
  // from counting, and generatedImagesDir 5 keeps "out" from being used. "fast " with its trailing
  // space is not trimmed, so it does not match.
  write_config(R"({"theme":3,"hasCompletedOnboarding":"true","subAgentsEnabled":null,"serviceTier":"fast ",
                   "features":"x","coordinator":{"useWorktree":"yes","use_worktree":true},"generatedImagesDir":5,
                   "generated_images_dir":"out"})");
  check_defaults("wrong types");
}

TEST_F(PreferencesTest, ReadersTakeWellTypedValues) {
  // The rows also fix precedence. features.fastMode false wins over serviceTier, a value inside
  // coordinator wins over the top-level one, and an empty coordinator falls through to the top
  // level. Theme strings come back as they are, even empty or padded, while "FAST" matches
  // whatever its case.
  struct Case {
    std::string config;
    std::function<bool()> check;
  } cases[] = {
      {R"({"theme":""})", [] { return read_theme() == std::optional<std::string>(""); }},
      {R"({"theme":" dark "})", [] { return read_theme() == std::optional<std::string>(" dark "); }},
      {R"({"hasCompletedOnboarding":true})", [] { return read_onboarding_completed(); }},
      {R"({"subAgentsEnabled":false})", [] { return !read_sub_agents_enabled(); }},
      {R"({"subAgentsEnabled":"false"})", [] { return read_sub_agents_enabled(); }},
      {R"({"serviceTier":"FAST"})", [] { return read_service_tier(); }},
      {R"({"features":{"fastMode":true}})", [] { return read_service_tier(); }},
      {R"({"serviceTier":"priority","features":{"fastMode":false}})", [] { return !read_service_tier(); }},
      {R"({"coordinator":{},"use_worktree":true})", [] { return read_coordinator_use_worktree(); }},
      {R"({"coordinator":{"use_worktree":true}})", [] { return read_coordinator_use_worktree(); }},
      {R"({"coordinator":{"useWorktree":false},"useWorktree":true})", [] { return !read_coordinator_use_worktree(); }},
      {R"({"useWorktree":"x","use_worktree":true})", [] { return !read_coordinator_use_worktree(); }},
  };
  for (const auto& c : cases) {
    // The file is replaced for every row, so a reader that kept a value from an earlier call would
    // fail here.
    write_config(c.config);
    EXPECT_TRUE(c.check()) << c.config;
  }
}

TEST_F(PreferencesTest, GeneratedImagesDirExpandsHomeAndPlaceholders) {
  const stdfs::path cwd = root_ / "work";
  // value is a JSON literal with its own quotes, spliced into the config as it stands. In the raw
  // strings `~\\imgs` is JSON for a single backslash, so both slash and backslash may follow the
  // tilde. A blank value gives the default directory, a relative one is joined to cwd, and
  // placeholders are replaced anywhere in the text, after trimming.
  struct Case {
    std::string value;
    stdfs::path expected;
  } cases[] = {
      {"\"   \"", dir_ / "generated_images"},
      {"\"~/imgs\"", home_ / "imgs"},
      {R"("~\\imgs")", home_ / "imgs"},
      {R"("~\\")", home_},
      {"\"~\"", home_},
      {"\"{cwd}/out\"", cwd.string() + "/out"},
      {"\"out\"", cwd / "out"},
      {"\" {config}/x/{cwd} \"", stdfs::path(dir_.string() + "/x/" + cwd.string())},
      {"\"{home}/x\"", home_ / "x"},
  };
  for (const auto& c : cases) {
    write_config("{\"generatedImagesDir\":" + c.value + "}");
    EXPECT_EQ(generated_images_dir(cwd), c.expected) << c.value;
  }
  // With the camelCase key absent, the snake_case spelling is read.
  write_config(R"({"generated_images_dir":"/abs/imgs"})");
  EXPECT_EQ(generated_images_dir(cwd), "/abs/imgs");
}

TEST_F(PreferencesTest, WritersKeepOtherKeysAndNeverReplaceADamagedFile) {
  write_config(R"({"customProviders":[],"projects":{"/w":{"hasTrustDialogAccepted":true}},"zeta":[1]})");
  persist_theme("solarized");
  persist_onboarding_completion();
  persist_sub_agents_flag(false);
  ASSERT_TRUE(write_service_tier(true).ok());
  json::Value stored = doc(config_text());
  // The empty customProviders list is not written back, while projects and zeta survive. Turning
  // the tier on sets two keys, serviceTier and features.fastMode.
  EXPECT_EQ(stored, doc(R"({"features":{"fastMode":true},"hasCompletedOnboarding":true,
      "projects":{"/w":{"hasTrustDialogAccepted":true}},"serviceTier":"fast","subAgentsEnabled":false,
      "theme":"solarized","zeta":[1]})"));
  EXPECT_EQ(read_theme(), "solarized");
  EXPECT_TRUE(read_service_tier());

  const std::string broken = "{\"theme\": \"a\",";
  write_config(broken);
  // The persist_ calls have no result checked here, so the unchanged text below is the evidence
  // that they left the file alone; the write_ calls must also report failure.
  persist_theme("b");
  persist_onboarding_completion();
  persist_sub_agents_flag(true);
  EXPECT_FALSE(write_service_tier(false).ok());
  EXPECT_FALSE(write_sub_agents_enabled(dir_, true).ok());
  EXPECT_EQ(config_text(), broken);
}

TEST_F(PreferencesTest, FastModeOffDiscardsWhatIsNotAnObjectAndEmptyFeatures) {
  // Switching off removes serviceTier and fastMode, then features itself if nothing is left:
  // {"fastMode":true,"x":1} keeps {"x":1}, while {"fastMode":true} alone disappears. Switching on
  // replaces a features value that is not an object with a new one.
  struct Case {
    std::string before;
    bool fast;
    std::string after;
  } cases[] = {
      {R"({"serviceTier":"fast","features":{"fastMode":true,"x":1}})", false, R"({"features":{"x":1}})"},
      {R"({"serviceTier":"fast","features":{"fastMode":true}})", false, "{}"},
      {R"({"features":"x"})", false, "{}"},
      {R"({"features":[1,2],"serviceTier":"fast"})", false, "{}"},
      {R"({"features":"x"})", true, R"({"features":{"fastMode":true},"serviceTier":"fast"})"},
      {"{}", true, R"({"features":{"fastMode":true},"serviceTier":"fast"})"},
  };
  for (const auto& c : cases) {
    write_config(c.before);
    ASSERT_TRUE(write_service_tier(c.fast).ok()) << c.before;
    EXPECT_EQ(doc(config_text()), doc(c.after)) << c.before;
  }
}

TEST_F(PreferencesTest, UpdateSectionOfTheWrongShapeIsIgnoredWhole) {
  // One bad member voids the whole section: autoInstall true next to a null `disabled` or a
  // dismissedAtMs of 1.5 or -1 still reads as all defaults. Null is accepted for dismissedVersion,
  // unknown members are ignored, strings are trimmed and a blank one counts as absent.
  // dismissedAtMs 0 is a real value, and the largest 64-bit unsigned number must come through
  // exactly.
  struct Case {
    std::string section;
    UpdatePreferences expected;
  } cases[] = {
      {"", {}},
      {R"({"disabled":null,"autoInstall":true})", {}},
      {R"({"dismissedAtMs":1.5,"autoInstall":true})", {}},
      {R"({"dismissedAtMs":-1,"autoInstall":true})", {}},
      {R"("yes")", {}},
      {R"(null)", {}},
      {R"([true,true])", {}},
      {R"({"autoInstall":true,"dismissedAtMs":0,"channel":"  ","skippedVersion":" 1.2 ","x":1,"dismissedVersion":null})",
       {.auto_install = true, .skipped_version = "1.2", .dismissed_at_ms = 0}},
      {R"({"disabled":true,"channel":"stable","dismissedVersion":"2.0","dismissedAtMs":18446744073709551615})",
       {.disabled = true, .channel = "stable", .dismissed_version = "2.0", .dismissed_at_ms = 18446744073709551615ULL}},
  };
  for (const auto& c : cases) {
    // An empty section string stands for a config with no `updates` key at all.
    write_config(c.section.empty() ? "{}" : "{\"updates\":" + c.section + "}");
    auto read = read_update_preferences(dir_);
    ASSERT_TRUE(read.ok()) << c.section << ": " << read.error().message();
    EXPECT_EQ(*read, c.expected) << c.section;
  }
  write_config("{\"updates\":");
  EXPECT_FALSE(read_update_preferences(dir_).ok()) << "an unparsable file is an error";
}

TEST_F(PreferencesTest, UpdateWritesKeepUnknownMembersAndReplaceABrokenSection) {
  // There is no config file yet, so this also creates it. The version is trimmed, both flags are
  // written even when false, and unset optional members are left out.
  ASSERT_TRUE(dismiss_update_version(" 1.2.3 ", 42).ok());
  EXPECT_EQ(config_text(),
            "{\n  \"updates\": {\n    \"autoInstall\": false,\n    \"disabled\": false,\n    \"dismissedAtMs\": 42,\n"
            "    \"dismissedVersion\": \"1.2.3\"\n  }\n}");

  write_config(R"({"updates":{"x":1,"channel":"beta","autoInstall":"yes"}})");
  UpdatePreferences p;
  p.auto_install = true;
  ASSERT_TRUE(write_update_preferences(dir_, p).ok());
  // The known members are replaced as a set: channel was "beta" but is unset in p, so it goes,
  // while the unknown x stays.
  EXPECT_EQ(doc(config_text())["updates"], doc(R"({"autoInstall":true,"disabled":false,"x":1})"));

  write_config(R"({"updates":"yes"})");
  p.channel = " latest ";
  ASSERT_TRUE(write_update_preferences(dir_, p).ok());
  EXPECT_EQ(doc(config_text())["updates"], doc(R"({"autoInstall":true,"channel":"latest","disabled":false})"));
  // A blank version still records the time but stores no dismissedVersion. Auto-install and
  // channel stay, so the call changes the stored section and does not start from defaults.
  ASSERT_TRUE(dismiss_update_version("  ", 7).ok());
  EXPECT_EQ(doc(config_text())["updates"],
            doc(R"({"autoInstall":true,"channel":"latest","disabled":false,"dismissedAtMs":7})"));
}

// Writers of different keys in several threads: every write succeeds, no reader ever sees a
// partial file, and nothing but config.json is left in the directory. (There is no lock: of two
// overlapping read-change-writes the later wins, so keys may be lost to each other, never torn.)
TEST_F(PreferencesTest, ConcurrentWritersNeverTearTheFile) {
  write_config(R"({"customProviders":[{"name":"p","baseUrl":"u","apiKey":"k"}]})");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        // Even threads write one preference and odd threads the other, so there are races both on
        // the same key and between different keys.
        Status st = w % 2 == 0 ? write_service_tier(dir_, i % 2 == 0) : write_sub_agents_enabled(dir_, i % 2 == 0);
        if (!st) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      const std::string text = read_file(dir_ / "config.json");
      // A missing file reads as empty text, which does not parse, so a moment without config.json
      // would count as torn too.
      if (!json::parse(text).ok()) ++torn;
    }
  });
  for (auto& t : writers) t.join();
  // The order matters: the reader runs until every writer has been joined, and is joined itself
  // before its count is read.
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // Neither writer changes this entry, so it must survive even where one writer's update is lost
  // to another.
  EXPECT_EQ(doc(config_text())["customProviders"][0]["apiKey"], "k");
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever the umask, what the configuration writes is the owner's alone.
TEST_F(PreferencesTest, FilesAreOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 the system removes no permission bits, so the modes checked below come from
  // the code itself. The umask belongs to the whole process and is put back before the checks.
  const mode_t old = ::umask(0);
  persist_theme("dark");
  ASSERT_TRUE(persist_ui_mode(true).ok());
  ASSERT_TRUE(write_update_preferences(dir_, {}).ok());
  ::umask(old);
  for (const char* name : {"config.json", "settings.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // dir_ did not exist before the first write, so this is the mode it was created with.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(PathsToStrings, ReplacesInvalidUtf8) {
  // The lone byte 0xFF is not valid UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD;
  // the valid path passes through unchanged.
  EXPECT_EQ(paths_to_strings({"/a/b", std::string("/x\xff")}), (std::vector<std::string>{"/a/b", "/x\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace tavik::config
