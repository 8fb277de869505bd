#pragma once
// Where MCP servers are configured and how an entry becomes a server to start:
//   - every `--mcp-config` value (inline JSON, or the path of a file relative to the working
//     directory), labelled --mcp-config[N];
//   - TAVIK_MCP_SERVERS_JSON and TAVIK_MCP_SERVERS (a compact "name: command args; ..." list);
//   - the project's `.mcp.json`, whose servers start only when the project is trusted and its
//     `.tavik/settings.local.json` approves them.
// With --strict-mcp-config only the --mcp-config values are read. A name defined twice anywhere
// is an error naming both sources; nothing is merged.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/http.hpp"
#include "mcp/stdio.hpp"
#include "platform/base/error.hpp"

namespace tavik::mcp {

enum class Transport { Stdio, Http, Sse };

// "stdio", "http" or "sse": the transport as reports and fingerprints name it.
std::string_view transport_name(Transport transport);

struct McpServerDefinition {
  std::string source;  // the label error texts and the attach log name
  Transport transport = Transport::Stdio;
  StdioServerConfig stdio;  // Stdio
  HttpServerConfig http;    // Http and Sse
  const std::string& name() const { return transport == Transport::Stdio ? stdio.name : http.name; }
};

// The environment the loader reads, passed in so that tests and callers need not change the
// process's own.
struct McpConfigEnvironment {
  std::optional<std::string> servers_json;  // TAVIK_MCP_SERVERS_JSON
  std::optional<std::string> servers;       // TAVIK_MCP_SERVERS
  static McpConfigEnvironment from_process();
};

struct McpConfigInputs {
  std::filesystem::path cwd;
  std::vector<std::string> config_values;  // --mcp-config
  bool strict = false;                     // --strict-mcp-config
  // Whether the user trusts the working directory; an untrusted project's `.mcp.json` is not
  // read at all.
  bool project_trusted = false;
  McpConfigEnvironment environment;
};

Result<std::vector<McpServerDefinition>> load_server_configs(const McpConfigInputs& inputs);

// One JSON document of --mcp-config or TAVIK_MCP_SERVERS_JSON: an envelope with `mcpServers`, or
// the bare map of entries.
Result<std::vector<McpServerDefinition>> parse_mcp_servers(std::string_view text, const std::string& label);
Result<std::vector<McpServerDefinition>> parse_env_servers(std::string_view value);

}  // namespace tavik::mcp
