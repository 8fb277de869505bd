// The doctor's sections over scratch configuration directories, settings files and PATH
// directories; nothing is contacted or started.
#include "commands/doctor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config_fixture.hpp"
#include "platform/base/environment.hpp"

namespace tavik::commands {
namespace {

using DoctorTest = config::testing::ConfigFixture;

// "status: name — message" per finding.
std::vector<std::string> lines(const std::vector<DoctorFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    const char* status = f.status == DoctorStatus::Ok ? "ok" : f.status == DoctorStatus::Warning ? "warning" : "error";
    out.push_back(std::string(status) + ": " + f.name + " \u2014 " + f.message);
  }
  return out;
}

TEST(DoctorUrl, ReasonsInTheOrderTheyAreTested) {
  struct Case {
    const char* url;
    const char* reason;  // null: valid
  } cases[] = {
      {"https://api.example.com/v1", nullptr}, {"HTTP://h:1", nullptr},  {"  ", "URL is empty"},
      {"ftp://h/x", "URL must use http:// or https://"},           {"example.com/v1", "relative URL without a base"},
      {"http://", "URL must include a host"},                      {"http://user@[::1]:8/", nullptr},
      {"http://a b:99999/", "leftover"},                           {"http://h:99999/", "the port is not a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    auto reason = validate_http_url(c.url);
    EXPECT_EQ(reason.value_or("valid"), c.reason ? c.reason : "valid") << c.url;
  }
}

TEST_F(DoctorTest, ConfigFileStatesAndTheLegacyDirectory) {
  EXPECT_EQ(lines(config_migration_findings(dir_, std::nullopt)),
            (std::vector<std::string>{"ok: config home \u2014 " + dir_.string(),
                                      "warning: canonical config.json \u2014 " + (dir_ / "config.json").string() +
                                          " does not exist",
                                      "warning: round-trip schema \u2014 not checked because config.json is missing"}));
  write_config("[1,2]");
  auto found = lines(config_migration_findings(dir_, home_));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1], "ok: canonical config.json \u2014 " + (dir_ / "config.json").string() + " parses as JSON");
  // Only the step and the parser's words: the advice on a broken file is the file check's.
  EXPECT_TRUE(found[2].starts_with("error: round-trip schema \u2014 failed: failed to parse config at ")) << found[2];
  EXPECT_TRUE(found[2].ends_with("config.json\": invalid type: sequence, expected struct TavikConfigRoundTrip at line 1 column 0"))
      << found[2];
  EXPECT_EQ(found[2].find("move it aside"), std::string::npos) << found[2];
  EXPECT_EQ(found[3], "ok: legacy ~/.keshro \u2014 not present");

  // Bytes that are not text: both checks say the file could not be read, neither blames the JSON.
  write_config("{\"a\":\"\xff\"}");
  found = lines(config_migration_findings(dir_, home_));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1], "error: canonical config.json \u2014 " + (dir_ / "config.json").string() +
                          " is invalid: stream did not contain valid UTF-8");
  EXPECT_EQ(found[2], "error: round-trip schema \u2014 failed: failed to read config at \"" +
                          (dir_ / "config.json").string() + "\"");

  write_config(R"({"extra":1,"customProviders":[{"name":"a","baseUrl":"u","apiKey":"k","model":"m","x":2}]})");
  std::filesystem::create_directories(home_ / ".keshro");
  found = lines(config_migration_findings(dir_, home_));
  EXPECT_EQ(found[2], "ok: round-trip schema \u2014 known schema parsed and unknown top-level fields remain representable");
  EXPECT_EQ(found[3], "warning: legacy ~/.keshro \u2014 " + (home_ / ".keshro").string() +
                          " still exists; Tavik will not migrate it during /doctor");
}

TEST_F(DoctorTest, SandboxSettingTheLastBooleanSourceDecides) {
  const auto work = root_ / "work";
  write_file(dir_ / "settings.json", R"({"sandbox":{"enabled":true}})");
  write_file(work / ".tavik" / "settings.local.json", R"({"sandbox":{"enabled":false}})");
  write_file(work / ".tavik" / "settings.json", R"({"sandbox":{"enabled":"yes"}})");
  write_file(work / "list.json", "[1]");
  std::filesystem::create_directories(work / "folder.json");
  auto found = lines(sandbox_setting_findings(
      dir_, work, {"  ", R"({"sandbox":{"enabled":true}})", "missing.json", "{x", "list.json", "folder.json"}));
  EXPECT_EQ(found, (std::vector<std::string>{
                       "warning: settings project \u2014 sandbox.enabled is not a boolean",
                       "warning: --settings[3] \u2014 failed to read " + (work / "missing.json").string() +
                           ": No such file or directory (os error 2)",
                       found[2],
                       "warning: --settings[5] \u2014 settings payload is not an object",
                       "warning: --settings[6] \u2014 failed to read " + (work / "folder.json").string() +
                           ": it is a directory, not a regular file",
                       "ok: sandbox.enabled setting \u2014 true",
                       "ok: platform \u2014 linux",
                       "warning: status \u2014 unsupported platform; sandbox will not run here",
                   }));
  EXPECT_TRUE(found[2].starts_with("warning: --settings[4] \u2014 invalid JSON while reading sandbox.enabled: "))
      << found[2];
}

