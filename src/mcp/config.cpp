#include "mcp/config.hpp"

#include <cstdlib>
#include <map>
#include <set>

#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::mcp {

std::string_view transport_name(Transport transport) {
  switch (transport) {
    case Transport::Stdio:
      return "stdio";
    case Transport::Sse:
      return "sse";
    case Transport::Http:
      return "http";
  }
  return "stdio";
}

// One entry as written in a configuration file.
struct RawMcpServerConfig {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> type;
  std::optional<std::string> transport;
  std::optional<std::string> url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> headers_helper;
  std::optional<json::Value> oauth;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> timeout_ms;
};

json::ReadStatus read_json(const json::Node& n, RawMcpServerConfig& out) {
  return json::Record(n, "struct RawMcpServerConfig")
      .optional("command", out.command)
      .defaulted("args", out.args)
      .defaulted("env", out.env)
      .optional("type", out.type)
      .optional("transport", out.transport)
      .optional("url", out.url)
      .defaulted("headers", out.headers)
      .optional("headersHelper", out.headers_helper)
      .optional("oauth", out.oauth)
      .optional("cwd", out.cwd)
      .optional("timeoutMs", out.timeout_ms)
      .finish();
}

using RawServerMap = std::map<std::string, RawMcpServerConfig>;

struct McpConfigEnvelope {
  RawServerMap servers;
};

json::ReadStatus read_json(const json::Node& n, McpConfigEnvelope& out) {
  return json::Record(n, "struct McpConfigEnvelope").defaulted("mcpServers", out.servers).finish();
}

struct LocalMcpSettings {
  bool enable_all = false;
  std::vector<std::string> enabled;
  std::vector<std::string> disabled;
};

json::ReadStatus read_json(const json::Node& n, LocalMcpSettings& out) {
  return json::Record(n, "struct LocalMcpSettings")
      .defaulted("enableAllProjectMcpServers", out.enable_all)
      .defaulted("enabledMcpjsonServers", out.enabled)
      .defaulted("disabledMcpjsonServers", out.disabled)
      .finish();
}

namespace {

HeaderPairs pairs_of(const std::map<std::string, std::string>& map) { return HeaderPairs(map.begin(), map.end()); }

Result<McpServerDefinition> resolve_server(const std::string& name, const RawMcpServerConfig& raw,
                                           const std::string& source) {
  const std::string where = "`" + name + "` in " + source;
  if (raw.headers_helper) return Error("unsupported MCP server " + where + ": `headersHelper` is not supported yet");
  if (raw.oauth && !raw.oauth->is_null()) {
    return Error("unsupported MCP server " + where + ": `oauth` is not supported yet");
  }
  const std::optional<std::string>& selector = raw.type ? raw.type : raw.transport;
  Transport transport;
  if (selector) {
    if (text::ascii_iequals(*selector, "stdio")) {
      transport = Transport::Stdio;
    } else if (text::ascii_iequals(*selector, "http")) {
      transport = Transport::Http;
    } else if (text::ascii_iequals(*selector, "sse")) {
      transport = Transport::Sse;
    } else {
      return Error("unsupported MCP server " + where + ": transport `" + *selector + "` is not supported");
    }
  } else {
    transport = raw.url && !raw.command ? Transport::Http : Transport::Stdio;
  }
  std::optional<std::chrono::milliseconds> timeout;
  if (raw.timeout_ms)
    timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(*raw.timeout_ms, INT64_MAX / 1000000)));
  McpServerDefinition def;
  def.source = source;
  def.transport = transport;
  if (transport == Transport::Stdio) {
    if (!raw.command) {
      if (raw.url) return Error("invalid MCP server " + where + ": set `type: \"http\"` for URL-based MCP servers");
      return Error("invalid MCP stdio server " + where + ": `command` is required");
    }
    if (text::is_blank(*raw.command)) return Error("invalid MCP server " + where + ": `command` must not be empty");
    def.stdio = StdioServerConfig{name, *raw.command, raw.args, pairs_of(raw.env), raw.cwd, timeout};
    return def;
  }
  const char* kind = transport == Transport::Http ? "HTTP" : "SSE";
  if (!raw.url) return Error(std::string("invalid MCP ") + kind + " server " + where + ": `url` is required");
  if (text::is_blank(*raw.url)) {
    return Error(std::string("invalid MCP ") + kind + " server " + where + ": `url` must not be empty");
  }
  def.http = HttpServerConfig{name, *raw.url, pairs_of(raw.headers), timeout};
  return def;
}

