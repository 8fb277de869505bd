// The protocol server end to end inside the process: the real message loop, handlers, session
// registry and framing over a socket pair, driven by a client that speaks JSON-RPC on the other
// end, with a scripted engine in place of the real one.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "acp/server/message_loop.hpp"
#include "acp/server/transport.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::acp {
namespace {

using namespace std::chrono_literals;
using protocol::acp::ContentBlock;

// Runs a turn by the words of its prompt.
class ScriptedExecutor final : public session::PromptExecutor {
 public:
  // The text of the first prompt block picks the behaviour. An empty prompt, a first block that is
  // not text and an unknown word all fall through to the default outcome at the end.
  async::Task<session::PromptTurnOutcome> execute(session::PromptTurnRequest request) override {
    std::string word;
    if (!request.prompt.empty()) {
      if (const auto* t = request.prompt.front().get_if<protocol::acp::TextContent>()) word = t->text;
    }
    if (word == "stream") {
      // Each update is awaited before the next, so the pieces enter the channel in the order a, b,
      // c, all ahead of the outcome.
      for (const char* piece : {"a", "b", "c"}) {
        co_await request.publisher->publish_update(request.session_id,
                                                   protocol::AgentMessageChunk{ContentBlock::text(piece)});
      }
      co_return session::PromptTurnOutcome::finished(session::TurnStopReason::EndTurn);
    }
    if (word == "ask") {
      permissions::ClientPermissionRequest q;
      q.session_id = request.session_id;
      q.tool_call_id = "call-1";
      q.options = permissions::permission_options_for(permissions::standard_option_ids());
      q.message = "Bash wants to run: ls";
      q.tool_name = "Bash";
      // The turn is suspended here until the client's answer is delivered or the waiter is
      // dropped, so the session stays busy meanwhile.
      auto answer = co_await request.permission_asker->ask(std::move(q));
      // The answer is sent back to the client as an update, which lets a test check what the
      // engine was told by reading the connection.
      std::string said;
      if (!answer) {
        said = "error:" + answer.error().message();
      } else if (answer->cancelled) {
        said = "cancelled";
      } else {
        said = "selected:" + answer->option_id;
      }
      co_await request.publisher->publish_update(request.session_id,
                                                 protocol::AgentMessageChunk{ContentBlock::text(said)});
      co_return session::PromptTurnOutcome::finished(session::TurnStopReason::EndTurn);
    }
    if (word == "flood") {
      // Publishes without pause until the turn is cancelled.
      while (!request.interrupt.is_raised()) {
        // Publishes in bursts of eight, so the loop finds several updates waiting whenever it gets
        // its turn.
        for (int i = 0; i < 8; ++i) {
          co_await request.publisher->publish_update(request.session_id,
                                                     protocol::AgentMessageChunk{ContentBlock::text("x")});
        }
        // Gives the message loop the chance to run between bursts; without a pause it might not
        // get to read the cancel.
        co_await async::yield_now();
      }
      co_return session::PromptTurnOutcome::finished(session::TurnStopReason::Cancelled);
    }
    if (word == "wait") {
      // Sleeps until the turn is cancelled, by the client or by the end of the input.
      co_await request.interrupt.wait();
      co_return session::PromptTurnOutcome::finished(session::TurnStopReason::Cancelled);
    }
    if (word == "wait-error") {
      co_await request.interrupt.wait();
      // Ends the same cancel with an error and not with a stop reason; the client must see no
      // difference between the two.
      co_return session::PromptTurnOutcome::error(session::PromptExecutorError::cancelled());
    }
    if (word == "limit") co_return session::PromptTurnOutcome::finished(session::TurnStopReason::MaxTurnRequests);
    if (word == "misconfigured")
      co_return session::PromptTurnOutcome::error(session::PromptExecutorError::misconfigured("no credentials"));
    // Thrown before any suspension, to show that an engine exception becomes an error reply and
    // does not take the server down.
    if (word == "throw") throw std::runtime_error("engine exploded");
    // The default outcome reaches the client as end_turn, which the prompt "other" relies on.
    co_return session::PromptTurnOutcome{};
  }
};

// Plays the editor's side. The reading methods return texts or values and leave the expectations
// about them to the tests.
class Client {
 public:
  // Reading goes through a duplicate descriptor and writing through the original, which the
  // fixture closes.
  explicit Client(int fd) : reader_(make_fd_reader(::dup(fd))), writer_(make_fd_writer(fd)), fd_(fd) {}