TEST_F(DoctorTest, ToolLookupAlongPathAndTheMcpProbe) {
  const auto bin = root_ / "bin";
  write_file(bin / "rg", "#!/bin/sh\n");
  std::filesystem::create_directories(root_ / "dirs" / "socat");  // a directory is passed over
  const char* saved = std::getenv("PATH");
  const std::string old = saved ? saved : "";
  tavik::env::set_override("PATH", ((root_ / "dirs").string() + ":" + bin.string()).c_str());
  ToolPaths paths;
  paths.rg = find_executable_on_path("rg");
  paths.socat = find_executable_on_path("socat");
  tavik::env::set_override("PATH", old.c_str());
  EXPECT_EQ(lines(dependency_hints(paths)),
            (std::vector<std::string>{"ok: rg \u2014 found at " + (bin / "rg").string(),
                                      "ok: bwrap \u2014 not required for current platform/settings",
                                      "ok: socat \u2014 not required for current platform/settings"}));
  EXPECT_TRUE(lines(dependency_hints({}))[0].starts_with("error: rg \u2014 not found. Install ripgrep"));

  mcp::McpServerDefinition stdio_server;
  stdio_server.source = "--mcp-config[1]";
  stdio_server.stdio.name = "files";
  stdio_server.stdio.command = (root_ / "dirs").string();
  mcp::McpServerDefinition http_server;
  http_server.source = "--mcp-config[1]";
  http_server.transport = mcp::Transport::Sse;
  http_server.http.name = " ";
  http_server.http.url = "ftp://h";
  EXPECT_EQ(lines(mcp_server_status_probe(std::vector<mcp::McpServerDefinition>{stdio_server, http_server})),
            (std::vector<std::string>{
                "ok: config parse \u2014 2 configured server(s)",
                "ok: server `files` \u2014 transport `stdio` from --mcp-config[1]",
                "error: MCP `files` command \u2014 path is not an executable file: " + (root_ / "dirs").string(),
                "error: server name \u2014 empty server name",
                "error: MCP ` ` sse URL \u2014 ftp://h (URL must use http:// or https://)",
                "ok: startup/connect probe \u2014 skipped (local-only)"}));
  EXPECT_EQ(lines(mcp_server_status_probe(Error("bad json"))),
            (std::vector<std::string>{"error: config parse \u2014 failed to load MCP config: bad json",
                                      "ok: startup/connect probe \u2014 skipped (local-only)"}));
  // A file that could not be read: the reason below the message is shown after it.
  EXPECT_EQ(lines(mcp_server_status_probe(
                Error("it is a directory, not a regular file").context("failed to read /w/.mcp.json"))),
            (std::vector<std::string>{"error: config parse \u2014 failed to load MCP config: failed to read /w/.mcp.json: "
                                      "it is a directory, not a regular file",
                                      "ok: startup/connect probe \u2014 skipped (local-only)"}));
}

TEST_F(DoctorTest, TheReportNamesTheActiveProviderWithoutItsKeyAndEndsWithoutANewline) {
  write_config(R"({"activeCustomProvider":"w","customProviders":[{"name":"w","format":" riradidud ","baseUrl":"","apiKey":"sk-very-secret-key","model":"m"}]})");
  DoctorContext ctx;
  ctx.version = "0.1.2";
  ctx.provider = "w";
  ctx.model = "m";
  ctx.cwd = (root_ / "work").string();
  ctx.session_id = "sess-1";
  ctx.permission_mode = "default";
  const std::string report = run_doctor(ctx);
  EXPECT_TRUE(report.starts_with("Doctor diagnostics (local-only)\n  Tavik version: 0.1.2\n  provider: w\n")) << report;
  for (const char* piece : {"\nProvider / network\n  ok: runtime provider \u2014 session is using `w` with model `m`\n",
                            "  ok: active provider \u2014 activeCustomProvider is `w`\n",
                            "  ok: provider format \u2014 riradidud\n", "  error: base URL \u2014  (URL is empty)\n",
                            "  ok: credentials \u2014 literal API key configured (value not shown)\n",
                            "  ok: live network probe \u2014 skipped (local-only)\n", "\nShell commands\n",
                            "\nConfig migration\n", "\nMCP servers\n", "\nSandbox\n"}) {
    EXPECT_NE(report.find(piece), std::string::npos) << piece << "\n" << report;
  }
  EXPECT_EQ(report.find("sk-very-secret-key"), std::string::npos);
  EXPECT_TRUE(report.ends_with("  warning: status \u2014 unsupported platform; sandbox will not run here")) << report;
}

}  // namespace
}  // namespace tavik::commands
