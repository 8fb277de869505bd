// The worker's loopback endpoint: who may use it, what it reads, how long it waits, how many it
// serves at once, and the wire form of its messages.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "background/ipc.hpp"

namespace tavik::background {
namespace {

using namespace std::chrono_literals;

// The callbacks capture `this`, so a Server must stay where it was built for as long as `server`
// runs.
struct Server {
  std::atomic<int> handled{0};
  std::optional<std::string> session = std::string("sess-1");
  std::unique_ptr<IpcServer> server;
  std::chrono::milliseconds handler_delay{0};

  explicit Server(std::string token = std::string(64, 'a')) {
    auto started = IpcServer::start(
        "bg-1", std::move(token), [this]() -> Result<std::optional<std::string>> { return session; },
        [this](const IpcRequest& r) {
          std::this_thread::sleep_for(handler_delay);
          // Counted before the reply is chosen, so a request the handler itself refuses still
          // counts as handled, unlike one turned away earlier.
          ++handled;
          if (r.kind == IpcRequest::Kind::Reply && r.message == "no") return IpcResponse::failure("refused");
          return IpcResponse::success();
        });
    server = std::move(started).value();
  }
};

// Without a session id the request names no session, and the server, which has `sess-1`, is
// expected to accept it; only a different id is a mismatch.
JobState job(std::optional<std::string> session = std::nullopt) {
  JobState s;
  s.job_id = "bg-1";
  s.session_id = std::move(session);
  return s;
}

// Connects without sending or half-closing anything, which lets a test hold a connection in an
// unfinished state. The caller owns the descriptor and closes it.
int connect_raw(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Returns only once the peer ends its side or the read fails, so it blocks for as long as the
// connection stays open and silent.
std::string read_all(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(Ipc, MessagesHaveTheirWireForm) {
  // A missing session id leaves its key out altogether, whereas a missing option or extra text in
  // a permission answer is written as null.
  EXPECT_EQ(envelope_text({"bg-1", std::nullopt, "t", IpcRequest::cancel()}),
            "{\"jobId\":\"bg-1\",\"token\":\"t\",\"request\":\"cancel\"}");
  EXPECT_EQ(envelope_text({"bg-1", "s", "t", IpcRequest::reply("hi \"you\"")}),
            "{\"jobId\":\"bg-1\",\"sessionId\":\"s\",\"token\":\"t\",\"request\":{\"reply\":{\"message\":\"hi \\\"you\\\"\"}}}");
  EXPECT_EQ(envelope_text({"bg-1", std::nullopt, "t", IpcRequest::answer(7, std::nullopt)}),
            "{\"jobId\":\"bg-1\",\"token\":\"t\",\"request\":{\"permissionAnswer\":{\"query_id\":7,\"option_id\":null,"
            "\"extra_text\":null}}}");
  // Keys come in another order, `x` is unknown and `option_id` is absent; none of these may make
  // the envelope unreadable.
  auto read = parse_envelope("{\"token\":\"t\",\"jobId\":\"j\",\"x\":1,\"request\":{\"permissionAnswer\":{\"query_id\":3}}}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->request.kind, IpcRequest::Kind::PermissionAnswer);
  EXPECT_EQ(read->request.query_id, 3u);
  EXPECT_FALSE(read->request.option_id);
  // Every form a sender may use: cancel as a bare name or a key holding null, and records given
  // as arrays of their values in declared order.
  struct Accepted {
    const char* text;
    IpcRequest::Kind kind;
    std::optional<std::string> session_id;
  } accepted[] = {
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":{\"cancel\":null}}", IpcRequest::Kind::Cancel, std::nullopt},
      {"{\"jobId\":\"j\",\"sessionId\":null,\"token\":\"t\",\"request\":\"cancel\"}", IpcRequest::Kind::Cancel,
       std::nullopt},
      {"[\"j\",\"s\",\"t\",\"cancel\"]", IpcRequest::Kind::Cancel, "s"},
      {"[\"j\",null,\"t\",{\"reply\":[\"hi\"]}]", IpcRequest::Kind::Reply, std::nullopt},
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":{\"permissionAnswer\":[3,\"allow\",null]}}",
       IpcRequest::Kind::PermissionAnswer, std::nullopt},
  };
  // In the array form position alone gives the meaning, so a missing session still needs its null:
  // `["j",null,"t",...]` is read, while the three-element `["j","t","cancel"]` is refused below.
  for (const auto& c : accepted) {
    auto got = parse_envelope(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->job_id, "j") << c.text;
    EXPECT_EQ(got->token, "t") << c.text;
    EXPECT_EQ(got->session_id, c.session_id) << c.text;
    EXPECT_EQ(got->request.kind, c.kind) << c.text;
  }
  struct Refused {
    const char* text;
    const char* error;  // empty: any read error
  } refused[] = {
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":\"stop\"}",
       "unknown variant `stop`, expected one of `reply`, `permissionAnswer`, `cancel` at line 1 column 41"},
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":{\"reply\":{}}}", ""},
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":\"reply\"}", ""},
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":{\"cancel\":1}}", ""},
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":{\"permissionAnswer\":[3]}}",
       "invalid length 1, expected struct variant BackgroundIpcRequest::PermissionAnswer with 3 elements"},
      {"[\"j\",\"t\",\"cancel\"]", ""},
      {"{\"jobId\":\"j\",\"request\":\"cancel\"}", "missing field `token`"},
      {"{\"jobId\":\"j\",\"token\":\"t\",\"request\":\"cancel\"} {}", ""},
  };
  // The column in the first case counts from 1 up to the closing quote of `stop`, which is the
  // 41st character of the text.
  for (const auto& c : refused) {
    auto got = parse_envelope(c.text);
    ASSERT_FALSE(got) << c.text;
    const std::string message = got.error().message();
    // Only the beginning is compared, so an expected text may be followed by more detail. An empty
    // expectation compares two empty strings, which leaves the failure itself as the only check.
    EXPECT_EQ(message.substr(0, std::string_view(c.error).size()), c.error) << c.text;
  }
  EXPECT_EQ(response_text(IpcResponse::failure("x")), "{\"ok\":false,\"error\":\"x\"}\n");
  auto token = new_ipc_token().value();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, new_ipc_token().value());
}