  // Sends the bytes without adding any framing, so a test can write its own header.
  async::Task<void> send_raw(std::string bytes) { EXPECT_TRUE((co_await writer_->write_all(bytes)).ok()); }
  // The newline ends the frame, so the JSON text itself must not contain a line break.
  async::Task<void> send(std::string json_text) { co_await send_raw(json_text + "\n"); }

  // The next message the server wrote, as text ("<timeout>" / "<eof>").
  async::Task<std::string> next_text() {
    // The limit holds for each message, so a server that stays silent fails the test after ten
    // seconds and does not hang it.
    auto outcome = co_await async::timeout(10s, reader_.read_frame());
    if (!outcome) co_return "<timeout>";
    if (auto* frame = std::get_if<transport::Frame>(&*outcome)) co_return frame->body;
    co_return "<eof>";
  }
  // A timeout or an end of input does not parse as JSON, so it is recorded as a failure with its
  // marker text, and the caller goes on with a null value.
  async::Task<json::Value> next() {
    std::string text = co_await next_text();
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    co_return value ? *value : json::Value();
  }
  // Shuts down the sending direction alone: the server sees the end of its input, while its
  // replies can still be read. A shutdown acts on the socket and so covers the duplicate
  // descriptor too.
  void close_input() { ::shutdown(fd_, SHUT_WR); }

 private:
  transport::FrameReader reader_;
  std::unique_ptr<ByteWriter> writer_;
  int fd_;
};

// Owns both ends of the socket pair. The order of use is construct, start, talk through client,
// then finish or join the server.
struct Fixture {
  // The default limit suits ordinary messages; a test of oversized frames passes a small one.
  Fixture(std::size_t max_frame = framing::kDefaultMaxFrameBytes) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server_fd = fds[0];
    client_fd = fds[1];
    state = AcpServerState::make();
    state->prompt_executor = std::make_shared<ScriptedExecutor>();
    // Wiring creates the channels that connect running turns to the loop; their receiving ends are
    // moved on into the loop's inputs.
    ServerWiring wiring = wire_server_channels(state);
    inputs.emplace(LoopInputs{wiring.state, wiring.waker, std::move(wiring.updates), std::move(wiring.permissions),
                              make_fd_reader(::dup(server_fd)), make_fd_writer(server_fd), max_frame});
    client.emplace(client_fd);
  }
  ~Fixture() {
    // The client's reader and writer must go before the descriptors are closed below, as the
    // writer uses client_fd itself.
    client.reset();
    ::close(server_fd);
    ::close(client_fd);
  }

  async::Task<Status> finish() {
    // Must come before the join: the loop serves until its input ends, so joining first would wait
    // without end.
    client->close_input();
    auto st = co_await server.join();
    // The join wraps the server's own Status; get unwraps it, so the caller sees how
    // serve_connection ended.
    co_return std::move(st).get();
  }

  int server_fd = -1;
  int client_fd = -1;
  // Shared with the running server, which lets the tests look into the registry while the
  // connection is open.
  SharedServerState state;
  // Filled by the constructor and moved from by start, so a fixture can be started once.
  std::optional<LoopInputs> inputs;
  std::optional<Client> client;
  // Holds no task until start has run; finish must not be called before that.
  async::JoinHandle<Status> server;

  // Spawns the loop as a task beside the test body, so it has to be called from inside a running
  // runtime.
  void start() { server = async::spawn(serve_connection(std::move(*inputs))); }
};

// The parameter keeps the closure alive until block_on returns, which matters because a coroutine
// lambda refers to its closure while it runs.
void run(std::function<async::Task<void>()> body) {
  async::Runtime rt;
  rt.block_on(body());
}

// Uses request ids 1 and 2 and reads both replies, so the next message belongs to the test. It
// must come first on a connection, as a second initialize is refused.
async::Task<std::string> open_session(Client& c) {
  co_await c.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})");
  EXPECT_TRUE((co_await c.next()).contains("result"));
  co_await c.send(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/tmp","mcpServers":[]}})");
  // The session id is picked by the server, so tests take it from this reply and build their later
  // frames around it.
  json::Value created = co_await c.next();
  co_return created["result"]["sessionId"].get<std::string>();
}

