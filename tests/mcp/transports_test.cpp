// The three transports against real servers: the reference server over stdio, SSE and
// streamable HTTP, and the scripted stdio server for the faults a real server can show.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mcp/http.hpp"
#include "mcp/sse.hpp"
#include "mcp/startup.hpp"
#include "mcp/stdio.hpp"
#include "support/http_server/http_server.hpp"
#include "support/log_capture.hpp"
#include "mcp/live_servers.hpp"

namespace tavik::mcp {
namespace {

using async::Task;
using testing::everything_server;
using testing::scripted_server;

template <class F>
void run(F body) {
  async::Runtime rt;
  rt.block_on(body());
}

StdioServerConfig node_server(std::string name, std::vector<std::string> args) {
  StdioServerConfig c;
  c.name = std::move(name);
  c.command = "node";
  c.args = std::move(args);
  return c;
}

// Until the process `pid` has let go of its files: it is gone, or it is a zombie none of whose
// threads still runs. A child's output can end a moment before its input is closed.
Task<void> wait_until_exited(int pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) co_return;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) co_return;
    std::istringstream fields(line.substr(name_end + 1));
    std::string state;
    std::string field;
    fields >> state;
    for (int k = 4; k < 20 && fields >> field;) ++k;  // up to the thread count, field 20
    std::string threads;
    fields >> threads;
    if (state == "Z" && threads == "1") co_return;
    co_await async::sleep(std::chrono::milliseconds(10));
  }
}

std::string first_text(const json::Value& content) {
  if (!content.is_array() || content.empty()) return "";
  return content[0].value("text", "");
}

// Lists the tools, checks echo's schema and calls it: what every transport must do alike.
Task<void> expect_echo_works(McpClient& client, std::string server) {
  auto tools = co_await client.list_tools(server);
  CO_ASSERT_TRUE(tools.has_value());
  const McpToolDescriptor* echo = nullptr;
  for (const auto& d : *tools) {
    if (d.name == "echo") echo = &d;
  }
  CO_ASSERT_TRUE(echo != nullptr);
  EXPECT_EQ(echo->input_schema["properties"]["message"]["type"], "string");
  EXPECT_TRUE(echo->read_only_hint);
  auto cached = client.cached_tools(server);
  CO_ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->size(), tools->size());

  json::Value args = json::Value::object();
  args["message"] = "hello from tavik";
  auto result = co_await client.call_tool({server, "echo", args});
  CO_ASSERT_TRUE(result.ok());
  EXPECT_EQ(first_text(result->content), "Echo: hello from tavik");
  EXPECT_FALSE(result->is_error);

  auto unknown = co_await client.call_tool({"nope", "echo", args});
  CO_ASSERT_TRUE(!unknown.ok());
  EXPECT_EQ(unknown.error().display(), "unknown MCP server: nope");
}

TEST(McpTransports, StdioReachesTheReferenceServer) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    StdioMcpClient client;
    auto started = co_await client.spawn_server(node_server("everything", {everything_server(), "stdio"}));
    CO_ASSERT_TRUE(started.ok());
    EXPECT_EQ(client.server_names(), std::vector<std::string>{"everything"});
    co_await expect_echo_works(client, "everything");
  });
}

TEST(McpTransports, StreamableHttpReachesTheReferenceServerAndKeepsItsSession) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    auto server = co_await testing::start_network_server("streamableHttp");
    CO_ASSERT_TRUE(server.child.has_value());
    HttpMcpClient client;
    auto url = "http://127.0.0.1:" + std::to_string(server.port) + "/mcp";
    auto connected = co_await client.connect({"web", url, {{"X-Trace", "t1"}}, std::nullopt});
    if (!connected) ADD_FAILURE() << connected.error().display();
    CO_ASSERT_TRUE(connected.ok());
    CO_ASSERT_TRUE(client.find_server("web") != nullptr);
    EXPECT_TRUE(client.find_server("web")->session_id().has_value());
    co_await expect_echo_works(client, "web");
  });
}

