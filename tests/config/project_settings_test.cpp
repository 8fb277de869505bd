// The project's settings files, the MCP approvals recorded in them, and the validation of every
// settings document (with the inline interface settings) at start-up.
#include "config/project_settings.hpp"

#include "config_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config::project_settings {
namespace {

using config::testing::ConfigFixture;
using ProjectSettingsTest = ConfigFixture;

// The messages come out in issue order, so one comparison with an expected list checks their
// number, wording and order together. The `source` of an issue is dropped here and has to be
// checked separately.
std::vector<std::string> messages(const ParsedLayer& parsed) {
  std::vector<std::string> out;
  for (const auto& i : parsed.issues) out.push_back(i.message);
  return out;
}

// The steps share one file and build on each other: each expected text includes what the earlier
// calls left behind, so a step can't be moved or removed without reworking those after it.
TEST_F(ProjectSettingsTest, ReadingAndRecordingApprovals) {
  const stdfs::path project = root_ / "project";
  // No settings file has been written yet, and that counts as an empty object rather than an
  // error. A caller can therefore read before anything was ever recorded.
  auto empty = read_local_settings_json(project);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, json::Value::object());

  ASSERT_TRUE(record_mcp_approval(project, {McpApprovalDecision::Kind::Approve, "srv", false}).ok());
  EXPECT_EQ(read_file(local_settings_path(project)), "{\n  \"enabledMcpjsonServers\": [\n    \"srv\"\n  ]\n}\n");

  // This content holds an unrelated key, a list element that is no string and keys out of order.
  // After the calls below the list `["a",5,"c"]` has become `["a","c","b"]`: the 5 is dropped, "b"
  // is added once although approved twice, and `zeta` survives with its members sorted.
  write_file(local_settings_path(project),
             R"({"zeta":{"b":1,"a":2},"enabledMcpjsonServers":["a",5,"c"],"enableAllProjectMcpServers":true})");
  ASSERT_TRUE(record_mcp_approval(project, {McpApprovalDecision::Kind::Approve, "b", false}).ok());
  ASSERT_TRUE(record_mcp_approval(project, {McpApprovalDecision::Kind::Approve, "b", false}).ok());
  // Rejecting "a" adds it to the disabled list but doesn't take it out of the enabled one, so the
  // same name may stand in both lists.
  ASSERT_TRUE(record_mcp_approval(project, {McpApprovalDecision::Kind::Reject, "a", false}).ok());
  EXPECT_EQ(read_file(local_settings_path(project)),
            "{\n  \"disabledMcpjsonServers\": [\n    \"a\"\n  ],\n  \"enableAllProjectMcpServers\": true,\n"
            "  \"enabledMcpjsonServers\": [\n    \"a\",\n    \"c\",\n    \"b\"\n  ],\n"
            "  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}\n");

  // The first list holds approvals and the second rejections. "x" is repeated within one call and
  // is still stored once. New names go after the existing ones, and the empty second list leaves
  // the recorded rejection of "a" in place.
  ASSERT_TRUE(record_mcp_approvals(project, {{"x", "x", "y"}, {}}).ok());
  auto after = read_local_settings_json(project);
  EXPECT_EQ((*after)["enabledMcpjsonServers"], json::Value::parse(R"(["a","c","b","x","y"])"));
  EXPECT_EQ((*after)["disabledMcpjsonServers"], json::Value::parse(R"(["a"])"));

  // Valid JSON whose root is no object reads as an empty object. Recording on top of it, even with
  // nothing to record, then replaces the array with `{}`.
  write_file(local_settings_path(project), "[1]");
  EXPECT_EQ(*read_local_settings_json(project), json::Value::object());
  ASSERT_TRUE(record_mcp_approvals(project, {}).ok());
  EXPECT_EQ(read_file(local_settings_path(project)), "{}\n");
  // The last member of the decision asks for all servers of the project, and it ends up as
  // `enableAllProjectMcpServers`. With false, as in the calls above, that key isn't added.
  ASSERT_TRUE(record_mcp_approval(project, {McpApprovalDecision::Kind::Approve, "s", true}).ok());
  EXPECT_EQ((*read_local_settings_json(project))["enableAllProjectMcpServers"], true);

