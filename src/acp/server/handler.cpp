#include "acp/server/handler.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

#include "commands/builtin_catalogue.hpp"
#include "session/active_lock.hpp"
#include "platform/base/error.hpp"
#include "session/still_active.hpp"
#include "session/paths.hpp"
#include "session/queued_input.hpp"
#include "session/session_load.hpp"
#include "tasks/team_file.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "types/time_format.hpp"

namespace tavik::acp::handler {
namespace {

constexpr std::string_view kTarget = "tavik_acp::server::handler";

using JsonMap = std::map<std::string, json::Value>;

// ---- Params records ----------------------------------------------------------------------------

struct FsCapabilities {
  std::optional<bool> read_text_file;
  std::optional<bool> write_text_file;
};

struct ClientCapabilities {
  std::optional<FsCapabilities> fs;
  std::optional<bool> terminal;
  std::optional<JsonMap> meta;
};

struct ImplementationInfo {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> version;
};

struct InitializeParams {
  std::int32_t protocol_version = 0;
  ClientCapabilities client_capabilities;
  std::optional<ImplementationInfo> client_info;
};

enum class McpTransport : std::uint8_t { Stdio, Http, Sse };
constexpr json::EnumEntry<McpTransport> kTransportEntries[] = {
    {McpTransport::Stdio, "stdio"}, {McpTransport::Http, "http"}, {McpTransport::Sse, "sse"}};
constexpr auto kTransports = json::enum_table(kTransportEntries);

// One `mcpServers` entry as far as the checks look at it; the entry itself travels on as JSON.
struct McpServerEntry {
  McpTransport transport = McpTransport::Stdio;
  std::string name;
  std::string command;
  std::string url;
};

struct McpServerList {
  std::vector<json::Value> values;
  std::vector<McpServerEntry> entries;
};

struct SessionNewParams {
  std::string cwd;
  McpServerList mcp_servers;
};

struct SessionLoadParams {
  std::string cwd;
  std::string session_id;
  McpServerList mcp_servers;
};

struct SessionListParams {
  std::optional<std::string> cwd;
  std::optional<std::string> cursor;
};

struct SessionSetConfigOptionParams {
  std::string session_id;
  std::string config_id;
  std::string value;
};

struct SessionPromptParams {
  std::string session_id;
  std::vector<protocol::acp::ContentBlock> prompt;
  std::optional<JsonMap> meta;
};

struct SessionCancelParams {
  std::string session_id;
};

json::ReadStatus read_json(const json::Node& n, FsCapabilities& out) {
  return json::Record(n, "struct FsCapabilities")
      .defaulted("readTextFile", out.read_text_file)
      .defaulted("writeTextFile", out.write_text_file)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ClientCapabilities& out) {
  return json::Record(n, "struct ClientCapabilities")
      .defaulted("fs", out.fs)
      .defaulted("terminal", out.terminal)
      .defaulted("_meta", out.meta)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ImplementationInfo& out) {
  return json::Record(n, "struct ImplementationInfo")
      .required("name", out.name)
      .defaulted("title", out.title)
      .defaulted("version", out.version)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, InitializeParams& out) {
  return json::Record(n, "struct InitializeParams")
      .required("protocolVersion", out.protocol_version)
      .required("clientCapabilities", out.client_capabilities)
      .defaulted("clientInfo", out.client_info)
      .finish();
}

// `env` and `headers` are maps of names to values. Editors speaking the protocol (its client SDK
// among them) send every entry in another form: stdio untagged or tagged "stdio" on `type`, http
// and sse tagged on `type`, and `env`/`headers` as lists of {"name", "value"} objects. Refusing
// that form would refuse every MCP server an editor passes, so it is taken too; an entry tagged on
// `transport`, or written as an array, is held to the map form and its errors.
struct NameValue {
  std::string name;
  std::string value;
};

struct NameValueList {
  bool editor_form = false;  // a list of name/value objects is taken too
  std::vector<NameValue> items;
};

json::ReadStatus read_json(const json::Node& n, NameValue& out) {
  return json::Record(n, "struct EnvVariable").required("name", out.name).required("value", out.value).finish();
}

json::ReadStatus read_json(const json::Node& n, NameValueList& out) {
  if (out.editor_form && n->is_array()) return json::read_json(n, out.items);
  std::map<std::string, std::string> map;
  json::ReadStatus st = json::read_json(n, map);
  for (auto& [name, value] : map) out.items.push_back({name, std::move(value)});
  return st;
}

std::size_t mcp_field_count(McpTransport transport) { return transport == McpTransport::Stdio ? 5 : 3; }

json::ReadStatus read_mcp_fields(const json::Node& n, McpTransport transport, bool editor_form,
                                 McpServerEntry& out) {
  std::vector<std::string> args;
  NameValueList env{editor_form, {}};
  std::optional<std::string> cwd;
  NameValueList headers{editor_form, {}};
  std::string expecting;
  switch (transport) {
    case McpTransport::Stdio:
      expecting = "struct variant McpServerConfig::Stdio";
      break;
    case McpTransport::Http:
      expecting = "struct variant McpServerConfig::Http";
      break;
    case McpTransport::Sse:
      expecting = "struct variant McpServerConfig::Sse";
      break;
  }
  json::Record record(n, expecting);
  record.ignore_key("transport").ignore_key("type");
  record.required("name", out.name);
  if (transport == McpTransport::Stdio) {
    record.required("command", out.command).defaulted("args", args).defaulted("env", env).defaulted("cwd", cwd);
  } else {
    record.required("url", out.url).defaulted("headers", headers);
  }
  return record.finish();
}

// The tag an editor puts on `type` (see the name/value lists above); none for any other value.
std::optional<McpTransport> editor_tag(const json::Value& entry) {
  const auto it = entry.find("type");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return kTransports.find(it->get_ref<const std::string&>());
}

// Tagged on `transport`; the positional form starts with the tag.
json::ReadStatus read_json(const json::Node& n, McpServerEntry& out) {
  if (n->is_array()) {
    if (n->empty()) return json::missing_field("transport");
    const json::Node tag = n.child((*n)[0]);
    if (!tag->is_string()) return json::invalid_type(tag, "variant identifier");
    const auto transport = kTransports.find(tag->get_ref<const std::string&>());
    if (!transport) return json::unknown_variant(tag->get_ref<const std::string&>(), kTransports.names());
    out.transport = *transport;
    // The fields are read first; elements past the variant's fields are refused after them.
    const std::size_t given = n->size() - 1;
    const std::size_t fields = mcp_field_count(out.transport);
    json::Value rest = json::Value::array();
    for (std::size_t i = 1; i < n->size() && i <= fields; ++i) rest.push_back((*n)[i]);
    if (json::ReadStatus st = read_mcp_fields(json::Node(rest), out.transport, false, out); !st) return st;
    if (given > fields) return json::invalid_length(given, std::to_string(fields) + " elements in sequence");
    return {};
  }
  if (!n->is_object()) return json::invalid_type(n, "internally tagged enum McpServerConfig");
  const bool editor_form = !n->contains("transport");
  if (!editor_form) {
    json::ReadStatus st =
        json::read_tagged(n, "transport", "internally tagged enum McpServerConfig", kTransports, out.transport);
    if (!st) return st;
  } else if (auto tag = editor_tag(*n)) {
    out.transport = *tag;
  } else if (!n->contains("type") && n->contains("command")) {
    out.transport = McpTransport::Stdio;  // the editor's untagged stdio entry
  } else {
    return json::missing_field("transport", n.end_offset());
  }
  return read_mcp_fields(n.without_positions(), out.transport, editor_form, out);
}

json::ReadStatus read_json(const json::Node& n, McpServerList& out) {
  std::vector<McpServerEntry> entries;
  json::ReadStatus st = json::read_json(n, entries);
  if (!st) return st;
  out.entries = std::move(entries);
  out.values.assign(n->begin(), n->end());
  return {};
}

json::ReadStatus read_json(const json::Node& n, SessionNewParams& out) {
  return json::Record(n, "struct SessionNewParams")
      .required("cwd", out.cwd)
      .defaulted("mcpServers", out.mcp_servers)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SessionLoadParams& out) {
  return json::Record(n, "struct SessionLoadParams")
      .required("sessionId", out.session_id)
      .required("cwd", out.cwd)
      .defaulted("mcpServers", out.mcp_servers)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SessionListParams& out) {
  return json::Record(n, "struct SessionListParams").defaulted("cwd", out.cwd).defaulted("cursor", out.cursor).finish();
}

json::ReadStatus read_json(const json::Node& n, SessionSetConfigOptionParams& out) {
  return json::Record(n, "struct SessionSetConfigOptionParams")
      .required("sessionId", out.session_id)
      .required("configId", out.config_id)
      .required("value", out.value)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SessionPromptParams& out) {
  return json::Record(n, "struct SessionPromptParams")
      .required("sessionId", out.session_id)
      .required("prompt", out.prompt)
      .defaulted("_meta", out.meta)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, SessionCancelParams& out) {
  return json::Record(n, "struct SessionCancelParams").required("sessionId", out.session_id).finish();
}

// ---- Common steps ------------------------------------------------------------------------------

session::JsonRpcError rpc_error(std::int32_t code, std::string message) {
  return jsonrpc::make_error(code, std::move(message));
}

session::JsonRpcError not_initialized() {
  return rpc_error(session::rpc_code::kInvalidRequest, "Not initialized. Call initialize first.");
}

template <class T>
session::RpcResult<T> decode_params(std::string_view method, const std::optional<json::Value>& params,
                                    bool params_required) {
  T out{};
  if (!params) {
    if (params_required) return rpc_error(session::rpc_code::kInvalidParams, std::string(method) + " requires params");
    return out;
  }
  json::ReadStatus st = read_json(json::Node(*params), out);
  if (!st) return rpc_error(session::rpc_code::kInvalidParams, std::string(method) + " params: " + st.text());
  return out;
}

// ---- Methods -----------------------------------------------------------------------------------

session::RpcResult<json::Value> initialize(AcpServerState& state, const std::optional<json::Value>& params) {
  auto decoded = decode_params<InitializeParams>("initialize", params, true);
  if (!decoded) return std::move(decoded).error();
  if (!state.registry->mark_initialized()) return rpc_error(session::rpc_code::kInvalidRequest, "Already initialized");
  const std::int32_t version = std::min(decoded->protocol_version, state.protocol_version);
  json::Value result = json::Value::object();
  result["protocolVersion"] = version;
  result["agentCapabilities"] = state.capabilities.to_json();
  result["authMethods"] = json::Value::array();
  result["agentInfo"] =
      json::Value{{"name", state.agent_name}, {"title", state.agent_title}, {"version", state.agent_version}};
  return result;
}

// A session's working directory decides whose project settings (rules, hooks) apply, so it must
// name one existing folder exactly: absolute, no NUL byte, present. An empty text means the
// process's own directory. A stored session may be loaded after its folder is gone (its history
// is still worth reading), so only a new session must name an existing folder.
std::optional<session::JsonRpcError> invalid_session_cwd(std::string_view method, std::string_view cwd,
                                                         bool must_exist) {
  if (cwd.empty()) return std::nullopt;
  const std::string m(method);
  if (cwd.find('\0') != std::string_view::npos) {
    return rpc_error(session::rpc_code::kInvalidParams,
                     m + " params: `cwd` contains a NUL byte; pass the folder's absolute path");
  }
  if (cwd.front() != '/') {
    return rpc_error(session::rpc_code::kInvalidParams, m + " params: `cwd` must be an absolute path, got `" +
                                                            text::to_valid_utf8(cwd) +
                                                            "`; pass the folder's absolute path");
  }
  std::error_code ec;
  if (must_exist && !std::filesystem::is_directory(std::filesystem::path(std::string(cwd)), ec)) {
    return rpc_error(session::rpc_code::kInvalidParams,
                     m + " params: `cwd` " + text::to_valid_utf8(cwd) +
                         " is not an existing folder; create it or pass an existing one");
  }
  return std::nullopt;
}

// Runs the host's handling of a session just created or loaded.
async::Task<void> announce_start(AcpServerState& state, const json::Value& result, std::string source) {
  auto id = result.find("sessionId");
  if (id == result.end() || !id->is_string()) co_return;
  auto session = state.registry->lookup_session(id->get_ref<const std::string&>());
  if (!session) co_return;
  co_await state.on_session_lifecycle(
      SessionLifecycleEvent{session->session_id, session->cwd, std::move(source)});
}

// A session is open in at most one front end at a time: two writers of one transcript would fork
// its parent chain and a later load would keep only one branch. The session this connection opens
// is held for as long as the connection lasts; one held elsewhere (another `--acp` process, the
// interactive interface) is refused with the text the interface gives for the same case; so is one
// whose lock cannot be taken at all (`failed_text` then leads the reason).
std::optional<session::JsonRpcError> hold_session(const AcpServerState& state, const std::string& cwd,
                                                  const std::string& session_id, std::string_view refused_text,
                                                  std::string_view failed_text) {
  if (!state.session_locks) return std::nullopt;
  Error error;
  switch (state.session_locks->hold(session::projects_dir(), cwd, session_id, &error)) {
    case session::HeldSessionLocks::Hold::Held:
      return std::nullopt;
    case session::HeldSessionLocks::Hold::Busy:
      log::info(kTarget, "tavik-acp session is open in another front end; refused", {{"session_id", session_id}});
      return rpc_error(session::rpc_code::kInternalError, std::string(refused_text));
    case session::HeldSessionLocks::Hold::Failed:
      log::warn(kTarget, "tavik-acp failed to take the session's active lock",
                {{"session_id", session_id}, {"error", error.message()}});
      return rpc_error(session::rpc_code::kInternalError,
                       std::string(failed_text) + "could not acquire active lock: " + error.message());
  }
  return std::nullopt;
}

session::RpcResult<json::Value> session_new(AcpServerState& state, const std::optional<json::Value>& params) {
  if (!state.registry->initialized()) return not_initialized();
  auto decoded = decode_params<SessionNewParams>("session/new", params, true);
  if (!decoded) return std::move(decoded).error();
  if (auto fault = validate_mcp_servers("session/new", decoded->mcp_servers.values)) return std::move(*fault);
  if (auto fault = invalid_session_cwd("session/new", decoded->cwd, true)) return std::move(*fault);
  auto cwd = session::resolve_cwd(decoded->cwd);
  if (!cwd) return std::move(cwd).error();
  const session::SessionState created =
      state.registry->create_session(std::move(cwd).value(), std::move(decoded->mcp_servers.values));
  if (auto refused = hold_session(state, created.cwd, created.session_id,
                                  "Cannot start a new session because the new session id is already active.",
                                  "Cannot start a new session: ")) {
    state.registry->remove_session(created.session_id);
    return std::move(*refused);
  }
  auto commands = tavik::commands::slash_commands::protocol_catalogue(static_cast<bool>(state.set_coordinator_mode));
  state.registry->set_available_commands(created.session_id, commands);
  // The shared list holds the mode another session last chose; a new session runs in its own
  // mode, so it is told that one rather than a mode it does not have.
  const auto options = session::options_for_session(state.config_options->snapshot(), created.permission_mode);
  json::Value result = json::Value::object();
  result["sessionId"] = created.session_id;
  result["configOptions"] = session::config_options_to_json(options);
  result["slashCommands"] = protocol::serialize_slash_commands(commands);
  log::debug(kTarget, "tavik-acp session created", {{"session_id", created.session_id}, {"cwd", created.cwd}});
  return result;
}

session::RpcResult<json::Value> session_set_config_option(AcpServerState& state,
                                                          const std::optional<json::Value>& params) {
  if (!state.registry->initialized()) return not_initialized();
  auto decoded = decode_params<SessionSetConfigOptionParams>("session/set_config_option", params, true);
  if (!decoded) return std::move(decoded).error();
  auto options = apply_session_config_option(state, decoded->session_id, decoded->config_id, decoded->value);
  if (!options) return std::move(options).error();
  if (auto mode = state.registry->permission_mode(decoded->session_id)) {
    *options = session::options_for_session(std::move(*options), *mode);
  }
  return json::Value{{"configOptions", session::config_options_to_json(*options)}};
}

// The projects root is resolved per request, so a configuration directory changed in the
// environment between requests is honoured like everywhere else in the store. Reading a long
// transcript takes a while: it runs on the blocking pool, so other sessions' updates and
// cancellations keep flowing meanwhile. `scratch` gets what the reading left to free, for the
// conversion that follows.
async::Task<session::RpcResult<json::Value>> session_load(SharedServerState state, std::optional<json::Value> params,
                                                          std::shared_ptr<const void>& scratch) {
  if (!state->registry->initialized()) co_return not_initialized();
  auto decoded = decode_params<SessionLoadParams>("session/load", params, true);
  if (!decoded) co_return std::move(decoded).error();
  if (auto fault = validate_mcp_servers("session/load", decoded->mcp_servers.values)) co_return std::move(*fault);
  if (auto fault = invalid_session_cwd("session/load", decoded->cwd, false)) co_return std::move(*fault);
  auto registry = state->registry;
  auto left = std::make_shared<std::shared_ptr<const void>>();
  auto answer = co_await async::blocking(
      [state, registry, left, request = std::move(decoded).value()]() mutable -> session::RpcResult<json::Value> {
        // Held before the transcript is read: read first, a writer elsewhere could still append
        // entries this process would never see, and its next turn would chain onto a stale tail.
        const bool held_before = state->session_locks && state->session_locks->holds(request.session_id);
        if (session::is_valid_id(request.session_id)) {
          if (auto cwd = session::resolve_cwd(request.cwd)) {
            if (auto refused = hold_session(*state, cwd.value(), request.session_id,
                                            session::still_active_message(request.session_id),
                                            "Failed to resume session: ")) {
              // A lock that cannot be taken for an id with no stored transcript (one whose lock
              // file name is too long, say) guards nothing: the answer is the load's own.
              if (auto absent = session::absent_transcript_answer(session::projects_dir(), request.session_id,
                                                                  request.cwd)) {
                return std::move(*absent);
              }
              return std::move(*refused);
            }
          }
        }
        auto loaded = session::load_session(*registry, session::projects_dir(), request.session_id, request.cwd,
                                            std::move(request.mcp_servers.values), left.get());
        if (!loaded) {
          if (!held_before && state->session_locks) state->session_locks->release(request.session_id);
          return std::move(loaded).error();
        }
        log::debug(kTarget, "tavik-acp session loaded", {{"session_id", loaded->session_id}, {"cwd", loaded->cwd}});
        // A team this session leads, made by an earlier process, is this process's team again,
        // so that its turns read the lead's inbox as the session that made it did.
        if (!tasks::current_team_name()) {
          if (auto team = tasks::team_led_by_session(loaded->session_id)) {
            tasks::set_current_team(*team);
            log::info(kTarget, "tavik-acp loaded session leads a team",
                      {{"session_id", loaded->session_id}, {"team", *team}});
          }
        }
        return json::Value{{"sessionId", loaded->session_id}};
      });
  scratch = std::move(*left);
  co_return answer;
}

// Listing reads the project folder and one small metadata file per stored session: on the
// blocking pool too.
async::Task<session::RpcResult<json::Value>> session_list(SharedServerState state, std::optional<json::Value> params) {
  if (!state->registry->initialized()) co_return not_initialized();
  auto decoded = decode_params<SessionListParams>("session/list", params, false);
  if (!decoded) co_return std::move(decoded).error();
  // The cursor is read and ignored: the list is never split into pages.
  auto registry = state->registry;
  co_return co_await async::blocking([registry, cwd = std::move(decoded->cwd)]() -> session::RpcResult<json::Value> {
    auto listed = session::list_sessions(*registry, session::projects_dir(), cwd);
    if (!listed) return std::move(listed).error();
    json::Value sessions = json::Value::array();
    for (const session::SessionState& s : listed.value()) {
      json::Value entry = json::Value::object();
      entry["sessionId"] = s.session_id;
      entry["cwd"] = s.cwd;
      if (s.title) entry["title"] = *s.title;
      entry["updatedAt"] = time_format::format_iso8601_utc(s.updated_at);
      sessions.push_back(std::move(entry));
    }
    return json::Value{{"sessions", std::move(sessions)}};
  });
}

constexpr std::string_view kUltraworkReminder =
    "<system-reminder>\nThe user explicitly requested ultrawork workflow orchestration. Use the Workflow tool to "
    "fulfill this request. This opt-in is a quality dial, not just permission: aim for the most exhaustive, correct "
    "result the task allows, and lean toward adversarially verifying findings rather than trusting a single pass. "
    "For research/review/audit-style requests, include a verification stage (adversarial refuters, a multi-lens "
    "judge vote, or a completeness critic) scaled to the request.\n</system-reminder>\n\n";

}  // namespace

std::optional<session::JsonRpcError> validate_mcp_servers(std::string_view method,
                                                          const std::vector<json::Value>& servers) {
  std::vector<std::string> seen;
  const std::string m(method);
  for (const json::Value& server : servers) {
    McpServerEntry entry;
    if (!read_json(json::Node(server), entry)) {
      return rpc_error(session::rpc_code::kInvalidParams, m + " params: malformed mcpServers entry");
    }
    const std::string name(text::trim(entry.name));
    if (name.empty())
      return rpc_error(session::rpc_code::kInvalidParams, m + " mcpServers entries require non-blank name");
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return rpc_error(session::rpc_code::kInvalidParams, m + " mcpServers contains duplicate server name: " + name);
    }
    seen.push_back(name);
    switch (entry.transport) {
      case McpTransport::Stdio:
        if (text::trim(entry.command).empty()) {
          return rpc_error(session::rpc_code::kInvalidParams,
                           m + " mcpServers stdio server `" + name + "` requires non-blank command");
        }
        break;
      case McpTransport::Http:
      case McpTransport::Sse:
        if (text::trim(entry.url).empty()) {
          const char* kind = entry.transport == McpTransport::Http ? "http" : "sse";
          return rpc_error(session::rpc_code::kInvalidParams,
                           m + " mcpServers " + kind + " server `" + name + "` requires non-blank url");
        }
        break;
    }
  }
  return std::nullopt;
}