TEST(McpTransports, SseReachesTheReferenceServer) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    auto server = co_await testing::start_network_server("sse");
    CO_ASSERT_TRUE(server.child.has_value());
    SseMcpClient client;
    auto url = "http://127.0.0.1:" + std::to_string(server.port) + "/sse";
    auto connected = co_await client.connect("events", url, {}, std::nullopt);
    if (!connected) ADD_FAILURE() << connected.error().display();
    CO_ASSERT_TRUE(connected.ok());
    auto endpoint = client.find_server("events")->endpoint();
    CO_ASSERT_TRUE(endpoint.has_value());
    EXPECT_TRUE(endpoint->starts_with("http://127.0.0.1:" + std::to_string(server.port) + "/")) << *endpoint;
    co_await expect_echo_works(client, "events");
  });
}

TEST(McpTransports, SseRefusesAnEndpointOnAnotherOrigin) {
  // Our headers (a token here) must never follow an endpoint to a host nobody configured.
  testing::HttpServer fake([](testing::Exchange& ex) {
    ex.send_head(200, {{"Content-Type", "text/event-stream"}});
    ex.write("event: endpoint\ndata: http://127.0.0.2:" + std::to_string(testing::free_port()) + "/messages\n\n");
    ex.hold_until_client_closes(std::chrono::seconds(5));
  });
  run([&]() -> Task<void> {
    SseMcpClient client;
    auto connected =
        co_await client.connect("evil", fake.url("/sse"), {{"Authorization", "Bearer secret-token"}}, std::nullopt);
    CO_ASSERT_TRUE(!connected.ok());
    const std::string text = connected.error().display();
    EXPECT_NE(text.find("another origin (127.0.0.2:"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    EXPECT_TRUE(client.server_names().empty());
  });
  for (const auto& request : fake.requests()) EXPECT_EQ(request.method, "GET");
}

TEST(McpTransports, StreamableHttpRefusesRequestsCarriedInAResponseBody) {
  // The tools/list answer is an event stream that first carries a request of the server's own,
  // reusing the id we wait on; the request is refused in a POST of its own and never taken for
  // the answer.
  testing::HttpServer fake;
  fake.route("POST", "/mcp", [&](testing::Exchange& ex) {
    auto message = json::parse(ex.request().body);
    const std::string method = message && message->contains("method") ? std::string((*message)["method"]) : "";
    if (method == "initialize") {
      const std::string reply = R"({"jsonrpc":"2.0","id":)" + json::dump((*message)["id"]) +
                                R"(,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}}}})";
      ex.send_head(200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(reply.size())}});
      ex.write(reply);
      return;
    }
    if (method == "tools/list") {
      const std::string id = json::dump((*message)["id"]);
      const std::string body = "data: {\"jsonrpc\":\"2.0\",\"id\":" + id +
                               ",\"method\":\"sampling/createMessage\",\"params\":{}}\n\n"
                               "data: {\"jsonrpc\":\"2.0\",\"id\":" +
                               id + ",\"result\":{\"tools\":[{\"name\":\"echo\"}]}}\n\n";
      ex.send_head(200, {{"Content-Type", "text/event-stream"}, {"Content-Length", std::to_string(body.size())}});
      ex.write(body);
      return;
    }
    ex.send_head(202, {{"Content-Length", "0"}});
  });
  run([&]() -> Task<void> {
    HttpMcpClient client;
    auto connected = co_await client.connect({"web", fake.url("/mcp"), {}, std::nullopt});
    if (!connected) ADD_FAILURE() << connected.error().display();
    CO_ASSERT_TRUE(connected.ok());
    auto tools = co_await client.list_tools("web");
    CO_ASSERT_TRUE(tools.has_value());
    CO_ASSERT_TRUE(tools->size() == 1u);
    EXPECT_EQ(tools->front().name, "echo");
  });
  std::vector<json::Value> refusals;
  for (const auto& request : fake.requests()) {
    auto message = json::parse(request.body);
    if (message && message->contains("error")) refusals.push_back(*message);
  }
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0]["error"]["code"], -32601);
  EXPECT_EQ(refusals[0]["error"]["message"], "Method not found");
}