// The session and word are pasted in without escaping, so they must not contain quotes,
// backslashes or control characters.
std::string prompt_request(int id, const std::string& session, const std::string& word) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"session/prompt","params":{"sessionId":")" +
         session + R"(","prompt":[{"type":"text","text":")" + word + R"("}]}})";
}

TEST(AcpServerLoop, HandshakeAndSessions) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    // The refusal comes before the missing params are looked at, and the connection stays usable
    // for the initialize that follows.
    co_await c.send(R"({"jsonrpc":"2.0","id":1,"method":"session/new"})");
    EXPECT_EQ(
        co_await c.next_text(),
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Not initialized. Call initialize first."}})");
    // The client asks for version 3 and is told version 1, the one the server speaks. A null
    // terminal capability and an unknown client name do no harm.
    co_await c.send(
        R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":3,"clientCapabilities":{"fs":{"readTextFile":true},"terminal":null},"clientInfo":{"name":"zed"}}})");
    EXPECT_EQ(
        co_await c.next_text(),
        R"({"jsonrpc":"2.0","id":2,"result":{"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true,"sse":true},"promptCapabilities":{"embeddedContext":true,"image":true},"sessionCapabilities":{"list":{}}},"agentInfo":{"name":"tavik","title":"Tavik","version":"0.1.2"},"authMethods":[],"protocolVersion":1}})");
    co_await c.send(
        R"({"jsonrpc":"2.0","id":"again","method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})");
    EXPECT_EQ(co_await c.next_text(),
              R"({"jsonrpc":"2.0","id":"again","error":{"code":-32600,"message":"Already initialized"}})");
    // The connection is already initialized, yet the missing params are what is reported, so that
    // check comes before the one for a second initialize.
    co_await c.send(R"({"jsonrpc":"2.0","id":3,"method":"initialize"})");
    EXPECT_EQ((co_await c.next())["error"]["message"], "initialize requires params");
    co_await c.send(R"({"jsonrpc":"2.0","id":4,"method":"session/new","params":{"mcpServers":[]}})");
    EXPECT_EQ((co_await c.next())["error"]["message"], "session/new params: missing field `cwd`");
    // A null list is refused, although the member may be left out entirely, as the next request
    // does.
    co_await c.send(R"({"jsonrpc":"2.0","id":5,"method":"session/new","params":{"cwd":"/w","mcpServers":null}})");
    EXPECT_EQ((co_await c.next())["error"]["message"], "session/new params: invalid type: null, expected a sequence");

    // Params may be an array, read by position: the first element is cwd, and the missing second
    // one leaves mcpServers at its default.
    co_await c.send(R"({"jsonrpc":"2.0","id":6,"method":"session/new","params":["/work"]})");
    json::Value created = co_await c.next();
    const std::string id = created["result"]["sessionId"];
    EXPECT_TRUE(id.starts_with("sess-")) << id;
    EXPECT_EQ(created["result"]["configOptions"].size(), 7u);
    // Only the commands a protocol session runs itself are offered to an editor.
    EXPECT_EQ(created["result"]["slashCommands"].size(), 3u);
    EXPECT_EQ(created["result"]["slashCommands"][0]["name"], "compact");
    EXPECT_EQ(created["result"]["slashCommands"][1]["name"], "prune");
    EXPECT_EQ(created["result"]["slashCommands"][2]["name"], "ultrawork");
    // The registry must agree with the reply, since later turns work from the stored session and
    // not from what was sent.
    EXPECT_EQ(f.state->registry->lookup_session(id)->cwd, "/work");
    EXPECT_EQ(f.state->registry->lookup_session(id)->available_commands->size(), 3u);

    co_await c.send(R"({"jsonrpc":"2.0","id":7,"method":"session/set_config_option","params":{"sessionId":")" + id +
                    R"(","configId":"permissions","value":"acceptEdits"}})");
    json::Value changed = co_await c.next();
    // The reply carries the full list of options with their new values; permissions is the first
    // of them.
    EXPECT_EQ(changed["result"]["configOptions"][0]["currentValue"], "acceptEdits");
    EXPECT_EQ(f.state->registry->lookup_session(id)->permission_mode, "acceptEdits");

    // A new session starts in its own mode and reports it, whatever another session chose; a
    // change of another option does not report the first session's mode either.
    co_await c.send(R"({"jsonrpc":"2.0","id":71,"method":"session/new","params":["/work"]})");
    // The first session is in acceptEdits by now, so a mode kept in one shared place would show up
    // here.
    json::Value other = co_await c.next();
    const std::string other_id = other["result"]["sessionId"];
    EXPECT_EQ(other["result"]["configOptions"][0]["id"], "permissions");
    EXPECT_EQ(other["result"]["configOptions"][0]["currentValue"], "default");
    co_await c.send(R"({"jsonrpc":"2.0","id":72,"method":"session/set_config_option","params":{"sessionId":")" +
                    other_id + R"(","configId":"fast_mode","value":"on"}})");
    json::Value other_changed = co_await c.next();
    EXPECT_EQ(other_changed["result"]["configOptions"][0]["currentValue"], "default") << other_changed.dump();
    // The registry is asked as well, because the reply could be right while the stored mode is
    // not.
    EXPECT_EQ(f.state->registry->permission_mode(other_id), "default");

    // Method names are matched with their case, so this is an unknown method and not a session/new
    // with bad params.
    co_await c.send(R"({"jsonrpc":"2.0","id":8,"method":"Session/New","params":{}})");
    EXPECT_EQ(co_await c.next_text(),
              R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found: Session/New"}})");
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

