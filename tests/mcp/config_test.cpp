// Where MCP servers come from: the entry rules, the sources and their order, the project's
// approvals and trust, and the errors that name the source and the fix.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "mcp/config.hpp"
#include "support/temp_dir.hpp"

namespace tavik::mcp {
namespace {

// "name:transport:command-or-url|..." or "error: <message>".
std::string summary(const Result<std::vector<McpServerDefinition>>& defs) {
  if (!defs) return "error: " + defs.error().message();
  std::string out;
  for (const auto& d : defs.value()) {
    if (!out.empty()) out += "|";
    switch (d.transport) {
      case Transport::Stdio:
        out += d.stdio.name + ":stdio:" + d.stdio.command;
        for (const auto& a : d.stdio.args) out += " " + a;
        if (d.stdio.timeout) out += " @" + std::to_string(d.stdio.timeout->count());
        break;
      case Transport::Http:
        out += d.http.name + ":http:" + d.http.url;
        break;
      case Transport::Sse:
        out += d.http.name + ":sse:" + d.http.url;
        break;
    }
    out += " <" + d.source + ">";
  }
  return out;
}

TEST(McpConfig, EntriesBecomeServersOrNameTheirFault) {
  struct Case {
    const char* document;
    const char* verdict;
  };
  const Case cases[] = {
      {R"({"a":{"command":"npx","args":["-y","srv"]}})", "a:stdio:npx -y srv <L>"},
      {R"({"a":{"type":"STDIO","command":"x"}})", "a:stdio:x <L>"},
      {R"({"a":{"url":"http://h/mcp"}})", "a:http:http://h/mcp <L>"},
      {R"({"a":{"type":"http","url":"http://h","transport":"carrier pigeon"}})", "a:http:http://h <L>"},
      {R"({"a":{"type":"sse","url":"http://h/sse"}})", "a:sse:http://h/sse <L>"},
      {R"({"a":{"command":"x","timeoutMs":2500}})", "a:stdio:x @2500 <L>"},
      {R"({"a":{"command":"x","disabled":true}})", "a:stdio:x <L>"},
      {R"({"mcpServers":{"a":{"command":"x"}},"other":1})", "a:stdio:x <L>"},
      {R"({"a":{"type":"stdio","url":"http://h"}})",
       "error: invalid MCP server `a` in L: set `type: \"http\"` for URL-based MCP servers"},
      {R"({"a":{}})", "error: invalid MCP stdio server `a` in L: `command` is required"},
      {R"({"a":{"command":"  "}})", "error: invalid MCP server `a` in L: `command` must not be empty"},
      {R"({"a":{"type":"sse"}})", "error: invalid MCP SSE server `a` in L: `url` is required"},
      {R"({"a":{"type":"http","url":"  "}})", "error: invalid MCP HTTP server `a` in L: `url` must not be empty"},
      {R"({"a":{"type":"streamable-http","url":"u"}})",
       "error: unsupported MCP server `a` in L: transport `streamable-http` is not supported"},
      {R"({"a":{"command":"x","headersHelper":"","oauth":{}}})",
       "error: unsupported MCP server `a` in L: `headersHelper` is not supported yet"},
      {R"({"a":{"command":"x","oauth":{}}})", "error: unsupported MCP server `a` in L: `oauth` is not supported yet"},
      {R"({"a":{"command":"x","oauth":null}})", "a:stdio:x <L>"},
      {R"({"a":{"command":"x","env":null}})", "error: invalid bare MCP server object schema in L"},
      {R"({"a":{"command":"x","timeoutMs":-1}})", "error: invalid bare MCP server object schema in L"},
      {R"({"a":{"command":"x","timeoutMs":1.5}})", "error: invalid bare MCP server object schema in L"},
      {R"({"mcpServers":null})", "error: invalid MCP server schema in L"},
      {R"({"a":7})", "error: invalid bare MCP server object schema in L"},
      {"[1]", "error: L must be a JSON object"},
      {"{", "error: failed to parse L as JSON MCP config"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(parse_mcp_servers(c.document, "L")), c.verdict) << c.document;
  // A key given twice in one entry is refused.
  EXPECT_NE(parse_mcp_servers(R"({"a":{"command":"x","args":[],"args":[]}})", "L")
                .error()
                .causes()
                .at(0)
                .find("duplicate field `args`"),
            std::string::npos);
}

TEST(McpConfig, CompactEnvironmentList) {
  EXPECT_EQ(summary(parse_env_servers(" fs: npx -y server ;  git:git-mcp; ;")),
            "fs:stdio:npx -y server <TAVIK_MCP_SERVERS>|git:stdio:git-mcp <TAVIK_MCP_SERVERS>");
  EXPECT_EQ(summary(parse_env_servers("nocolon")), "error: invalid TAVIK_MCP_SERVERS entry: nocolon");
  EXPECT_EQ(summary(parse_env_servers(" : x")), "error: invalid TAVIK_MCP_SERVERS entry with empty server name");
  EXPECT_EQ(summary(parse_env_servers("a:  ")), "error: missing command for MCP server `a` in TAVIK_MCP_SERVERS");
}

TEST(McpConfig, SourcesInOrderAndProjectServersOnlyWhenTrustedAndApproved) {
  testing::TempDir dir("tavik-mcp-config");
  dir.write("servers.json", R"({"mcpServers":{"fromfile":{"command":"f"}}})");
  dir.write(".mcp.json", R"({"mcpServers":{"proj":{"command":"p"},"off":{"command":"o"},"faulty":{"oauth":{}}}})");
  dir.write(".tavik/settings.local.json",
            R"({"enabledMcpjsonServers":["proj","off"],"disabledMcpjsonServers":["off"]})");
  McpConfigInputs in;
  in.cwd = dir.path();
  in.config_values = {"servers.json", "", R"({"inline":{"url":"http://h"}})"};
  in.environment.servers_json = R"({"json":{"command":"j"}})";
  in.environment.servers = "envsrv: e";
  in.project_trusted = true;
  const std::string project = (dir.path() / ".mcp.json").string();
  EXPECT_EQ(summary(load_server_configs(in)),
            "fromfile:stdio:f <--mcp-config[1]>|inline:http:http://h <--mcp-config[3]>|json:stdio:j "
            "<TAVIK_MCP_SERVERS_JSON>|envsrv:stdio:e <TAVIK_MCP_SERVERS>|proj:stdio:p <" +
                project + ">");

  // An untrusted project's own servers never start, whatever its files say.
  in.project_trusted = false;
  dir.write(".mcp.json", "not json");
  EXPECT_EQ(summary(load_server_configs(in)).find("proj"), std::string::npos);

  // Trusted again, the broken project file is an error naming it.
  in.project_trusted = true;
  EXPECT_EQ(summary(load_server_configs(in)), "error: failed to parse project MCP config " + project);

  // --strict-mcp-config reads only the --mcp-config values.
  in.strict = true;
  in.environment.servers_json = "{ broken";
  EXPECT_EQ(summary(load_server_configs(in)),
            "fromfile:stdio:f <--mcp-config[1]>|inline:http:http://h <--mcp-config[3]>");

  in.strict = false;
  dir.write(".mcp.json", R"({"mcpServers":{"json":{"command":"again"}}})");
  dir.write(".tavik/settings.local.json", R"({"enableAllProjectMcpServers":true})");
  in.environment.servers_json = R"({"json":{"command":"j"}})";
  EXPECT_EQ(summary(load_server_configs(in)),
            "error: duplicate MCP server `json` configured by both TAVIK_MCP_SERVERS_JSON and " + project);

  in.config_values = {"missing.json"};
  EXPECT_EQ(summary(load_server_configs(in)),
            "error: failed to read MCP config " + (dir.path() / "missing.json").string());
}

// Each file that cannot be read fails with a message naming it and the reader's reason alone as
// its cause, said once.
TEST(McpConfig, AnUnreadableFileIsNamedWithTheReasonAsItsCause) {
  testing::TempDir dir("tavik-mcp-unreadable");
  const std::filesystem::path project = dir.path() / ".mcp.json";
  const std::filesystem::path approvals = dir.path() / ".tavik" / "settings.local.json";
  const std::string not_regular = "it is a directory, not a regular file";
  struct Case {
    const char* label;
    std::vector<std::string> config_values;
    std::function<void()> arrange;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      {"--mcp-config file missing", {"missing.json"}, [] {},
       "failed to read MCP config " + (dir.path() / "missing.json").string(), "No such file or directory (os error 2)"},
      {"--mcp-config names a folder", {"folder"}, [&] { std::filesystem::create_directories(dir.path() / "folder"); },
       "failed to read MCP config " + (dir.path() / "folder").string(), not_regular},
      {"--mcp-config not UTF-8", {"latin1.json"}, [&] { dir.write("latin1.json", "{\"caf\xe9\":{}}"); },
       "failed to read MCP config " + (dir.path() / "latin1.json").string(), "stream did not contain valid UTF-8"},
      // Paths holding ": ", as the reason after them does.
      {"--mcp-config a link to nothing, in a folder holding \": \"",
       {"odd: dir/servers: all.json"},
       [&] {
         std::filesystem::create_directories(dir.path() / "odd: dir");
         std::filesystem::create_symlink(dir.path() / "odd: dir" / "gone: here.json",
                                         dir.path() / "odd: dir" / "servers: all.json");
       },
       "failed to read MCP config " + (dir.path() / "odd: dir" / "servers: all.json").string(),
       "it is a link to " + (dir.path() / "odd: dir" / "gone: here.json").string() + ", which does not exist"},
      {".mcp.json a folder", {}, [&] { std::filesystem::create_directories(project); },
       "failed to read " + project.string(), not_regular},
      {"settings.local.json a folder",
       {},
       [&] {
         std::filesystem::remove(project);
         dir.write(".mcp.json", R"({"mcpServers":{}})");
         std::filesystem::create_directories(approvals);
       },
       "failed to read " + approvals.string(), not_regular},
  };
  for (const auto& c : cases) {
    c.arrange();
    McpConfigInputs in;
    in.cwd = dir.path();
    in.config_values = c.config_values;
    in.project_trusted = true;
    auto loaded = load_server_configs(in);
    ASSERT_FALSE(loaded) << c.label;
    EXPECT_EQ(loaded.error().message(), c.message) << c.label;
    EXPECT_EQ(loaded.error().causes(), std::vector<std::string>{c.cause}) << c.label;
  }
}

}  // namespace
}  // namespace tavik::mcp
