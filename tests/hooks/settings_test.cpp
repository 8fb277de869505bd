#include "hooks/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "temp_dir.hpp"

namespace tavik::hooks {
namespace {

using testing::TempDir;

LoadedHookSettings parse_text(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return parse_hooks_settings(*value, HookSource::ProjectSettings, "/p/.tavik/settings.json");
}

TEST(HookSettings, FaultyEntriesAreSkippedWithOneWarningEach) {
  struct Case {
    const char* entry;  // one hook entry under PreToolUse / matcher Bash
    const char* reason;
  };
  const Case cases[] = {
      {R"("x")", "hook entry must be an object"},
      {R"({})", "hook entry missing `type` discriminator"},
      {R"({"type":"Command","command":"x"})", "unsupported hook type `Command`"},
      {R"({"type":"command"})", "`command` is required and must be a string"},
      {R"({"type":"command","command":1})", "`command` is required and must be a string"},
      {R"({"type":"command","command":"x","shell":"zsh"})", "unsupported shell `zsh`"},
      {R"({"type":"command","command":"x","shell":"Bash"})", "unsupported shell `Bash`"},
      {R"({"type":"command","command":"x","shell":1})", "`shell` must be a string"},
      {R"({"type":"command","command":"x","timeout":1.5})", "`timeout` must be a non-negative integer"},
      {R"({"type":"command","command":"x","timeout":-1})", "`timeout` must be a non-negative integer"},
      {R"({"type":"command","command":"x","timeout":"30"})", "`timeout` must be a number"},
      // Only the first fault of an entry is reported.
      {R"({"type":"command","command":"x","shell":"zsh","timeout":1.5})", "unsupported shell `zsh`"},
      {R"({"type":"prompt"})", "`prompt` is required and must be a string"},
      {R"({"type":"http","url":"http://h","headers":{"A":1}})", "`headers.A` must be a string"},
      {R"({"type":"http","url":"http://h","headers":[]})", "`headers` must be an object"},
      {R"({"type":"http","url":"http://h","allowedEnvVars":["A",2]})", "`allowedEnvVars[1]` must be a string"},
      {R"({"type":"http","url":"http://h","allowedEnvVars":"A"})", "`allowedEnvVars` must be an array of strings"},
  };
  for (const auto& c : cases) {
    std::string doc =
        std::string(R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"first"},)") +
        c.entry + R"(,{"type":"command","command":"third"}]}]}})";
    auto loaded = parse_text(doc);
    ASSERT_EQ(loaded.warnings.size(), 1u) << c.entry;
    EXPECT_EQ(loaded.warnings[0].reason, c.reason) << c.entry;
    EXPECT_EQ(loaded.warnings[0].event_name, "PreToolUse");
    EXPECT_EQ(loaded.warnings[0].matcher, "Bash");
    ASSERT_EQ(loaded.hooks.size(), 2u) << c.entry;
    EXPECT_EQ(loaded.hooks[0].handler.command, "first");
    EXPECT_EQ(loaded.hooks[1].handler.command, "third");
  }
}

TEST(HookSettings, EventsAndMatcherEntries) {
  auto loaded = parse_text(R"({"hooks":{
      "Stop":[{"hooks":[{"type":"command","command":"s"}]}],
      "preToolUse":[],
      "PostToolUse":{"hooks":[]},
      "PreToolUse":["x",{},{"matcher":3,"hooks":[{"type":"command","command":"p","timeout":30.0,"once":"true",
                      "shell":null,"statusMessage":"checking"}]}]}})");
  ASSERT_EQ(loaded.hooks.size(), 2u);
  // Members are read in byte order, not file order.
  EXPECT_EQ(loaded.hooks[0].event, HookEvent::PreToolUse);
  EXPECT_EQ(loaded.hooks[0].matcher, std::nullopt);  // a number is no matcher
  EXPECT_EQ(loaded.hooks[0].handler.timeout_secs, 30u);
  EXPECT_EQ(loaded.hooks[0].handler.once, std::nullopt);
  EXPECT_EQ(loaded.hooks[0].handler.shell, std::nullopt);
  EXPECT_EQ(loaded.hooks[0].handler.label(), "checking");
  EXPECT_EQ(loaded.hooks[1].event, HookEvent::Stop);
  std::vector<std::string> reasons;
  for (const auto& w : loaded.warnings) reasons.push_back(w.reason);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"expected array of matcher entries", "matcher entry missing `hooks` array",
                                      "matcher entry missing `hooks` array", "unknown hook event `preToolUse`"}));
  for (const char* text : {R"({"hooks":[]})", R"({"hooks":"x"})", R"({"hooks":{}})", R"([1])"}) {
    auto none = parse_text(text);
    EXPECT_TRUE(none.hooks.empty() && none.warnings.empty()) << text;
  }
}