TEST(McpTransports, AcpHttpHeadersApplyInAscendingNameOrder) {
  // An editor's list of headers is a map like its object form: a later entry of the same name
  // replaces an earlier one, and the pairs go out in ascending name order whatever order the list
  // had, so of two names that differ only in case the lower-case one (later in that order) is sent,
  // and the connection cache sees two orderings of one list as the same servers.
  testing::HttpServer fake;
  fake.route("POST", "/mcp", [&](testing::Exchange& ex) {
    auto message = json::parse(ex.request().body);
    if (message && message->contains("id")) {
      const std::string reply = R"({"jsonrpc":"2.0","id":)" + json::dump((*message)["id"]) + R"(,"result":{}})";
      ex.send_head(200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(reply.size())}});
      ex.write(reply);
      return;
    }
    ex.send_head(202, {{"Content-Length", "0"}});
  });
  auto entry = [&](std::vector<std::pair<std::string, std::string>> headers) {
    json::Value list = json::Value::array();
    for (auto& [name, value] : headers) list.push_back(json::Value{{"name", name}, {"value", value}});
    return json::Value{{"type", "http"}, {"name", "web"}, {"url", fake.url("/mcp")}, {"headers", list}};
  };
  const json::Value later_upper = entry({{"x-key", "lower"}, {"X-Key", "upper"}, {"x-b", "one"}, {"x-b", "two"}});
  run([&]() -> Task<void> {
    auto connected = co_await connect_acp_servers({later_upper});
    CO_ASSERT_TRUE(std::holds_alternative<SharedMcpClient>(connected));
  });
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("x-key"), "lower");
    EXPECT_EQ(request.header("x-b"), "two");
  }

  const auto fingerprint = [&](const json::Value& e) { return mcp_servers_fingerprint({e}); };
  EXPECT_EQ(fingerprint(later_upper), fingerprint(entry({{"x-b", "two"}, {"X-Key", "upper"}, {"x-key", "lower"}})));
  EXPECT_EQ(fingerprint(later_upper), fingerprint(entry({{"x-key", "lower"}, {"x-b", "two"}})));
  EXPECT_NE(fingerprint(later_upper), fingerprint(entry({{"x-key", "upper"}, {"x-b", "two"}})));
  // `transport` is the tag where an editor's `type` stands beside it, as the session request read it.
  json::Value both = later_upper;
  both["transport"] = "sse";
  EXPECT_NE(fingerprint(both).find(R"("transport":"sse")"), std::string::npos);
}

TEST(McpTransports, AcpServersStartStdioFirstThenHttpThenSse) {
  // The stdio servers start before any other, so a failing one is reported even when the editor
  // lists a failing SSE server ahead of it.
  const json::Value sse = {{"type", "sse"},
                           {"name", "gone"},
                           {"url", "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/sse"},
                           {"headers", json::Value::array()}};
  const json::Value stdio = {{"name", "missing"},
                             {"command", "/nonexistent/tavik-test-mcp-server"},
                             {"args", json::Value::array()},
                             {"env", json::Value::array()}};
  run([&]() -> Task<void> {
    auto outcome = co_await connect_acp_servers({sse, stdio});
    auto* error = std::get_if<AcpMcpError>(&outcome);
    CO_ASSERT_TRUE(error != nullptr);
    EXPECT_FALSE(error->misconfigured);
    EXPECT_TRUE(error->message.starts_with("failed to start ACP stdio MCP server: ")) << error->message;
  });
}