bool apply_ultrawork_command(std::vector<protocol::acp::ContentBlock>& blocks) {
  for (auto& block : blocks) {
    auto* text_block = block.get_if<protocol::acp::TextContent>();
    if (!text_block) continue;
    const std::string_view view = text::trim_start(text_block->text);
    const bool asked =
        view == "/ulw" || view == "/ultrawork" || view.starts_with("/ulw ") || view.starts_with("/ultrawork ");
    if (asked) text_block->text.insert(0, kUltraworkReminder);
    return asked;
  }
  return false;
}

std::optional<commands::CeoCommand> take_ceo_command(std::vector<protocol::acp::ContentBlock>& blocks) {
  for (auto& block : blocks) {
    auto* text_block = block.get_if<protocol::acp::TextContent>();
    if (!text_block) continue;
    auto command = commands::parse_ceo_command(text::trim_end(text::trim_start(text_block->text)));
    if (command && command->kind == commands::CeoCommand::Kind::Task) text_block->text = command->task;
    return command;
  }
  return std::nullopt;
}

session::RpcResult<std::vector<protocol::ConfigOption>> apply_session_config_option(AcpServerState& state,
                                                                                    std::string_view session_id,
                                                                                    std::string_view id,
                                                                                    std::string_view value) {
  std::optional<std::string> previous;
  {
    const auto before = state.config_options->snapshot();
    if (const auto* option = session::find_config_option(before, id)) previous = option->current_value;
  }
  auto options = state.config_options->apply(id, value);
  const protocol::ConfigOption* option = session::find_config_option(options, id);
  const bool accepted = option != nullptr && session::config_option_allows(*option, value);
  if (accepted && id == "permissions") state.registry->set_config_value(session_id, std::string(value));
  if (accepted && state.on_config_change) {
    if (Status kept = state.on_config_change(std::string(id), std::string(value)); !kept) {
      if (previous) state.config_options->apply(id, *previous);
      return rpc_error(session::rpc_code::kInternalError,
                       "failed to change " + std::string(id) + ": " + kept.error().message());
    }
  }
  return options;
}