TEST(HookSettings, IdentityAndLabel) {
  auto a = HookHandlerConfig::command_handler("run");
  auto b = a;
  b.shell = HookShell::Bash;
  b.if_predicate = "";
  b.timeout_secs = 5;
  EXPECT_TRUE(HookHandlerConfig::same_identity(a, b));
  b.shell = HookShell::PowerShell;
  EXPECT_FALSE(HookHandlerConfig::same_identity(a, b));
  b = a;
  b.if_predicate = "Bash(git *)";
  EXPECT_FALSE(HookHandlerConfig::same_identity(a, b));
  a.status_message = "";
  EXPECT_EQ(a.label(), "run");
}

TEST(HookSettings, LoadingReadsUserProjectLocalAndHonoursTrust) {
  TempDir config, project;
  const char* hook = R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"%s"}]}]}})";
  auto doc = [&](const char* command) {
    std::string text = hook;
    text.replace(text.find("%s"), 2, command);
    return text;
  };
  config.write("settings.json", doc("user"));
  project.write(".tavik/settings.json", doc("project"));
  project.write(".tavik/settings.local.json", doc("local"));

  auto trusted = load_hook_settings(project.path(), {}, HookSettingsOptions{config.path(), true});
  ASSERT_TRUE(trusted.ok()) << trusted.error().message();
  ASSERT_EQ(trusted->settings_hooks.size(), 3u);
  EXPECT_EQ(trusted->settings_hooks[0].handler.command, "user");
  EXPECT_EQ(trusted->settings_hooks[0].source, HookSource::UserSettings);
  EXPECT_EQ(trusted->settings_hooks[1].source, HookSource::ProjectSettings);
  EXPECT_EQ(trusted->settings_hooks[2].source, HookSource::LocalSettings);

  // An untrusted project's files are not read, not even a broken one.
  project.write(".tavik/settings.local.json", "{\"hooks\":{},}");
  auto untrusted = load_hook_settings(project.path(), {}, HookSettingsOptions{config.path(), false});
  ASSERT_TRUE(untrusted.ok());
  ASSERT_EQ(untrusted->settings_hooks.size(), 1u);
  EXPECT_EQ(untrusted->settings_hooks[0].handler.command, "user");

  // Trusted, the file with the trailing comma gives no hooks and is named as a fault; the others load.
  auto broken = load_hook_settings(project.path(), {}, HookSettingsOptions{config.path(), true});
  ASSERT_TRUE(broken.ok());
  ASSERT_EQ(broken->settings_hooks.size(), 2u);
  EXPECT_EQ(broken->settings_hooks[1].source, HookSource::ProjectSettings);
  ASSERT_EQ(broken->faults.size(), 1u);
  EXPECT_EQ(broken->faults[0].path, project.path() / ".tavik" / "settings.local.json");
  EXPECT_EQ(broken->faults[0].error.rfind("settings file is not valid JSON: ", 0), 0u) << broken->faults[0].error;
}