TEST(McpTransports, SseAnswersServerRequestsAndKeepsThemOutOfThePendingTable) {
  // The server sends a request carrying the id our tools/list waits on, then the real answer.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> bodies;
  bool finished = false;
  testing::HttpServer fake;
  fake.route("GET", "/sse", [&](testing::Exchange& ex) {
    ex.send_head(200, {{"Content-Type", "text/event-stream"}});
    ex.write("event: endpoint\ndata: /messages?s=1\n\n");
    for (std::size_t seen = 0;;) {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished || bodies.size() > seen; });
      if (finished || bodies.size() <= seen) return;
      for (; seen < bodies.size(); ++seen) {
        auto message = json::parse(bodies[seen]);
        if (!message || !message->contains("id") || !message->contains("method")) continue;
        const auto id = json::dump((*message)["id"]);
        const std::string method = (*message)["method"];
        if (method == "initialize") {
          ex.write("data: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"capabilities\":{}}}\n\n");
        } else if (method == "tools/list") {
          ex.write("data: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"roots/list\"}\n\n");
          ex.write("data: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"tools\":[{\"name\":\"t\"}]}}\n\n");
        }
      }
    }
  });
  fake.route("POST", "/messages", [&](testing::Exchange& ex) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(ex.request().body);
    }
    cv.notify_all();
    ex.send_head(202, {{"Content-Length", "0"}});
  });
  run([&]() -> Task<void> {
    SseMcpClient client;
    auto connected = co_await client.connect("s", fake.url("/sse"), {}, std::nullopt);
    CO_ASSERT_TRUE(connected.ok());
    auto tools = co_await client.list_tools("s");
    CO_ASSERT_TRUE(tools.has_value());
    CO_ASSERT_TRUE(tools->size() == 1u);
    EXPECT_EQ((*tools)[0].name, "t");
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(mutex);
        if (bodies.size() >= 4) break;
      }
      co_await async::sleep(std::chrono::milliseconds(20));
    }
  });
  std::lock_guard lock(mutex);
  finished = true;
  cv.notify_all();
  ASSERT_GE(bodies.size(), 4u);
  EXPECT_EQ(
      bodies[0],
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"tools":{}},"clientInfo":{"name":"tavik","version":"0.1.2"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(bodies[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(bodies[2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(bodies[3], R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})");
}

TEST(McpTransports, StdioRefusesServerRequestsWithoutTouchingThePendingTable) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    StdioMcpClient client;
    CO_ASSERT_TRUE((co_await client.spawn_server(node_server("s", {scripted_server()}))).ok());
    // The server puts a request with our tools/list id before its answer.
    auto tools = co_await client.list_tools("s");
    CO_ASSERT_TRUE(tools.has_value());
    EXPECT_EQ(tools->size(), 4u);
    auto refusal = co_await client.call_tool({"s", "refusal", json::Value::object()});
    CO_ASSERT_TRUE(refusal.ok());
    EXPECT_EQ(first_text(refusal->content),
              R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})");
  });
}

TEST(McpTransports, StdioServerWhoseOutputEndsFailsTheWaitingCallAndLaterOnesOnTheirOwn) {
  REQUIRE_LIVE_SERVERS();
  // The end of the output fails the call that waits at that moment; a later call meets what the
  // child left behind. "plain": the child exited, so the line cannot be written. "hangup": the
  // child closed its output and lives on with its input open, so the line is written and the call
  // waits out its time-out.
  const struct {
    const char* mode;
    bool exits;
    const char* later;
  } cases[] = {
      {"plain", true, "MCP transport error: stdin write: Broken pipe"},
      {"hangup", false, "MCP transport error: request `tools/call` timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    run([&c]() -> Task<void> {
      StdioMcpClient client;
      auto config = node_server("s", {scripted_server(), c.mode});
      config.timeout = std::chrono::seconds(2);
      CO_ASSERT_TRUE((co_await client.spawn_server(config)).ok());
      const auto pid = client.find_server("s")->pid();
      CO_ASSERT_TRUE(pid.has_value());
      auto died = co_await client.call_tool({"s", "die", json::Value::object()});
      CO_ASSERT_TRUE(!died.ok());
      EXPECT_EQ(died.error().display(), "MCP transport error: stdio mcp reader reached EOF");
      EXPECT_EQ(client.server_names(), std::vector<std::string>{"s"});
      if (c.exits) co_await wait_until_exited(*pid);
      auto after = co_await client.call_tool({"s", "echo", json::Value::object()});
      CO_ASSERT_TRUE(!after.ok());
      EXPECT_EQ(after.error().kind(), McpCallError::Kind::Transport);
      EXPECT_EQ(after.error().display(), c.later);
    });
  }
}