TEST(AcpServerLoop, UnusableFramesGetErrorRepliesAndTheConnectionGoesOn) {
  run([]() -> async::Task<void> {
    // The limit of 64 bytes leaves room for the short frames in this test; the longest one meant
    // to be read has 59.
    Fixture f(64);
    f.start();
    Client& c = *f.client;
    co_await c.send("{not json");
    json::Value reply = co_await c.next();
    // No id could be read from the broken text, so the reply carries null.
    EXPECT_EQ(reply["id"], nullptr);
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("Parse error: ")) << reply.dump();
    // The id 1 would read, but the envelope as a whole does not, so the reply has no id.
    co_await c.send(R"({"id":1,"method":"initialize"})");
    EXPECT_EQ(
        co_await c.next_text(),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: missing field `jsonrpc`"}})");
    // These are valid JSON without being a message, which gives -32600 where the unreadable frames
    // above give -32700.
    for (const char* text : {"[]", "42", "{}", R"({"jsonrpc":"2.0","foo":1})"}) {
      co_await c.send(text);
      EXPECT_EQ(co_await c.next_text(),
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid JSON-RPC 2.0 message"}})");
    }
    // A member that does not read is a parse error without id, whatever id the frame names.
    co_await c.send(R"({"jsonrpc":"2.0","id":4,"method":1})");
    EXPECT_EQ(co_await c.next_text(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"
              R"(invalid type: integer `1`, expected a string"}})");
    co_await c.send(R"({"jsonrpc":"2.0","id":1.5,"method":"initialize"})");
    EXPECT_EQ(co_await c.next_text(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"
              R"(data did not match any variant of untagged enum RequestId"}})");
    // A response that does not read is a parse error too, answered without id (never under the
    // response's id, which names one of ours).
    co_await c.send(R"({"jsonrpc":"2.0","id":5,"error":{"code":"x","message":"y"}})");
    EXPECT_EQ(co_await c.next_text(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"
              R"(invalid type: string \"x\", expected i32"}})");
    // An ordinary request in between shows that the loop still answers, now under the request's
    // own id.
    co_await c.send(R"({"jsonrpc":"2.0","id":6,"method":"nope"})");
    EXPECT_EQ((co_await c.next())["id"], 6);
    // A message over the size limit is refused and skipped; the next one is served.
    co_await c.send(R"({"jsonrpc":"2.0","id":2,"method":"x","params":")" + std::string(200, 'p') + R"("})");
    // The frame has 249 bytes against the limit of 64. Its id is not checked here, just the code
    // and the start of the message.
    reply = co_await c.next();
    EXPECT_EQ(reply["error"]["code"], -32600);
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("Message too large: ")) << reply.dump();
    // Responses nobody asked for produce nothing; the next request is answered.
    co_await c.send(R"({"jsonrpc":"2.0","id":99,"result":{}})");
    co_await c.send(R"({"jsonrpc":"2.0","id":3,"method":"nope"})");
    // Had the response with id 99 caused any output, that would be read here in place of the reply
    // to 3.
    EXPECT_EQ((co_await c.next())["id"], 3);
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