  // Text that doesn't parse is treated differently from a wrong root: the call fails and the bytes
  // stay as they were, so a user's half-edited file isn't lost.
  write_file(local_settings_path(project), "{broken");
  EXPECT_FALSE(record_mcp_approval(project, {McpApprovalDecision::Kind::Approve, "s", false}).ok());
  EXPECT_EQ(read_file(local_settings_path(project)), "{broken");
}

// One wrong field is enough to lose the layer, including fields that were right, yet checking goes
// on after the first problem so that the user sees them together.
TEST(SettingsLayer, ProblemsBecomeIssuesInOrderAndSpoilTheWholeDocument) {
  struct Case {
    std::string text;
    // The kind decides which checks apply. `viewportHeight` 3 is refused here for a project file,
    // while the local file ignores `inline` altogether, as the next test shows.
    SettingsSource kind;
    // The order is that of the checks, not of the text: in the third row `disabledMcpjsonServers`
    // is written first but reported second. A null counts as a value of the wrong type, not as an
    // absent key. For a key given twice the column is that of the second key's closing quote,
    // counted from 1: in `{"permissions":{"ask":[],"ask":[]}}` the second "ask" fills columns 26
    // to 30, so 30 is reported.
    std::vector<std::string> issues;
  } cases[] = {
      {"[]", SettingsSource::Project, {"Expected object, but received non-object JSON value"}},
      {R"({"enableAllProjectMcpServers":"yes","enabledMcpjsonServers":["a",1],"uiMode":"full",
           "inline":{"commitToolOutput":"Compact"}})",
       SettingsSource::Project,
       {"enableAllProjectMcpServers: Expected boolean", "enabledMcpjsonServers: Expected array of strings",
        "uiMode: Expected `screen` or `inline`",
        "inline: Invalid inline settings: unknown variant `Compact`, expected `compact`"}},
      {R"({"disabledMcpjsonServers":null,"enableAllProjectMcpServers":null})",
       SettingsSource::Local,
       {"enableAllProjectMcpServers: Expected boolean", "disabledMcpjsonServers: Expected array of strings"}},
      {R"({"inline":{"viewportHeight":3}})",
       SettingsSource::Project,
       {"inline.viewportHeight: Expected integer between 4 and 30"}},
      {R"({"inline":{"viewportHeight":31}})",
       SettingsSource::Cli,
       {"inline.viewportHeight: Expected integer between 4 and 30"}},
      {R"({"inline":null})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid type: null, expected struct InlineUiSettings"}},
      {R"({"inline":{"viewportHeight":70000}})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid value: integer `70000`, expected u16"}},
      {R"({"inline":{"streamFlush":null}})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid type: null, expected struct InlineStreamFlushSettings"}},
      {R"({"inline":{"streamFlush":{"maxHeldLines":65536}}})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid value: integer `65536`, expected u16"}},
      {R"({"inline":[12,"compact",[1,2,3],4]})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid length 4, expected fewer elements in array"}},
      {R"({"inline":{"commitToolOutput":null}})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid type: null, expected string or map"}},
      {R"({"inline":{"commitToolOutput":{"compact":{}}}})",
       SettingsSource::User,
       {"inline: Invalid inline settings: invalid type: map, expected unit"}},
      // A key that carries rules given twice: only one of the two would be in force.
      {"{\"permissions\":{\"deny\":[\"Bash(rm:*)\"],\n\"deny\":[]}}",
       SettingsSource::Project,
       {"`permissions.deny` is given twice, again at line 2 column 6"}},
      {R"j({"permissions":{"allow":[]},"permissions":{"deny":["Bash(rm:*)"]}})j",
       SettingsSource::Local,
       {"`permissions` is given twice, again at line 1 column 41"}},
      {R"({"permissions":{"ask":[],"ask":[]}})",
       SettingsSource::Cli,
       {"`permissions.ask` is given twice, again at line 1 column 30"}},
  };
  // Two limits on numbers show in these rows. 3 and 31 lie just outside the range 4 to 30 and get
  // the range message, while 70000 and 65536 don't fit into 16 bits (at most 65535) and already
  // fail while the record is being read, with another message.
  for (const auto& c : cases) {
    ParsedLayer parsed = parse_settings_layer("label", c.kind, c.text);
    EXPECT_FALSE(parsed.layer.has_value()) << c.text;
    EXPECT_EQ(messages(parsed), c.issues) << c.text;
    for (const auto& i : parsed.issues) EXPECT_EQ(i.source, "label");
  }
  // An empty text isn't an empty document: it fails as JSON and gives exactly one issue. Only the
  // prefix is compared, which leaves the parser's own wording free to change.
  ParsedLayer bad_json = parse_settings_layer("l", SettingsSource::User, "");
  ASSERT_EQ(bad_json.issues.size(), 1u);
  EXPECT_TRUE(bad_json.issues[0].message.starts_with("Invalid JSON: ")) << bad_json.issues[0].message;
}