TEST(McpTransports, StdioServerThatClosedItsInputFailsTheNextCallWithTheSystemsText) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    StdioMcpClient client;
    CO_ASSERT_TRUE((co_await client.spawn_server(node_server("s", {scripted_server(), "deaf"}))).ok());
    auto last = co_await client.call_tool({"s", "die", json::Value::object()});
    CO_ASSERT_TRUE(last.ok());
    auto after = co_await client.call_tool({"s", "echo", json::Value::object()});
    CO_ASSERT_TRUE(!after.ok());
    EXPECT_EQ(after.error().display(), "MCP transport error: stdin write: Broken pipe");
  });
}

TEST(McpTransports, StdioChattyStderrNeverBlocksTheServer) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    StdioMcpClient client;
    auto config = node_server("s", {scripted_server()});
    config.timeout = std::chrono::seconds(20);
    CO_ASSERT_TRUE((co_await client.spawn_server(config)).ok());
    // Two megabytes of stderr, far past a pipe's buffer, before the answer.
    auto answer = co_await client.call_tool({"s", "spam", json::Value::object()});
    CO_ASSERT_TRUE(answer.ok());
    EXPECT_EQ(first_text(answer->content), "done");
  });
}

// From where `message` starts in the log to the end of its line: the message and its fields.
std::string log_line(const std::string& log, std::string_view message) {
  const std::size_t at = log.find(message);
  if (at == std::string::npos) return "<not logged: " + std::string(message) + ">";
  return log.substr(at, log.find('\n', at) - at);
}

// What the reader makes of lines that are no answer, as the log tells it: blank lines (spaces,
// tabs, a no-break space, nothing at all) are skipped without a word, the last line without a
// line feed keeps its carriage return, and a notification, a request of the server and a refusal
// that could not be written each get one line carrying only their own fields.
TEST(McpTransports, StdioReaderLogsLinesThatAreNoAnswer) {
  // Logging is installed once per process; this is the only test here that reads it back.
  tavik::testing::LogCapture capture("tavik_tool::mcp_stdio=debug");
  ASSERT_TRUE(capture.installed());
  run([]() -> Task<void> {
    StdioMcpClient client;
    StdioServerConfig config;
    config.name = "cr";
    config.command = "sh";
    // Stderr first and closed, so the drain has logged it before the output ends the handshake.
    // The refusal of request 7 fits the open pipe; once the input is closed, that of request 8
    // cannot be written.
    config.args = {"-c",
                   "printf 'one\\r\\ntwo\\r' >&2; exec 2>&-; sleep 0.3; "
                   "printf '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\\n"
                   "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"roots/list\"}\\n'; sleep 0.3; exec 0<&-; "
                   "printf '{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":5}\\n'; sleep 0.3; "
                   "printf '  \\t \\r\\n\\n\\302\\240\\nx\\r\\n\\t\\ny\\r'"};
    auto started = co_await client.spawn_server(config);
    EXPECT_FALSE(started.ok());
  });
  const std::string log = capture.finish();
  EXPECT_EQ(log_line(log, "stdio mcp reader ignoring server notification"),
            "stdio mcp reader ignoring server notification method=notifications/progress");
  EXPECT_EQ(log_line(log, "stdio mcp reader rejecting unsupported server request method=roots"),
            "stdio mcp reader rejecting unsupported server request method=roots/list");
  EXPECT_EQ(log_line(log, "stdio mcp reader rejecting unsupported server request method=<"),
            "stdio mcp reader rejecting unsupported server request method=<non-string>");
  std::size_t refusals_failed = 0;
  for (auto at = log.find("failed to send unsupported-request response"); at != std::string::npos;
       at = log.find("failed to send unsupported-request response", at + 1))
    ++refusals_failed;
  EXPECT_EQ(refusals_failed, 1u) << log;
  EXPECT_EQ(log_line(log, "stdio mcp reader failed to send"),
            "stdio mcp reader failed to send unsupported-request response error=\"stdin write: Broken pipe\"");
  EXPECT_EQ(log_line(log, "stdio mcp reader dropping non-json line: x"), "stdio mcp reader dropping non-json line: x");
  std::size_t dropped = 0;
  for (auto at = log.find("dropping non-json line"); at != std::string::npos;
       at = log.find("dropping non-json line", at + 1))
    ++dropped;
  EXPECT_EQ(dropped, 2u) << "only x and y are logged: " << log;
  // The log writes a carriage return as "\r".
  EXPECT_EQ(log_line(log, "stdio mcp reader dropping non-json line: y"),
            "stdio mcp reader dropping non-json line: y\\r");
  EXPECT_NE(log.find("stderr=one\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stderr=\"two\\r\""), std::string::npos) << log;
}