// One broken file costs only its own hooks: the others still load, in source order, and the
// user is told which file and what to do. The process-wide record keeps the fault until the file
// loads again.
TEST(HookSettings, ABrokenFileLeavesTheOthersHooksAndIsRecordedUntilMended) {
  struct Case {
    const char* broken;  // "user", "project" or "local"
    const char* bytes;
    std::vector<std::string> commands;  // what still loads, in order
    const char* why;                    // the notice's reason
  };
  const Case cases[] = {
      {"user", "{bad json", {"project", "local"}, "it is not valid JSON (key must be a string at line 1 column 2)"},
      {"project", "{bad json", {"user", "local"}, "it is not valid JSON (key must be a string at line 1 column 2)"},
      {"local", "{\"hooks\":{},}", {"user", "project"}, "it is not valid JSON ("},
      {"project", "{\"a\":\"\xff\"}", {"user", "local"}, "it cannot be read ("},
  };
  for (const auto& c : cases) {
    TempDir config, project;
    auto doc = [](const std::string& command) {
      return R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":")" + command + R"("}]}]}})";
    };
    const std::map<std::string, std::pair<const TempDir*, std::string>> files = {
        {"user", {&config, "settings.json"}},
        {"project", {&project, ".tavik/settings.json"}},
        {"local", {&project, ".tavik/settings.local.json"}}};
    for (const auto& [name, file] : files) file.first->write(file.second, doc(name));
    const auto& [broken_dir, broken_name] = files.at(c.broken);
    const std::filesystem::path broken = broken_dir->path() / broken_name;
    broken_dir->write(broken_name, c.bytes);
    const std::uint64_t before = hook_settings_faults_generation();

    auto loaded = load_hook_settings(project.path(), {}, HookSettingsOptions{config.path(), true});
    ASSERT_TRUE(loaded.ok()) << c.broken;
    std::vector<std::string> commands;
    for (const auto& hook : loaded->settings_hooks) commands.push_back(hook.handler.command);
    EXPECT_EQ(commands, c.commands) << c.broken;
    ASSERT_EQ(loaded->faults.size(), 1u) << c.broken;
    const std::string notice = loaded->faults[0].notice();
    const std::string head = "The hooks in " + broken.string() + " are off: " + c.why;
    EXPECT_EQ(notice.rfind(head, 0), 0u) << notice;
    EXPECT_TRUE(notice.ends_with("); fix the file or move it aside.")) << notice;

    auto recorded = current_hook_settings_faults();
    EXPECT_GT(recorded.generation, before);
    EXPECT_EQ(std::count(recorded.faults.begin(), recorded.faults.end(), loaded->faults[0]), 1) << c.broken;
    // Loaded again unchanged: the record does not move, so nobody is told twice.
    ASSERT_TRUE(load_hook_settings(project.path(), {}, HookSettingsOptions{config.path(), true}).ok());
    EXPECT_EQ(hook_settings_faults_generation(), recorded.generation);
    // Mended: every hook loads and the fault leaves the record.
    broken_dir->write(broken_name, doc(c.broken));
    auto mended = load_hook_settings(project.path(), {}, HookSettingsOptions{config.path(), true});
    ASSERT_TRUE(mended.ok());
    EXPECT_EQ(mended->settings_hooks.size(), 3u);
    EXPECT_TRUE(mended->faults.empty());
    recorded = current_hook_settings_faults();
    EXPECT_EQ(std::count_if(recorded.faults.begin(), recorded.faults.end(),
                            [&](const HookSettingsFault& f) { return f.path == broken; }),
              0)
        << c.broken;
  }
}