// These documents must give a layer. Unknown keys such as `other` are ignored, and `uiMode` is
// accepted with blanks around it and in capitals, although the variant name `Compact` is refused
// in the test above.
TEST(SettingsLayer, ValidDocumentsAndTheLocalFilesOwnRules) {
  struct Case {
    std::string text;
    SettingsSource kind;
    // Empty means that the document doesn't decide the mode. That is also the result for a local
    // file that names one, since the local layer takes no interface settings.
    std::optional<UiMode> mode;
    // An absent `inline` leaves this empty, but `{}` gives a record full of defaults, and such a
    // record can replace one from an earlier source. Arrays fill the fields by position and leave
    // the rest at their defaults: `[1,2]` for `streamFlush` becomes {1, 2, 500}, while naming only
    // `maxHeldMs` as 0 gives {6, 12, 0}.
    std::optional<InlineUiSettings> inline_settings;
  } cases[] = {
      {"{}", SettingsSource::Project, std::nullopt, std::nullopt},
      {R"({"uiMode":" INLINE "})", SettingsSource::Project, UiMode::Inline, std::nullopt},
      {R"({"uiMode":" INLINE "})", SettingsSource::Local, std::nullopt, std::nullopt},
      {R"({"inline":{"viewportHeight":3}})", SettingsSource::Local, std::nullopt, std::nullopt},
      {R"({"inline":{"viewportHeight":30}})", SettingsSource::User, std::nullopt,
       InlineUiSettings{.viewport_height = 30}},
      {R"({"inline":{"viewportHeight":4,"other":1}})", SettingsSource::User, std::nullopt,
       InlineUiSettings{.viewport_height = 4}},
      {R"({"inline":{}})", SettingsSource::Cli, std::nullopt, InlineUiSettings{}},
      {R"({"inline":[20]})", SettingsSource::Cli, std::nullopt, InlineUiSettings{.viewport_height = 20}},
      {R"({"inline":{"commitToolOutput":{"compact":null},"streamFlush":{"maxHeldMs":0}}})", SettingsSource::Cli,
       std::nullopt,
       InlineUiSettings{.commit_tool_output = InlineCommitToolOutput::Compact, .stream_flush = {6, 12, 0}}},
      {R"({"inline":{"commitToolOutput":"compact","streamFlush":[1,2]}})", SettingsSource::Cli, std::nullopt,
       InlineUiSettings{.commit_tool_output = InlineCommitToolOutput::Compact, .stream_flush = {1, 2, 500}}},
  };
  for (const auto& c : cases) {
    ParsedLayer parsed = parse_settings_layer("l", c.kind, c.text);
    // This has to stop the test, because the next lines dereference the layer. The list of issues
    // may be empty, hence the check before its first element is printed.
    ASSERT_TRUE(parsed.layer.has_value()) << c.text << ": " << (parsed.issues.empty() ? "" : parsed.issues[0].message);
    EXPECT_EQ(parsed.layer->ui_mode, c.mode) << c.text;
    EXPECT_EQ(parsed.layer->inline_settings, c.inline_settings) << c.text;
  }
  // Server names are kept exactly as written, blanks included, unlike `uiMode`, which is trimmed.
  ParsedLayer local = parse_settings_layer("l", SettingsSource::Local,
                                           R"({"enabledMcpjsonServers":[" a "],"enableAllProjectMcpServers":true})");
  ASSERT_TRUE(local.layer);
  EXPECT_EQ(local.layer->mcp_approvals, (LocalMcpSettings{true, {" a "}, {}}));
}