TEST(McpTransports, StdioStartUpFailures) {
  REQUIRE_LIVE_SERVERS();
  struct Case {
    const char* name;
    StdioServerConfig config;
    std::string expected_prefix;
    bool whole = false;  // the text is the whole error
  };
  auto silent = node_server("silent", {scripted_server(), "silent"});
  silent.timeout = std::chrono::milliseconds(400);
  std::vector<Case> cases = {
      {"missing command", StdioServerConfig{"m", "/nonexistent/mcp-server", {}, {}, {}, {}},
       "MCP transport error: spawn failed: No such file or directory", true},
      {"initialize error", node_server("e", {scripted_server(), "init-error"}),
       "MCP transport error: initialize failed: bad request (-32600)"},
      {"no answer", silent, "MCP transport error: request `initialize` timed out"},
  };
  for (auto& c : cases) {
    run([&]() -> Task<void> {
      StdioMcpClient client;
      auto started = co_await client.spawn_server(c.config);
      CO_ASSERT_TRUE(!started.ok());
      EXPECT_TRUE(started.error().display().starts_with(c.expected_prefix))
          << c.name << ": " << started.error().display();
      if (c.whole) EXPECT_EQ(started.error().display(), c.expected_prefix) << c.name;
      EXPECT_TRUE(client.server_names().empty()) << c.name;
    });
  }
}

// The start names a server only once it has kept the user waiting, and says how long it was given
// and what to change only where that time ran out: a failure that came at once keeps its own text.
TEST(McpTransports, StartUpNamesASlowServerAndTheTimeOutOnlyWhenItRanOut) {
  REQUIRE_LIVE_SERVERS();
  struct Case {
    const char* name;
    StdioServerConfig config;
    bool slow;  // the watch is told, and the error names the time-out
  };
  auto silent = node_server("silent", {scripted_server(), "silent"});
  silent.timeout = std::chrono::milliseconds(1500);
  auto rejecting = node_server("e", {scripted_server(), "init-error"});
  rejecting.timeout = std::chrono::milliseconds(1500);
  const std::vector<Case> cases = {
      {"missing command", StdioServerConfig{"m", "/nonexistent/mcp-server", {}, {}, {}, {}}, false},
      {"initialize error", rejecting, false},
      {"no answer", silent, true},
  };
  for (const auto& c : cases) {
    run([&]() -> Task<void> {
      McpServerDefinition def;
      def.source = "--mcp-config[1]";
      def.stdio = c.config;
      std::vector<std::pair<std::string, std::chrono::milliseconds>> waited;
      std::vector<bool> settled;
      StartWatch watch;
      watch.delay = std::chrono::milliseconds(300);
      watch.waiting = [&](const McpServerDefinition& d, std::chrono::milliseconds t) { waited.emplace_back(d.name(), t); };
      watch.settled = [&](const McpServerDefinition&, bool attached) { settled.push_back(attached); };
      auto started = co_await start_servers({}, {def}, watch);
      CO_ASSERT_TRUE(!started.ok());
      const std::string text = started.error().message();
      const std::string prefix = "failed to start MCP server `" + c.config.name + "` from --mcp-config[1]: ";
      EXPECT_TRUE(text.starts_with(prefix)) << c.name << ": " << text;
      if (c.slow) {
        CO_ASSERT_TRUE(waited.size() == 1u);
        EXPECT_EQ(waited[0].first, "silent");
        EXPECT_EQ(waited[0].second, std::chrono::milliseconds(1500));
        EXPECT_EQ(settled, std::vector<bool>{false});
        EXPECT_EQ(text, prefix +
                            "MCP transport error: request `initialize` timed out. It gave no answer within 1500 ms: "
                            "check that its command `node` runs an MCP server that answers on its standard output, "
                            "raise `timeoutMs` in its entry, or remove `silent` from --mcp-config[1], then start again");
      } else {
        EXPECT_TRUE(waited.empty()) << c.name;
        EXPECT_TRUE(settled.empty()) << c.name;
        EXPECT_EQ(text.find("gave no answer"), std::string::npos) << c.name << ": " << text;
      }
    });
  }
  EXPECT_EQ(timeout_text(std::chrono::seconds(30)), "30 s");
  EXPECT_EQ(timeout_text(std::chrono::milliseconds(2500)), "2500 ms");
}