std::vector<protocol::ConfigOption> set_session_config_option(AcpServerState& state, std::string_view session_id,
                                                              std::string_view id, std::string_view value) {
  auto options = apply_session_config_option(state, session_id, id, value);
  return options ? std::move(*options) : state.config_options->snapshot();
}

namespace {

// What a prompt's reply says of the turn that ran it.
session::RpcResult<json::Value> prompt_reply(const session::PromptTurnOutcome& outcome) {
  if (const auto* reason = std::get_if<session::TurnStopReason>(&outcome.value)) {
    return json::Value{{"stopReason", std::string(session::stop_reason_wire_text(*reason))}};
  }
  const auto& error = std::get<session::PromptExecutorError>(outcome.value);
  if (error.kind == session::PromptExecutorError::Kind::Cancelled) {
    return json::Value{{"stopReason", std::string(session::stop_reason_wire_text(session::TurnStopReason::Cancelled))}};
  }
  return rpc_error(session::rpc_code::kInternalError, "prompt executor failed: " + error.display());
}

// Runs one turn in the slot `start` claimed. The messages the session queued meanwhile go into
// the turn; when it is over they are answered with its outcome.
async::Task<session::RpcResult<json::Value>> run_prompt_turn(SharedServerState state, std::string session_id,
                                                             session::PromptTurnStart start,
                                                             std::vector<protocol::acp::ContentBlock> prompt) {
  session::PromptTurnGuard guard(*state->registry, session_id, start.turn.turn_id);
  session::SharedQueuedInput queued = state->registry->queued_input(session_id);
  session::SharedPromptExecutor executor = state->prompt_executor;

  session::PromptTurnRequest request;
  request.session_id = session_id;
  request.cwd = start.session.cwd;
  request.prompt = std::move(prompt);
  request.mcp_servers = start.session.mcp_servers;
  request.interrupt = start.turn.interrupt;
  request.publisher = state->publisher;
  request.permission_asker = state->permission_asker;
  request.queued_input = queued;
  request.additional_directories = state->additional_directories;
  // `/ceo` switches coordinator mode for the turns from this one on; alone it runs no turn and
  // says what it did, with a task the task is the turn's prompt.
  std::optional<std::string> ceo_reply;
  if (state->set_coordinator_mode) {
    if (auto ceo = take_ceo_command(request.prompt)) {
      const bool on = ceo->kind != commands::CeoCommand::Kind::Off;
      const bool changed = state->set_coordinator_mode(session_id, on);
      if (ceo->kind != commands::CeoCommand::Kind::Task) {
        ceo_reply = changed ? (on ? "Entered coordinator mode." : "Exited coordinator mode.")
                            : (on ? "Coordinator mode is already on." : "Coordinator mode is already off.");
      }
    }
  }
  if (apply_ultrawork_command(request.prompt)) request.tool_policy = session::workflow_controller_policy();

  log::debug(kTarget, "tavik-acp prompt turn started", {{"session_id", session_id}});
  session::PromptTurnOutcome outcome;
  std::exception_ptr failure;
  try {
    if (ceo_reply) {
      if (state->publisher) {
        co_await state->publisher->publish_update(
            session_id, protocol::SessionUpdate(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(*ceo_reply)}));
      }
      outcome = session::PromptTurnOutcome::finished(session::TurnStopReason::EndTurn);
    } else {
      outcome = co_await executor->execute(std::move(request));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled handler (the connection is going away) ends with its cancellation.
    if (async::is_cancellation(failure)) std::rethrow_exception(failure);
    outcome = session::PromptTurnOutcome::error(session::PromptExecutorError::failed(exception_text(failure)));
  }
  // The slot is free and the taken messages answered in one step, so a waiting message sees
  // either its answer or a free slot.
  guard.end();
  if (queued) queued->settle_taken(outcome);
  co_return prompt_reply(outcome);
}

// Withdraws a queued message that is still waiting when its request ends early.
struct QueuedWithdrawal {
  session::SharedQueuedInput queue;
  std::string uuid;
  ~QueuedWithdrawal() {
    if (queue) queue->withdraw(uuid);
  }
};

// A message sent in the queued-input form while the session's turn runs waits for that turn:
// the turn takes it between two model requests (its reply is then the turn's), or, when the turn
// ends without taking it, it runs as the session's next turn.
async::Task<session::RpcResult<json::Value>> queue_prompt(SharedServerState state, std::string session_id,
                                                          std::string uuid,
                                                          std::vector<protocol::acp::ContentBlock> prompt) {
  session::SharedQueuedInput queue = state->registry->queued_input(session_id);
  if (!queue) co_return rpc_error(session::rpc_code::kInvalidParams, "Session not found: " + session_id);
  if (!queue->push(session::QueuedPrompt{uuid, prompt})) {
    co_return rpc_error(session::rpc_code::kInvalidParams,
                        "session/prompt: a message with queued-input uuid " + uuid +
                            " is already queued; give each queued message its own uuid");
  }
  state->registry->append_prompt_blocks(session_id, prompt);
  log::debug(kTarget, "tavik-acp prompt queued behind the running turn", {{"session_id", session_id}});
  QueuedWithdrawal withdrawal{queue, uuid};
  for (;;) {
    const auto seen = queue->changed().epoch();
    session::QueuedPromptFate fate = queue->fate(uuid);
    if (fate.state == session::QueuedPromptFate::State::Answered) co_return prompt_reply(*fate.outcome);
    if (fate.state == session::QueuedPromptFate::State::Unknown) {
      co_return rpc_error(session::rpc_code::kInternalError,
                          "session/prompt: the queued message " + uuid + " was lost");
    }
    if (fate.state == session::QueuedPromptFate::State::Waiting) {
      auto start = state->registry->begin_prompt_turn(session_id);
      if (start) {
        queue->withdraw(uuid);
        co_return co_await run_prompt_turn(state, session_id, std::move(*start), std::move(prompt));
      }
      if (start.error().code != session::rpc_code::kInvalidRequest) co_return std::move(start).error();
    }
    co_await queue->changed().wait(seen);
  }
}

}  // namespace