TEST_F(ProjectSettingsTest, StartUpCombinesTheSourcesAndListsBadFiles) {
  const stdfs::path cwd = root_ / "work";
  write_file(dir_ / "settings.json", R"({"uiMode":"inline","inline":{"viewportHeight":20}})");
  write_file(settings_path(cwd), R"({"inline":{"streamFlush":{"maxHeldMs":9}}})");
  // The local file contributes the approval only. Its `uiMode` is ignored: the call without
  // `--settings` further down still gets Inline from the user file.
  write_file(local_settings_path(cwd), R"({"enabledMcpjsonServers":["s"],"uiMode":"screen"})");
  write_file(cwd / "extra.json", R"({"uiMode":"bogus"})");

  InterfaceSettings got =
      load_interface_settings(dir_, cwd, {"extra.json", R"({"uiMode":"screen"})", "missing.json"}, std::nullopt);
  EXPECT_EQ(got.ui_mode, UiMode::Screen) << "--settings win over the files";
  // `inline` isn't merged field by field. The project's record sets only `maxHeldMs`, and with it
  // the user's height of 20 gives way to the default.
  EXPECT_EQ(got.inline_settings, (InlineUiSettings{.stream_flush = {6, 12, 9}})) << "the later record whole";
  EXPECT_EQ(got.mcp_approvals.enabled_mcpjson_servers, std::vector<std::string>{"s"});
  // A bad value doesn't stop the others: places 1 and 3 are reported while place 2 still sets the
  // mode. Places count from 1.
  ASSERT_EQ(got.issues.size(), 2u);
  EXPECT_EQ(got.issues[0].source, "--settings[1]") << "a file value is named by its place";
  EXPECT_EQ(got.issues[0].message, "uiMode: Expected `screen` or `inline`");
  EXPECT_EQ(got.issues[1].source, "--settings[3]");
  EXPECT_NE(got.issues[1].message.find((cwd / "missing.json").string()), std::string::npos) << got.issues[1].message;

  EXPECT_EQ(load_interface_settings(dir_, cwd, {}, std::nullopt).ui_mode, UiMode::Inline) << "the user file";
  // The modes alternate so that each step shows one source beating the one before it: the file
  // says inline, the variable screen, the option inline again.
  tavik::env::set_override("TAVIK_UI_MODE", "screen");
  EXPECT_EQ(load_interface_settings(dir_, cwd, {}, std::nullopt).ui_mode, UiMode::Screen) << "the variable";
  EXPECT_EQ(load_interface_settings(dir_, cwd, {}, UiMode::Inline).ui_mode, UiMode::Inline) << "the option";
  // The override has to go before the next load, which expects the mode from the user file; the
  // variable would still win over it.
  tavik::env::set_override("TAVIK_UI_MODE", std::nullopt);

  // The height of 2 is the only error, but it takes the valid `uiMode` down with it. Mode and
  // height then both come from the user file, 20 included.
  write_file(settings_path(cwd), R"({"uiMode":"screen","inline":{"viewportHeight":2}})");
  got = load_interface_settings(dir_, cwd, {}, std::nullopt);
  EXPECT_EQ(got.ui_mode, UiMode::Inline) << "a project file with errors contributes nothing";
  EXPECT_EQ(got.inline_settings.viewport_height, 20);
  ASSERT_EQ(got.issues.size(), 1u);
  EXPECT_EQ(got.issues[0].source, settings_path(cwd).string());

  // This check works on a finished record instead of a document, so its message can name the
  // number it got.
  EXPECT_EQ(check_inline_viewport(InlineUiSettings{.viewport_height = 31}).error().message(),
            "inline.viewportHeight must be between 4 and 30 (got 31)");
  EXPECT_TRUE(check_inline_viewport(InlineUiSettings{}).ok());
}