TEST(AcpServerLoop, HeaderFramedClientGetsHeaderFramedReplies) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"nope"})";
    // There is no newline after the body; the length in the header tells the server where the
    // frame ends.
    co_await f.client->send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // Read the raw bytes to see the framing itself.
    const std::string expected_body =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: nope"}})";
    // The length counts the bytes of the body alone, without the header or the blank line after
    // it.
    const std::string expected = "Content-Length: " + std::to_string(expected_body.size()) + "\r\n\r\n" + expected_body;
    std::string got(expected.size(), '\0');
    std::size_t have = 0;
    // Reads past the client's own reader, which would strip the header. That reader has not been
    // used in this test, so it holds back no bytes.
    auto raw = make_fd_reader(::dup(f.client_fd));
    // A stream socket may hand over the reply in pieces, so reading goes on until the expected
    // size is reached.
    while (have < got.size()) {
      auto n = co_await raw->read_some(got.data() + have, got.size() - have);
      // On an error or an end of input the rest of the buffer stays zero, and the comparison below
      // fails.
      if (!n || *n == 0) break;
      have += *n;
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

TEST(AcpServerLoop, PromptStreamsUpdatesBeforeItsReplyAndMapsStopReasons) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    const std::string id = co_await open_session(c);
    co_await c.send(prompt_request(10, id, "stream"));
    // The updates have to arrive in order and ahead of the reply, because a client takes the reply
    // as the end of the turn.
    for (const char* piece : {"a", "b", "c"}) {
      EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + id +
                                            R"(","update":{"content":{"text":")" + piece +
                                            R"(","type":"text"},"sessionUpdate":"agent_message_chunk"}}})");
    }
    EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","id":10,"result":{"stopReason":"end_turn"}})");

    co_await c.send(prompt_request(11, id, "limit"));
    EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","id":11,"result":{"stopReason":"max_turn_requests"}})");
    co_await c.send(prompt_request(12, id, "misconfigured"));
    // The handler puts its own prefix before the text of the error, which here starts with "prompt
    // executor misconfigured".
    EXPECT_EQ(
        co_await c.next_text(),
        R"({"jsonrpc":"2.0","id":12,"error":{"code":-32603,"message":"prompt executor failed: prompt executor misconfigured: no credentials"}})");
    co_await c.send(prompt_request(13, id, "throw"));
    // The exception is turned into a failed error, whose text starts with the same words as the
    // handler's prefix; that is why they appear twice.
    EXPECT_EQ(
        co_await c.next_text(),
        R"({"jsonrpc":"2.0","id":13,"error":{"code":-32603,"message":"prompt executor failed: prompt executor failed: engine exploded"}})");
    // After failures the session's turn slot is free again.
    co_await c.send(prompt_request(14, id, "other"));
    EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","id":14,"result":{"stopReason":"end_turn"}})");
    // Unknown session and bad params.
    co_await c.send(prompt_request(15, "sess-none", "stream"));
    EXPECT_EQ((co_await c.next())["error"]["message"], "Session not found: sess-none");
    // The session x does not exist either, but the params are read first, so the unknown block
    // type is what gets reported.
    co_await c.send(
        R"({"jsonrpc":"2.0","id":16,"method":"session/prompt","params":{"sessionId":"x","prompt":[{"type":"video"}]}})");
    EXPECT_EQ((co_await c.next())["error"]["message"],
              "session/prompt params: unknown variant `video`, expected one of `text`, `image`, `audio`, `resource`, "
              "`resource_link`");
    // Prompts 10 to 14 are in the history, including the two that failed. Prompt 15 named no known
    // session and 16 did not read, so neither is counted.
    EXPECT_EQ(f.state->registry->lookup_session(id)->prompt_history->size(), 5u);
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

TEST(AcpServerLoop, SecondPromptIsRefusedAndCancelStopsTheRunningTurn) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    const std::string id = co_await open_session(c);
    // The two words end a cancelled turn differently, one with a stop reason and one with an
    // error, and both must give the same reply.
    for (const char* word : {"wait", "wait-error"}) {
      co_await c.send(prompt_request(20, id, word));
      // The first turn still holds the session's slot, so this prompt is refused at once and its
      // reply 21 comes before reply 20.
      co_await c.send(prompt_request(21, id, "stream"));
      EXPECT_EQ(
          co_await c.next_text(),
          R"({"jsonrpc":"2.0","id":21,"error":{"code":-32600,"message":"Session already has an active prompt turn"}})");
      // The array form of params works for a notification too, with the session id as its first
      // element.
      co_await c.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":[")" + id + R"("]})");
      // The cancel itself has no reply; the prompt it ended gets one, under its own id 20.
      EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","id":20,"result":{"stopReason":"cancelled"}})");
    }
    // A cancel with nothing running, or malformed, changes nothing and is not answered.
    co_await c.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":")" + id + R"("}})");
    co_await c.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":5}})");
    co_await c.send(R"({"jsonrpc":"2.0","method":"session/cancel"})");
    co_await c.send(prompt_request(22, id, "stream"));
    // Had any of the three cancels been answered, that answer would come before these updates. Had
    // one stuck to the session, the new turn would not stream.
    for (int i = 0; i < 3; ++i) EXPECT_EQ((co_await c.next())["method"], "session/update");
    EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","id":22,"result":{"stopReason":"end_turn"}})");
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