async::Task<session::RpcResult<json::Value>> handle_session_prompt(SharedServerState state,
                                                                   std::optional<json::Value> params) {
  if (!state->registry->initialized()) co_return not_initialized();
  auto decoded = decode_params<SessionPromptParams>("session/prompt", params, true);
  if (!decoded) co_return std::move(decoded).error();
  auto start = state->registry->begin_prompt_turn(decoded->session_id);
  if (!start) {
    // A running turn refuses a second prompt, unless the client sent it in the queued-input form.
    auto uuid = session::queued_marker_uuid(decoded->prompt);
    if (!uuid || start.error().code != session::rpc_code::kInvalidRequest) co_return std::move(start).error();
    co_return co_await queue_prompt(std::move(state), std::move(decoded->session_id), std::move(*uuid),
                                    std::move(decoded->prompt));
  }
  // A prompt with no content blocks is not refused: it asks the engine to go on from the saved
  // conversation (a user message the session never got a reply to), and the engine answers why
  // when there is none.
  state->registry->append_prompt_blocks(decoded->session_id, decoded->prompt);
  co_return co_await run_prompt_turn(std::move(state), std::move(decoded->session_id), std::move(*start),
                                     std::move(decoded->prompt));
}

async::Task<session::RpcResult<json::Value>> dispatch_request(SharedServerState state, std::string method,
                                                              std::optional<json::Value> params) {
  if (method == "initialize") co_return initialize(*state, params);
  if (method == "session/new") {
    auto created = session_new(*state, params);
    if (created && state->on_session_lifecycle) co_await announce_start(*state, created.value(), "startup");
    co_return created;
  }
  if (method == "session/load") {
    auto keep = state;
    std::shared_ptr<const void> scratch;
    auto loaded = co_await session_load(std::move(state), std::move(params), scratch);
    // Before the start hooks run: the conversation is made ready meanwhile.
    if (loaded) {
      auto id = loaded.value().find("sessionId");
      if (id != loaded.value().end() && id->is_string())
        keep->prompt_executor->session_loaded(id->get_ref<const std::string&>(), std::move(scratch));
    }
    if (loaded && keep->on_session_lifecycle) co_await announce_start(*keep, loaded.value(), "resume");
    co_return loaded;
  }
  if (method == "session/list") co_return co_await session_list(std::move(state), std::move(params));
  if (method == "session/set_config_option") co_return session_set_config_option(*state, params);
  if (method == "session/prompt") co_return co_await handle_session_prompt(std::move(state), std::move(params));
  co_return rpc_error(session::rpc_code::kMethodNotFound, "Method not found: " + method);
}

async::Task<void> handle_notification(SharedServerState state, std::string method, std::optional<json::Value> params) {
  if (method != "session/cancel") {
    log::debug(kTarget, "tavik-acp ignoring unrecognized notification", {{"method", method}});
    co_return;
  }
  if (!params) {
    log::warn(kTarget, "tavik-acp ignoring session/cancel with no params");
    co_return;
  }
  SessionCancelParams decoded;
  if (json::ReadStatus st = read_json(json::Node(*params), decoded); !st) {
    const std::string error = st.text();
    log::warn(kTarget, "tavik-acp ignoring malformed session/cancel params", {{"error", error}});
    co_return;
  }
  // A session without a running turn has nothing to stop: the cancel changes nothing.
  (void)state->registry->cancel_prompt_turn(decoded.session_id);
}

}  // namespace tavik::acp::handler
