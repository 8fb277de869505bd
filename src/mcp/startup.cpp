#include "mcp/startup.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "mcp/http.hpp"
#include "mcp/sse.hpp"
#include "mcp/stdio.hpp"
#include "platform/log/log.hpp"

namespace tavik::mcp {
namespace {

constexpr std::string_view kWiringTarget = "tavik::tui::wiring";

// Name and value pairs in ascending name order, whether the client sent an object map or ACP's
// list of {name, value}: the list is a map too, a later entry of the same name replacing an
// earlier one, so a server sees the same pairs in the same order whichever form it came in.
HeaderPairs name_value_pairs(const json::Value& entry, const char* key) {
  HeaderPairs pairs;
  auto it = entry.find(key);
  if (it == entry.end()) return pairs;
  if (it->is_object()) {
    for (auto m = it->begin(); m != it->end(); ++m) {
      if (m.value().is_string()) pairs.emplace_back(m.key(), m.value().get<std::string>());
    }
  } else if (it->is_array()) {
    std::map<std::string, std::string> named;
    for (const auto& item : *it) {
      if (item.is_object() && item.value("name", json::Value()).is_string() &&
          item.value("value", json::Value()).is_string()) {
        named.insert_or_assign(item["name"].get<std::string>(), item["value"].get<std::string>());
      }
    }
    pairs.assign(named.begin(), named.end());
  }
  return pairs;
}

// What a list of pairs comes to once applied: the last value of each name (header names folded to
// lower case), in ascending name order.
json::OrderedValue applied_pairs(const HeaderPairs& pairs, bool fold_case) {
  std::map<std::string, std::string> applied;
  for (const auto& [name, value] : pairs) {
    std::string key = name;
    if (fold_case) {
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    applied[std::move(key)] = value;
  }
  json::OrderedValue o = json::OrderedValue::object();
  for (auto& [k, v] : applied) o[k] = v;
  return o;
}

std::string string_member(const json::Value& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// As the session request read it: `transport` is the tag, else an editor's `type`, else stdio.
Transport acp_transport(const json::Value& entry) {
  std::string tag = entry.contains("transport") ? string_member(entry, "transport") : string_member(entry, "type");
  if (tag == "http") return Transport::Http;
  if (tag == "sse") return Transport::Sse;
  return Transport::Stdio;
}

// A positional entry (tag first, then the fields) as the object it stands for.
json::Value as_object(const json::Value& entry) {
  if (!entry.is_array() || entry.empty() || !entry[0].is_string()) return entry;
  json::Value out = json::Value::object();
  const std::string tag = entry[0];
  out["type"] = tag;
  const std::vector<const char*> fields = tag == "stdio"
                                              ? std::vector<const char*>{"name", "command", "args", "env", "cwd"}
                                              : std::vector<const char*>{"name", "url", "headers"};
  for (std::size_t i = 0; i < fields.size() && i + 1 < entry.size(); ++i) out[fields[i]] = entry[i + 1];
  return out;
}

}  // namespace

std::chrono::milliseconds server_timeout(const McpServerDefinition& def) {
  const auto& configured = def.transport == Transport::Stdio ? def.stdio.timeout : def.http.timeout;
  return configured.value_or(kDefaultServerTimeout);
}

std::string timeout_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

namespace {

async::Task<void> announce_wait(std::chrono::milliseconds delay,
                                std::function<void(const McpServerDefinition&, std::chrono::milliseconds)> waiting,
                                McpServerDefinition def, std::shared_ptr<bool> announced) {
  co_await async::sleep(delay);
  *announced = true;
  waiting(def, server_timeout(def));
}

async::Task<McpStatus> connect_one(StdioMcpClient& stdio, HttpMcpClient& http_client, SseMcpClient& sse,
                                   const McpServerDefinition& def) {
  switch (def.transport) {
    case Transport::Stdio:
      co_return co_await stdio.spawn_server(def.stdio);
    case Transport::Http:
      co_return co_await http_client.connect(def.http);
    case Transport::Sse:
      co_return co_await sse.connect(def.http.name, def.http.url, def.http.headers, def.http.timeout);
  }
  co_return Unit{};
}

// What the user can change about a server that never answered: the transport's own text
// ("request `initialize` timed out") names neither the limit nor a way out.
std::string no_answer_hint(const McpServerDefinition& def) {
  const std::string what = def.transport == Transport::Stdio ? "that its command `" + def.stdio.command +
                                                                   "` runs an MCP server that answers on its "
                                                                   "standard output"
                                                             : "that " + def.http.url + " serves MCP";
  return ". It gave no answer within " + timeout_text(server_timeout(def)) + ": check " + what +
         ", raise `timeoutMs` in its entry, or remove `" + def.name() + "` from " + def.source +
         ", then start again";
}

}  // namespace

async::Task<Result<SharedMcpClient>> start_servers(std::vector<ChannelEntry> channel_entries,
                                                   std::vector<McpServerDefinition> definitions, StartWatch watch) {
  if (definitions.empty()) co_return SharedMcpClient();
  auto stdio = std::make_shared<StdioMcpClient>(std::move(channel_entries));
  auto http_client = std::make_shared<HttpMcpClient>();
  auto sse = std::make_shared<SseMcpClient>();
  for (auto& def : definitions) {
    const auto began = std::chrono::steady_clock::now();
    // A server that takes its time is named while it is awaited, or the user looks at a terminal
    // where nothing happens for as long as its time-out.
    auto announced = std::make_shared<bool>(false);
    std::optional<async::JoinHandle<void>> notice;
    if (watch.waiting) notice.emplace(async::spawn(announce_wait(watch.delay, watch.waiting, def, announced)));
    McpStatus started = co_await connect_one(*stdio, *http_client, *sse, def);
    if (notice) notice->abort();
    if (*announced && watch.settled) watch.settled(def, started.ok());
    if (!started) {
      std::string text = "failed to start MCP server `" + def.name() + "` from " + def.source + ": " +
                         started.error().display();
      if (std::chrono::steady_clock::now() - began >= server_timeout(def)) text += no_answer_hint(def);
      co_return Error(std::move(text));
    }
    log::info(kWiringTarget, "tavik: MCP server attached", {{"server", def.name()}, {"source", def.source}});
  }
  std::vector<SharedMcpClient> used;
  if (!stdio->empty()) used.push_back(stdio);
  if (!http_client->empty()) used.push_back(http_client);
  if (!sse->empty()) used.push_back(sse);
  co_return join_clients(std::move(used));
}

async::Task<Result<SharedMcpClient>> start_mcp_servers(std::vector<ChannelEntry> channel_entries,
                                                       McpConfigInputs inputs, StartWatch watch) {
  auto definitions = load_server_configs(inputs);
  if (!definitions) co_return std::move(definitions).error();
  co_return co_await start_servers(std::move(channel_entries), std::move(definitions).value(), std::move(watch));
}

async::Task<AcpMcpOutcome> connect_acp_servers(std::vector<json::Value> servers) {
  std::vector<json::Value> entries;
  entries.reserve(servers.size());
  for (const auto& s : servers) entries.push_back(as_object(s));
  // By transport, stdio first, then streamable HTTP, then SSE; within each, in the client's
  // order. The clients in use are joined in that same order.
  std::shared_ptr<StdioMcpClient> stdio;
  std::shared_ptr<HttpMcpClient> http_client;
  std::shared_ptr<SseMcpClient> sse;
  for (const Transport stage : {Transport::Stdio, Transport::Http, Transport::Sse}) {
    for (const auto& entry : entries) {
      if (acp_transport(entry) != stage) continue;
      switch (stage) {
        case Transport::Stdio: {
          if (!stdio) stdio = std::make_shared<StdioMcpClient>();
          StdioServerConfig config;
          config.name = string_member(entry, "name");
          config.command = string_member(entry, "command");
          if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
            for (const auto& a : *args) {
              if (a.is_string()) config.args.push_back(a.get<std::string>());
            }
          }
          config.env = name_value_pairs(entry, "env");
          if (auto cwd = entry.find("cwd"); cwd != entry.end() && cwd->is_string())
            config.cwd = cwd->get<std::string>();
          auto started = co_await stdio->spawn_server(std::move(config));
          if (!started) {
            co_return AcpMcpError{false, "failed to start ACP stdio MCP server: " + started.error().display()};
          }
          break;
        }
        case Transport::Http: {
          if (!http_client) http_client = std::make_shared<HttpMcpClient>();
          auto connected =
              co_await http_client->connect(HttpServerConfig{string_member(entry, "name"), string_member(entry, "url"),
                                                             name_value_pairs(entry, "headers"), std::nullopt});
          if (!connected) {
            co_return AcpMcpError{false, "failed to connect ACP HTTP MCP server: " + connected.error().display()};
          }
          break;
        }
        case Transport::Sse: {
          if (!sse) sse = std::make_shared<SseMcpClient>();
          auto connected = co_await sse->connect(string_member(entry, "name"), string_member(entry, "url"),
                                                 name_value_pairs(entry, "headers"), std::nullopt);
          if (!connected) {
            co_return AcpMcpError{false, "failed to connect ACP SSE MCP server: " + connected.error().display()};
          }
          break;
        }
      }
    }
  }
  std::vector<SharedMcpClient> used;
  if (stdio) used.push_back(stdio);
  if (http_client) used.push_back(http_client);
  if (sse) used.push_back(sse);

  if (used.empty()) {
    co_return AcpMcpError{true, "ACP mcpServers was non-empty but no supported MCP transports were configured"};
  }
  co_return join_clients(std::move(used));
}

std::string mcp_servers_fingerprint(const std::vector<json::Value>& servers) {
  json::OrderedValue list = json::OrderedValue::array();
  for (const auto& raw : servers) {
    const json::Value entry = as_object(raw);
    const Transport transport = acp_transport(entry);
    json::OrderedValue out = json::OrderedValue::object();
    out["transport"] = std::string(transport_name(transport));
    out["name"] = string_member(entry, "name");
    if (transport == Transport::Stdio) {
      out["command"] = string_member(entry, "command");
      if (auto args = entry.find("args"); args != entry.end() && args->is_array() && !args->empty()) {
        json::OrderedValue a = json::OrderedValue::array();
        for (const auto& s : *args) a.push_back(s.is_string() ? s.get<std::string>() : json::dump(s));
        out["args"] = std::move(a);
      }
      const auto env = name_value_pairs(entry, "env");
      if (!env.empty()) out["env"] = applied_pairs(env, false);
      if (auto cwd = entry.find("cwd"); cwd != entry.end() && cwd->is_string()) out["cwd"] = cwd->get<std::string>();
    } else {
      out["url"] = string_member(entry, "url");
      const auto headers = name_value_pairs(entry, "headers");
      if (!headers.empty()) out["headers"] = applied_pairs(headers, true);
    }
    list.push_back(std::move(out));
  }
  return json::dump(list);
}

async::Task<std::vector<McpServerTool>> list_all_tools(McpClient& client) {
  std::vector<McpServerTool> out;
  for (const auto& server : client.server_names()) {
    auto tools = co_await client.list_tools(server);
    if (!tools) continue;
    std::stable_sort(tools->begin(), tools->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& d : *tools) out.push_back({server, std::move(d)});
  }
  co_return out;
}

}  // namespace tavik::mcp