// A stand-in worker on loopback that reads one request to its end, writes `answer` and closes.
class OneAnswer {
 public:
  // `silent_for`: how long it keeps still, connection open, before it answers.
  explicit OneAnswer(std::string answer, std::chrono::milliseconds silent_for = std::chrono::milliseconds(0)) {
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns and waits in the backlog until it is accepted.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    // The address was bound with port 0, so the kernel picked a free port, which has to be read
    // back here before `port()` can report it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, answer = std::move(answer), silent_for] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      (void)read_all(c);
      // The request has been read to end of stream by now, so the client must have half-closed its
      // side. The silence therefore falls between a complete request and its answer.
      std::this_thread::sleep_for(silent_for);
      // An empty answer closes the connection without a byte. MSG_NOSIGNAL matters when the client
      // has already timed out and gone: the failed send would otherwise raise SIGPIPE and end the
      // test process.
      if (!answer.empty()) (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~OneAnswer() {
    // Joined before the listener is closed, because the thread still uses `fd_`. The thread first
    // waits in accept, so a test has to connect once to each worker it creates.
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// What the client makes of the worker's answer: one object to the end of the connection, `ok`
// required once, `error` text or null, other keys skipped, nothing but white space after it.
TEST(Ipc, TheClientReadsOneWholeAnswerToTheEndOfTheConnection) {
  struct Case {
    std::string answer;
    // Three outcomes share this field: none means accepted, a text is the exact refusal, and an
    // empty string means the answer could not be read.
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"{\"ok\":true}\n", std::nullopt},
      {" \r\n{\"ok\":true,\"extra\":[1,{\"a\":2}]}\n \t", std::nullopt},
      {"{\"ok\":false}", "background IPC failed"},
      {"{\"ok\":false,\"error\":null}\n", "background IPC failed"},
      {"{\"ok\":false,\"error\":\"refused\"}\n", "refused"},
      {"[true]", std::nullopt},
      {"[false,\"refused\"]", "refused"},
      {"{\"error\":\"x\"}", ""},
      {"{\"ok\":true,\"ok\":true}", ""},
      {"{\"ok\":true}\n{\"ok\":true}\n", ""},
      {"{\"ok\":tr", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // A new worker for each case, since one serves a single connection and then ends.
    OneAnswer worker(c.answer);
    Status st = send_ipc_request(job("sess-1"), worker.port(), "t", IpcRequest::cancel());
    if (!c.error) {
      EXPECT_TRUE(st) << c.answer << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.answer;
      // A refusal carries the worker's text; an unreadable answer is a read error of its own.
      if (!c.error->empty()) {
        EXPECT_EQ(st.error().message(), *c.error) << c.answer;
      } else {
        // The wording of a read error is left open; it must only differ from the default used when
        // a worker refuses without giving a reason.
        EXPECT_NE(st.error().message(), "background IPC failed") << c.answer;
      }
    }
  }
}

// A worker that takes the request and never answers in time: the client's read times out with
// the system's own error.
TEST(Ipc, AWorkerThatNeverAnswersInTimeIsTheSystemsTimeOut) {
  // The delay has to outlast the client's read timeout. The connection stays open meanwhile, so
  // the client sees a timeout and not an end of stream; error 11 is EAGAIN on Linux, which a
  // socket read returns when its timeout expires.
  OneAnswer worker("{\"ok\":true}", std::chrono::milliseconds(2600));
  Status st = send_ipc_request(job("sess-1"), worker.port(), "t", IpcRequest::cancel());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Resource temporarily unavailable (os error 11)");
}

TEST(Ipc, OnlyTheRightJobTokenAndSessionAreServed) {
  Server s;
  const std::string good(64, 'a');
  // Same length as the right token and different only in the last character, so a comparison that
  // stopped early would let it through.
  std::string near = good;
  near.back() = 'b';
  struct Case {
    JobState state;
    std::string token;
    IpcRequest request;
    std::string error;  // empty: success
  };
  JobState other = job();
  other.job_id = "bg-2";
  const Case cases[] = {
      {job(), good, IpcRequest::cancel(), ""},
      {job("sess-1"), good, IpcRequest::reply("go"), ""},
      {job(), good, IpcRequest::reply("no"), "refused"},
      {other, good, IpcRequest::cancel(), "background IPC job id mismatch"},
      {job(), near, IpcRequest::cancel(), "background IPC authentication failed"},
      {job(), good + "a", IpcRequest::cancel(), "background IPC authentication failed"},
      {job(), "", IpcRequest::cancel(), "background IPC authentication failed"},
      {job("sess-2"), good, IpcRequest::cancel(), "background IPC session id mismatch"},
  };
  int expected_handled = 0;
  for (const auto& c : cases) {
    auto st = send_ipc_request(c.state, s.server->port(), c.token, c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
    // Three of the eight cases count: the two successes and the `no` reply, which passes every
    // check and is refused by the handler itself.
    if (c.error.empty() || c.error == "refused") ++expected_handled;
  }
  EXPECT_EQ(s.handled, expected_handled);  // refused envelopes never reach the handler
}

TEST(Ipc, AClientThatNeverEndsItsRequestIsCutOffAndOthersAreStillServed) {
  Server s;
  const int stalled = connect_raw(s.server->port());
  // The envelope is complete and valid, and even ends in a newline. Only the half-close is
  // missing, which shows that the server takes the end of the stream, not the newline, as the end
  // of a request.
  const std::string half = envelope_text({"bg-1", std::nullopt, std::string(64, 'a'), IpcRequest::cancel()}) + "\n";
  ::send(stalled, half.data(), half.size(), 0);  // no half-close
  // Served while the first connection is still stalled, so one waiting client must not hold up the
  // next.
  EXPECT_TRUE(send_ipc_request(job(), s.server->port(), std::string(64, 'a'), IpcRequest::cancel()));
  const auto start = std::chrono::steady_clock::now();
  // Blocks until the server gives up on the stalled request, answers and closes; the time limit
  // below is checked only after that.
  const std::string answer = read_all(stalled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"timed out reading the request\"}\n");
  ::close(stalled);
  // A request larger than the cap is refused without being read to its end.
  const int big = connect_raw(s.server->port());
  // Ten bytes over the cap and nothing but spaces, so it would not parse either. The expected
  // error names the size, which means the limit is applied before any parsing.
  const std::string junk(IpcServer::kMaxRequestBytes + 10, ' ');
  ::send(big, junk.data(), junk.size(), MSG_NOSIGNAL);
  ::shutdown(big, SHUT_WR);
  EXPECT_EQ(read_all(big), "{\"ok\":false,\"error\":\"request too large\"}\n");
  ::close(big);
}

TEST(Ipc, ConnectionsBeyondTheCapAreTurnedAwayAndNothingListensOnceTheServerIsGone) {
  Server s;
  std::vector<int> held;
  for (int i = 0; i < IpcServer::kMaxConnections; ++i) held.push_back(connect_raw(s.server->port()));
  // A connect can succeed as soon as the kernel has completed the handshake, before the server has
  // accepted. Without the pause the extra request could find a free slot; the pause must also stay
  // shorter than the request timeout, or the held slots would be given up again.
  std::this_thread::sleep_for(300ms);  // all accepted and waiting for their requests
  auto st = send_ipc_request(job(), s.server->port(), std::string(64, 'a'), IpcRequest::cancel());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "background IPC is busy");
  for (int fd : held) ::close(fd);
  // Read beforehand, because the server object is gone after the reset.
  const std::uint16_t port = s.server->port();
  s.server.reset();
  EXPECT_FALSE(send_ipc_request(job(), port, std::string(64, 'a'), IpcRequest::cancel()));
}

// The listening socket of `port` among this process's open descriptors.
int listener_of(std::uint16_t port) {
  // Tries each descriptor number in turn; closed ones and those that are not sockets fail
  // getsockname and are passed over. A listener numbered 4096 or higher would not be found.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    // getsockname and getsockopt overwrite their length arguments, so these are set afresh for
    // every descriptor.
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t size = sizeof listening;
    // Connections accepted by the server share the listener's local port, so the port alone is not
    // enough; SO_ACCEPTCONN picks out the socket that is listening.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening == 1) {
      return fd;
    }
  }
  return -1;
}

TEST(Ipc, AListenerThatStopsAcceptingIsReportedOnceAndServingEnds) {
  // Declared before the server, as `failures` is, so both outlive it: the failure callback refers
  // to them and may run on another thread.
  std::mutex mutex;
  std::vector<std::string> failures;
  auto started = IpcServer::start(
      "bg-1", std::string(64, 'a'), []() -> Result<std::optional<std::string>> { return std::optional<std::string>(); },
      [](const IpcRequest&) { return IpcResponse::success(); },
      [&](const std::string& error) {
        std::lock_guard lock(mutex);
        failures.push_back(error);
      });
  ASSERT_TRUE(started);
  auto server = std::move(started).value();
  const int fd = listener_of(server->port());
  ASSERT_GE(fd, 0);
  // A listening socket shut for reading makes every accept fail for good.
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  // An upper bound only: the loop ends at the first report, and if none arrives the size check
  // below fails.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      // The inner block releases the lock before the sleep, so the callback can record its failure
      // between two looks.
      std::lock_guard lock(mutex);
      if (!failures.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);  // a loop that kept polling would report again
  std::lock_guard lock(mutex);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].empty());
}

}  // namespace
}  // namespace tavik::background