TEST(HookSettings, AFaultIsToldOnceWhileItLastsAndAgainWhenItComesBack) {
  const HookSettingsFault a{"/p/.tavik/settings.json", "settings file is not valid JSON: x"};
  const HookSettingsFault b{"/u/.tavik/settings.json", "settings file I/O error: y"};
  std::vector<HookSettingsFault> told;
  using List = std::vector<HookSettingsFault>;
  EXPECT_EQ(untold_hook_settings_faults(told, {a}), List{a});
  EXPECT_EQ(untold_hook_settings_faults(told, {a, b}), List{b});
  EXPECT_EQ(untold_hook_settings_faults(told, {a, b}), List{});
  EXPECT_EQ(untold_hook_settings_faults(told, {b}), List{});
  EXPECT_EQ(untold_hook_settings_faults(told, {a, b}), List{a});
  // The same file failing for another reason is a new fault.
  const HookSettingsFault a2{a.path, "settings file is not valid JSON: z"};
  EXPECT_EQ(untold_hook_settings_faults(told, {a2, b}), List{a2});
}

TEST(HookSettings, OneFileMissingBlankOrUnreadable) {
  TempDir dir;
  auto missing = load_hook_settings_file(dir.path() / "nope" / "settings.json", HookSource::UserSettings);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->hooks.empty());
  auto blank = load_hook_settings_file(dir.write("blank.json", " \n\t\u00a0"), HookSource::UserSettings);
  ASSERT_TRUE(blank.ok());
  auto bad_utf8 = load_hook_settings_file(dir.write("bad.json", "{\"a\":\"\xff\"}"), HookSource::UserSettings);
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().message().rfind("settings file I/O error: ", 0), 0u);
  auto dir_as_file = load_hook_settings_file(dir.path(), HookSource::UserSettings);
  ASSERT_FALSE(dir_as_file.ok());
  EXPECT_EQ(dir_as_file.error().message().rfind("settings file I/O error: ", 0), 0u);
}

// A file is parsed again whenever it changed on disk: another time, size or inode (a rename over
// it), and new bytes of the same size written in place with the old time put back (the kernel
// moves the status change time, which no one can put back).
TEST(HookSettings, AFileIsParsedAgainWheneverItChangedOnDisk) {
  TempDir dir;
  auto hook_file = [](const std::string& command) {
    return R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + command + R"("}]}]}})";
  };
  const auto path = dir.write("settings.json", hook_file("one"));
  // Quiet for longer than the file system's clock tick, as a file is between edits.
  const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(path, then);
  auto command = [&] {
    auto loaded = load_hook_settings_file(path, HookSource::UserSettings);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() && loaded->hooks.size() == 1 ? loaded->hooks[0].handler.command : std::string("<none>");
  };
  EXPECT_EQ(command(), "one");
  // The same bytes count written in place, the time put back.
  dir.write("settings.json", hook_file("two"));
  std::filesystem::last_write_time(path, then);
  EXPECT_EQ(command(), "two");
  std::filesystem::last_write_time(path, then + std::chrono::seconds(1));
  EXPECT_EQ(command(), "two");
  // Another size at the same time.
  dir.write("settings.json", hook_file("three!"));
  std::filesystem::last_write_time(path, then + std::chrono::seconds(1));
  EXPECT_EQ(command(), "three!");
  // Another file renamed over it, same size and time.
  const auto other = dir.write("other.json", hook_file("four!!"));
  std::filesystem::last_write_time(other, then + std::chrono::seconds(1));
  std::filesystem::rename(other, path);
  EXPECT_EQ(command(), "four!!");
  // Changed just now: read again at every look until it has been quiet for a tick, so an edit in
  // the same tick is never missed.
  dir.write("settings.json", hook_file("fiv"));
  EXPECT_EQ(command(), "fiv");
  dir.write("settings.json", hook_file("six"));
  EXPECT_EQ(command(), "six");
  // Gone: nothing, and back: read.
  std::filesystem::remove(path);
  auto missing = load_hook_settings_file(path, HookSource::UserSettings);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->hooks.empty());
  dir.write("settings.json", hook_file("seven"));
  EXPECT_EQ(command(), "seven");
}

}  // namespace
}  // namespace tavik::hooks