// The client's frames take turns with a turn's updates: a cancel reaches a turn that publishes
// without pause, and its reply follows the updates written before it.
TEST(AcpServerLoop, CancelReachesATurnThatPublishesWithoutPause) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    const std::string id = co_await open_session(c);
    co_await c.send(prompt_request(50, id, "flood"));
    // Waits for one update first, so that the turn is known to be running when the cancel is sent.
    EXPECT_EQ((co_await c.next())["method"], "session/update");
    co_await c.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":")" + id + R"("}})");
    std::string last;
    int updates = 0;
    // The bound ends the test should the cancel not get through; up to there any number of updates
    // may already have been written.
    for (; updates < 20000; ++updates) {
      last = co_await c.next_text();
      // The first message that is not an update must be the reply, so an update after it would not
      // be part of this loop.
      if (last.find(R"("method":"session/update")") == std::string::npos) break;
    }
    EXPECT_EQ(last, R"({"jsonrpc":"2.0","id":50,"result":{"stopReason":"cancelled"}})") << updates << " updates";
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

TEST(AcpServerLoop, PermissionRequestRoundTrips) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    const std::string id = co_await open_session(c);
    struct Case {
      std::string answer_result;  // the client's `result`, or a whole `error` member when it starts with ,
      std::string said;
    };
    // The rows run one after the other in one session, so each must leave the turn finished and
    // the pending question settled for the next.
    const std::vector<Case> cases = {
        {R"({"outcome":{"outcome":"selected","optionId":"allow_once"}})", "selected:allow_once"},
        {R"({"outcome":{"outcome":"selected","optionId":"reject_once"}})", "selected:reject_once"},
        {R"({"outcome":{"outcome":"cancelled"}})", "cancelled"},
        {R"({"outcome":{"outcome":"selected"}})", "selected:reject_once"},
        {R"({"outcome":"allow"})",
         "error:invalid permission request response: invalid type: string \"allow\", expected struct "
         "RequestPermissionResult"},
        {R"(,"error":{"code":-32000,"message":"user closed the dialog"})",
         "error:permission request failed (code -32000): user closed the dialog"},
        // An answer that does not read ends the wait with an error; the frame itself gets the
        // parse error without id.
        {R"(,"error":{"code":"x","message":"y"})",
         "error:permission request failed (code -32600): the client's answer could not be read: invalid type: "
         "string \"x\", expected i32"},
    };
    // The server numbers its questions itself, starting at 1. These ids are separate from the
    // client's, which has already used 1 for initialize.
    std::int64_t expected_id = 1;
    int prompt_id = 30;
    for (const auto& k : cases) {
      co_await c.send(prompt_request(prompt_id, id, "ask"));
      json::Value request = co_await c.next();
      EXPECT_EQ(request["method"], "session/request_permission");
      EXPECT_EQ(request["id"], expected_id);
      // The tool input was not set by the engine and is therefore absent from the params.
      EXPECT_EQ(
          json::dump(request["params"]),
          R"({"message":"Bash wants to run: ls","options":[{"kind":"allow_once","name":"allow once","optionId":"allow_once"},{"kind":"allow_always","name":"allow always","optionId":"allow_always"},{"kind":"reject_once","name":"reject once","optionId":"reject_once"}],"sessionId":")" +
              id + R"(","toolCall":{"toolCallId":"call-1"},"toolName":"Bash"})");
      // An answer under the same number written as text is not the answer.
      co_await c.send(R"({"jsonrpc":"2.0","id":")" + std::to_string(expected_id) +
                      R"(","result":{"outcome":{"outcome":"cancelled"}}})");
      // The row's text becomes either the result member or, when it starts with a comma, a whole
      // error member; both carry the id as a number.
      const std::string answer =
          k.answer_result.starts_with(",")
              ? R"({"jsonrpc":"2.0","id":)" + std::to_string(expected_id) + k.answer_result + "}"
              : R"({"jsonrpc":"2.0","id":)" + std::to_string(expected_id) + R"(,"result":)" + k.answer_result + "}";
      co_await c.send(answer);
      // For most rows this is the engine's update. If the text id had matched, the first row would
      // say "cancelled" and not "selected:allow_once".
      json::Value update = co_await c.next();
      // Marks the row whose error code is a string, the one answer in the table that does not read
      // as a response.
      const bool unreadable = k.answer_result.find(R"("code":"x")") != std::string::npos;
      if (unreadable) {
        EXPECT_TRUE(update["id"].is_null()) << update.dump();
        EXPECT_EQ(update["error"]["code"], -32700) << update.dump();
        // That row produces one more message: first the parse error for the frame, then the update
        // from the engine whose wait it ended.
        update = co_await c.next();
      }
      EXPECT_EQ(update["params"]["update"]["content"]["text"], k.said) << k.answer_result;
      // The turn ends normally in each row, since the engine treats a refusal or an error as an
      // answer and carries on.
      EXPECT_EQ((co_await c.next())["result"]["stopReason"], "end_turn");
      // One question is asked per row, and a failed one uses up its id as well.
      ++expected_id;
      ++prompt_id;
    }
    EXPECT_TRUE((co_await f.finish()).ok());
  });
}