// `--settings` values come from the shell: blanks around one are dropped and an empty one names
// nothing but still counts: every value is named by its place, a file's read error by the file's
// path too. The user file's name is the caller's (the cowork switch).
TEST_F(ProjectSettingsTest, SettingsValuesAreTrimmedEmptyOnesSkippedAndTheUserFileNameIsGiven) {
  const stdfs::path cwd = root_ / "work";
  write_file(cwd / "extra.json", R"({"uiMode":"screen"})");
  // By place: 1 is a file, 2 and 3 are blank, 4 is an inline document, 5 has a mode of the wrong
  // type and 6 names a file that doesn't exist. Place 4 comes after place 1, so its mode wins.
  InterfaceSettings got = load_interface_settings(
      dir_, cwd, {" extra.json ", "", "  ", R"( {"uiMode":"inline"} )", R"({"uiMode": 3})", "missing.json"},
      std::nullopt);
  EXPECT_EQ(got.ui_mode, UiMode::Inline) << "the trimmed name and the trimmed inline value were both read";
  std::vector<std::string> sources;
  for (const auto& issue : got.issues) sources.push_back(issue.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"--settings[5]", "--settings[6]"}))
      << "empty values are skipped but keep their places";
  ASSERT_EQ(got.issues.size(), 2u);
  EXPECT_EQ(got.issues[0].message, "uiMode: Expected `screen` or `inline`");
  EXPECT_NE(got.issues[1].message.find((cwd / "missing.json").string()), std::string::npos) << got.issues[1].message;

  // The expected complaint about `uiMode` shows that this file was really opened; a wrongly
  // resolved path would give a read error instead.
  const stdfs::path elsewhere = root_ / "elsewhere.json";
  write_file(elsewhere, R"({"uiMode":"bogus"})");
  got = load_interface_settings(dir_, cwd, {elsewhere.string()}, std::nullopt);
  ASSERT_EQ(got.issues.size(), 1u);
  EXPECT_EQ(got.issues[0].source, "--settings[1]");
  EXPECT_EQ(got.issues[0].message, "uiMode: Expected `screen` or `inline`") << "an absolute path is used unchanged";

  // Both user files exist, one good and one bad, so the result tells which was read. With the
  // second name the good file isn't consulted as a fallback, and the mode ends at the default,
  // Screen.
  write_file(dir_ / "settings.json", R"({"uiMode":"inline"})");
  write_file(dir_ / "cowork_settings.json", R"({"uiMode":"sideways"})");
  EXPECT_EQ(load_interface_settings(dir_, cwd, {}, std::nullopt).ui_mode, UiMode::Inline);
  got = load_interface_settings(dir_, cwd, {}, std::nullopt, "cowork_settings.json");
  EXPECT_EQ(got.ui_mode, UiMode::Screen);
  ASSERT_EQ(got.issues.size(), 1u);
  EXPECT_EQ(got.issues[0].source, (dir_ / "cowork_settings.json").string());
}

}  // namespace
}  // namespace tavik::config::project_settings