Result<std::vector<McpServerDefinition>> resolve_all(const RawServerMap& map, const std::string& source) {
  std::vector<McpServerDefinition> out;
  for (const auto& [name, raw] : map) {
    auto def = resolve_server(name, raw, source);
    if (!def) return std::move(def).error();
    out.push_back(std::move(def).value());
  }
  return out;
}

class Register {
 public:
  Status add(std::vector<McpServerDefinition>& list, McpServerDefinition def) {
    auto [it, fresh] = names_.emplace(def.name(), def.source);
    if (!fresh) {
      return Error("duplicate MCP server `" + def.name() + "` configured by both " + it->second + " and " + def.source);
    }
    list.push_back(std::move(def));
    return ok_status();
  }

 private:
  std::map<std::string, std::string> names_;
};

// A project file that is there but cannot be read fails "failed to read <path>" with the reader's
// own reason ("No such file or directory (os error 2)", "it is a directory, not a regular file")
// as its cause (the doctor and the /mcp notice show the cause after the message).
Result<std::optional<std::string>> naming_the_file(const std::filesystem::path& path,
                                                   Result<std::optional<std::string>> read) {
  if (!read) return Error(read.error().reason()).context("failed to read " + fs::path_display(path));
  return read;
}

}  // namespace

McpConfigEnvironment McpConfigEnvironment::from_process() {
  McpConfigEnvironment env;
  auto read = [](const char* name) { return tavik::env::utf8(name); };
  env.servers_json = read("TAVIK_MCP_SERVERS_JSON");
  env.servers = read("TAVIK_MCP_SERVERS");
  return env;
}

Result<std::vector<McpServerDefinition>> parse_mcp_servers(std::string_view text, const std::string& label) {
  auto parsed = json::parse(text);
  if (!parsed) return Error(parsed.error().message()).context("failed to parse " + label + " as JSON MCP config");
  if (!parsed->is_object()) return Error(label + " must be a JSON object");
  if (parsed->contains("mcpServers")) {
    auto envelope = json::read_text<McpConfigEnvelope>(text);
    if (!envelope) return std::move(envelope).error().context("invalid MCP server schema in " + label);
    return resolve_all(envelope->servers, label);
  }
  auto bare = json::read_text<RawServerMap>(text);
  if (!bare) return std::move(bare).error().context("invalid bare MCP server object schema in " + label);
  return resolve_all(bare.value(), label);
}

Result<std::vector<McpServerDefinition>> parse_env_servers(std::string_view value) {
  constexpr const char* kLabel = "TAVIK_MCP_SERVERS";
  std::vector<McpServerDefinition> out;
  std::string_view rest = text::trim(value);
  for (;;) {
    const auto semi = rest.find(';');
    std::string_view entry = text::trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (!entry.empty()) {
      const auto colon = entry.find(':');
      if (colon == std::string_view::npos) {
        return Error(std::string("invalid ") + kLabel + " entry: " + std::string(entry));
      }
      const std::string name(text::trim(entry.substr(0, colon)));
      if (name.empty()) return Error(std::string("invalid ") + kLabel + " entry with empty server name");
      std::vector<std::string> words;
      std::string_view line = entry.substr(colon + 1);
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && std::string_view(" \t\n\f\r").find(line[i]) != std::string_view::npos) ++i;
        const std::size_t start = i;
        while (i < line.size() && std::string_view(" \t\n\f\r").find(line[i]) == std::string_view::npos) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
      }
      if (words.empty()) return Error("missing command for MCP server `" + name + "` in " + kLabel);
      McpServerDefinition def;
      def.source = kLabel;
      def.transport = Transport::Stdio;
      def.stdio.name = name;
      def.stdio.command = words.front();
      def.stdio.args.assign(words.begin() + 1, words.end());
      out.push_back(std::move(def));
    }
    if (semi == std::string_view::npos) break;
  }
  return out;
}