TEST(AcpServerLoop, EndOfInputAnswersReceivedRequestsAndEndsRunningTurns) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    const std::string id = co_await open_session(c);
    co_await c.send(prompt_request(40, id, "ask"));
    // Reading the question first makes sure the turn is waiting for an answer when the input ends.
    EXPECT_EQ((co_await c.next())["method"], "session/request_permission");
    // Requests sent right before the input ends are still answered.
    co_await c.send(prompt_request(41, id, "other"));
    co_await c.send(R"({"jsonrpc":"2.0","id":42,"method":"nope"})");
    c.close_input();
    std::vector<std::string> seen;
    // Four messages are due: two refusals, one update and the reply to the first prompt. Parsing
    // and dumping sorts the keys, so the expected texts differ from the order on the wire.
    for (int i = 0; i < 4; ++i) seen.push_back(json::dump(co_await c.next()));
    // Prompt 41 is refused as busy, which shows that the received requests are handled before the
    // waiting turn is brought to its end.
    EXPECT_EQ(
        seen[0],
        R"({"error":{"code":-32600,"message":"Session already has an active prompt turn"},"id":41,"jsonrpc":"2.0"})");
    EXPECT_EQ(seen[1], R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":42,"jsonrpc":"2.0"})");
    // No answer can come any more, so the waiter is dropped and the engine's ask returns an error,
    // which it still manages to publish.
    EXPECT_NE(seen[2].find("error:permission request response dropped"), std::string::npos) << seen[2];
    // This engine does not look at the interrupt while asking, so its turn ends with end_turn and
    // not with cancelled.
    EXPECT_EQ(seen[3], R"({"id":40,"jsonrpc":"2.0","result":{"stopReason":"end_turn"}})");
    EXPECT_TRUE((co_await f.server.join()).ok());
    // The slot must be free after the server has ended, although no client was left to cancel the
    // turn.
    EXPECT_FALSE(f.state->registry->active_prompt_turn(id).has_value());
  });
}

TEST(AcpServerLoop, EndOfInputCancelsATurnThatWaits) {
  run([]() -> async::Task<void> {
    Fixture f;
    f.start();
    Client& c = *f.client;
    const std::string id = co_await open_session(c);
    // Nothing is read before the input ends, so the prompt may not even have been handled yet; it
    // must be started and answered all the same.
    co_await c.send(prompt_request(50, id, "wait"));
    c.close_input();
    // The end of the input raises the interrupt the engine waits for; without that the server
    // would wait for the turn without end.
    EXPECT_EQ(co_await c.next_text(), R"({"jsonrpc":"2.0","id":50,"result":{"stopReason":"cancelled"}})");
    auto joined = co_await f.server.join();
    // Looks at the server's own Status inside the join result: a client that closes its input is a
    // normal end.
    EXPECT_TRUE(std::move(joined).get().ok());
  });
}

}  // namespace
}  // namespace tavik::acp