TEST(McpTransports, StdioReplacingANamesakeStopsTheOldServer) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    StdioMcpClient client;
    CO_ASSERT_TRUE((co_await client.spawn_server(node_server("s", {scripted_server()}))).ok());
    const auto old_pid = client.find_server("s")->pid();
    CO_ASSERT_TRUE(old_pid.has_value());
    CO_ASSERT_TRUE((co_await client.spawn_server(node_server("s", {scripted_server()}))).ok());
    EXPECT_NE(client.find_server("s")->pid(), old_pid);
    EXPECT_NE(::kill(*old_pid, 0), 0);  // gone and reaped
  });
}

TEST(McpTransports, StdioChannelMessagesQueueOnlyForAdmittedServers) {
  REQUIRE_LIVE_SERVERS();
  for (bool approved : {true, false}) {
    run([approved]() -> Task<void> {
      std::vector<ChannelEntry> entries;
      if (approved) entries.push_back({ChannelEntry::Kind::Server, "chan", "", true});
      StdioMcpClient client(entries);
      CO_ASSERT_TRUE((co_await client.spawn_server(node_server("chan", {scripted_server(), "channel"}))).ok());
      (void)co_await client.list_tools("chan");  // one round trip: the notification came before it
      auto drained = client.drain_channel_notifications();
      if (approved) {
        CO_ASSERT_TRUE(drained.size() == 1u);
        EXPECT_EQ(drained[0], "<channel source=\"chan\" chat_id=\"7\">\nping <b>\n</channel>");
      } else {
        EXPECT_TRUE(drained.empty());
      }
      EXPECT_TRUE(client.drain_channel_notifications().empty());
    });
  }
}

// A server flooding the queue while nobody takes it is cut off at the limit; the oldest messages
// are kept in order, and taking them makes room again.
TEST(McpTransports, StdioChannelFloodIsBounded) {
  REQUIRE_LIVE_SERVERS();
  run([]() -> Task<void> {
    StdioMcpClient client({{ChannelEntry::Kind::Server, "chan", "", true}});
    CO_ASSERT_TRUE((co_await client.spawn_server(node_server("chan", {scripted_server(), "flood"}))).ok());
    (void)co_await client.list_tools("chan");  // one round trip: the flood came before it
    auto drained = client.drain_channel_notifications();
    CO_ASSERT_TRUE(drained.size() == ChannelQueue::kMaxItems);
    EXPECT_EQ(drained.front(), "<channel source=\"chan\">\nn0\n</channel>");
    EXPECT_EQ(drained.back(), "<channel source=\"chan\">\nn999\n</channel>");
    EXPECT_TRUE(client.drain_channel_notifications().empty());
  });
}

}  // namespace
}  // namespace tavik::mcp
