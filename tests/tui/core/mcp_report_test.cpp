// The `/mcp` report, with the server definitions read by the real configuration loader.

#include "tui/runner/mcp_report.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

// The loader over `--mcp-config` values alone, read against `cwd`.
Result<std::vector<mcp::McpServerDefinition>> load(const std::filesystem::path& cwd, std::vector<std::string> values) {
  // A value can name a file, looked up in `cwd`, or hold the JSON itself. Errors refer to a value
  // by its position counted from 1, as in --mcp-config[2].
  mcp::McpConfigInputs inputs;
  inputs.cwd = cwd;
  inputs.config_values = std::move(values);
  inputs.strict = true;
  return mcp::load_server_configs(inputs);
}

TEST(McpReport, ServersToolsAndLoadErrors) {
  testing::TempDir dir("tavik-mcp-report");
  // Written in the order files, remote, events, yet the report lists events, files, remote: the
  // servers come out sorted by name.
  dir.write("servers.json", R"({"mcpServers": {
      "files": {"command": "npx", "args": ["-y", "server-files"]},
      "remote": {"type": "http", "url": "https://mcp.example.test/mcp"},
      "events": {"type": "sse", "url": "http://127.0.0.1:9/sse"}}})");
  // Built by hand so that the blank command reaches the report without passing the loader. No
  // transport is set, so the "(stdio)" in the expected text comes from the definition's default.
  mcp::McpServerDefinition blank_command;
  blank_command.source = "TAVIK_MCP_SERVERS";
  blank_command.stdio.name = "odd";
  blank_command.stdio.command = "  ";

  // `configured` holds the whole Result, so a failed load goes through the same table as a list of
  // servers. The client flag and the tools are given separately, which is why the duplicate name
  // case still lists its loaded tool under the load error.
  struct Case {
    const char* name;
    bool client;
    Result<std::vector<mcp::McpServerDefinition>> configured;
    std::vector<ToolEstimate> tools;
    std::string want;
  } cases[] = {
      {"nothing configured",
       false,
       load(dir.path(), {}),
       {},
       "MCP status\n"
       "client: not connected\n"
       "configured servers: 0\n"
       "  none\n"
       "loaded MCP tools: 0\n"
       "  none"},
      {"stdio, http and sse servers from a file, with loaded tools",
       true,
       load(dir.path(), {"servers.json"}),
       {{"mcp__files__read", 16}, {"mcp__remote__search", 12'345}},
       "MCP status\n"
       "client: present\n"
       "configured servers: 3\n"
       "  - events (sse) from --mcp-config[1] \u2014 url: http://127.0.0.1:9/sse\n"
       "  - files (stdio) from --mcp-config[1] \u2014 command: npx\n"
       "  - remote (http) from --mcp-config[1] \u2014 url: https://mcp.example.test/mcp\n"
       "loaded MCP tools: 2\n"
       "  - mcp__files__read (~16 tokens)\n"
       "  - mcp__remote__search (~12.3k tokens)"},
      {"a stdio server with a blank command shows no command",
       true,
       std::vector<mcp::McpServerDefinition>{blank_command},
       {},
       "MCP status\n"
       "client: present\n"
       "configured servers: 1\n"
       "  - odd (stdio) from TAVIK_MCP_SERVERS\n"
       "loaded MCP tools: 0\n"
       "  none"},
      {"a name defined twice",
       true,
       load(dir.path(), {"servers.json", R"({"files": {"command": "cat"}})"}),
       {{"mcp__files__read", 16}},
       "MCP status\n"
       "client: present\n"
       "configured servers: error loading config: duplicate MCP server `files` configured by both --mcp-config[1] "
       "and --mcp-config[2]\n"
       "loaded MCP tools: 1\n"
       "  - mcp__files__read (~16 tokens)"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_report(c.client, c.configured, c.tools), c.want) << c.name;
}

// The loader's error and its causes stay on the one line the report gives them.
TEST(McpReport, ALoadErrorKeepsItsCauseOnOneLine) {
  testing::TempDir dir("tavik-mcp-report");
  // The parser's own wording is not fixed here. The test pins the text before it and the text
  // after it, and only asks that something stands between them.
  const std::string got = mcp_report(false, load(dir.path(), {"{not json"}), {});
  const std::string head =
      "MCP status\n"
      "client: not connected\n"
      "configured servers: error loading config: failed to parse --mcp-config[1] as JSON MCP config: ";
  // This has to stop the test on a mismatch, because the substr below throws when the report is
  // shorter than the head.
  ASSERT_TRUE(got.starts_with(head)) << got;
  const std::string rest = got.substr(head.size());
  ASSERT_NE(rest.find('\n'), std::string::npos) << got;
  EXPECT_GT(rest.find('\n'), 0u) << "the parser's reason follows the colon";
  // Everything from the first line break on must be the tools section exactly. A line break inside
  // the parser's reason would make this remainder start too early and differ.
  EXPECT_EQ(rest.substr(rest.find('\n')), "\nloaded MCP tools: 0\n  none") << got;
}

}  // namespace
}  // namespace tavik::tui::runner