Result<std::vector<McpServerDefinition>> load_server_configs(const McpConfigInputs& inputs) {
  std::vector<McpServerDefinition> list_a;
  Register register_a;
  std::vector<McpServerDefinition> collected;
  for (std::size_t n = 0; n < inputs.config_values.size(); ++n) {
    const std::string_view value = text::trim(inputs.config_values[n]);
    if (value.empty()) continue;
    const std::string label = "--mcp-config[" + std::to_string(n + 1) + "]";
    std::string document;
    if (value.starts_with('{') || value.starts_with('[')) {
      document = std::string(value);
    } else {
      std::filesystem::path path(value);
      if (path.is_relative()) path = inputs.cwd / path;
      auto bytes = fs::read_stored_file_required(path, fs::kStoredFileLimit, "an MCP server configuration");
      if (!bytes || !text::is_valid_utf8(bytes.value())) {
        Error cause(bytes ? std::string("stream did not contain valid UTF-8") : bytes.error().reason());
        return std::move(cause).context("failed to read MCP config " + fs::path_display(path));
      }
      document = std::move(bytes).value();
    }
    auto defs = parse_mcp_servers(document, label);
    if (!defs) return std::move(defs).error();
    for (auto& d : defs.value()) collected.push_back(std::move(d));
  }
  for (auto& d : collected) {
    if (auto st = register_a.add(list_a, std::move(d)); !st) return std::move(st).error();
  }
  if (inputs.strict) return list_a;

  std::vector<McpServerDefinition> list_b;
  Register register_b;
  if (inputs.environment.servers_json && !text::is_blank(*inputs.environment.servers_json)) {
    auto defs = parse_mcp_servers(text::trim(*inputs.environment.servers_json), "TAVIK_MCP_SERVERS_JSON");
    if (!defs) return std::move(defs).error();
    for (auto& d : defs.value()) {
      if (auto st = register_b.add(list_b, std::move(d)); !st) return std::move(st).error();
    }
  }
  if (inputs.environment.servers && !text::is_blank(*inputs.environment.servers)) {
    auto defs = parse_env_servers(*inputs.environment.servers);
    if (!defs) return std::move(defs).error();
    for (auto& d : defs.value()) {
      if (auto st = register_b.add(list_b, std::move(d)); !st) return std::move(st).error();
    }
  }
  // A project's own servers run its commands: only a project the user trusts may start them.
  if (inputs.project_trusted) {
    const auto project_file = inputs.cwd / ".mcp.json";
    const std::string label = fs::path_display(project_file);
    // What a repository holds decides which programs start: read as settings are, so a FIFO
    // there cannot hold the start up and a link to a device cannot fill the memory.
    auto project = naming_the_file(
        project_file, fs::read_stored_file(project_file, fs::kStoredFileLimit, "an MCP server configuration"));
    if (!project) return std::move(project).error();
    if (project.value()) {
      auto envelope = json::read_text<McpConfigEnvelope>(*project.value());
      if (!envelope) return std::move(envelope).error().context("failed to parse project MCP config " + label);
      const auto approvals_file = inputs.cwd / ".tavik" / "settings.local.json";
      auto approvals_text = naming_the_file(approvals_file, fs::read_settings_file(approvals_file));
      if (!approvals_text) return std::move(approvals_text).error();
      LocalMcpSettings approvals;
      if (approvals_text.value()) {
        auto read = json::read_text<LocalMcpSettings>(*approvals_text.value());
        if (!read) {
          return std::move(read).error().context("failed to parse local MCP approval settings " +
                                                 fs::path_display(approvals_file));
        }
        approvals = std::move(read).value();
      }
      const std::set<std::string> enabled(approvals.enabled.begin(), approvals.enabled.end());
      const std::set<std::string> disabled(approvals.disabled.begin(), approvals.disabled.end());
      std::vector<McpServerDefinition> used;
      for (const auto& [name, raw] : envelope->servers) {
        if (disabled.contains(name)) continue;
        if (!approvals.enable_all && !enabled.contains(name)) continue;
        auto def = resolve_server(name, raw, label);
        if (!def) return std::move(def).error();
        used.push_back(std::move(def).value());
      }
      for (auto& d : used) {
        if (auto st = register_b.add(list_b, std::move(d)); !st) return std::move(st).error();
      }
    }
  }
  for (auto& d : list_b) {
    if (auto st = register_a.add(list_a, std::move(d)); !st) return std::move(st).error();
  }
  return list_a;
}

}  // namespace tavik::mcp
