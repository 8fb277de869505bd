/*
 * Drives the HTTP client against a local test server and checks streaming, decoding, timeouts,
 * cancellation, connection reuse, TLS, proxies and error texts. A typical test installs a server
 * handler first, then runs a client coroutine to its end on the runtime, and last looks at what
 * the server recorded. Handlers run while the client coroutine is in progress, so tests order the
 * two sides with a Gate, short pauses or a hold until the client closes. The waits have limits, so
 * that a broken client gives a failed check instead of a hung test.
 */
#include "platform/http/client.hpp"
#include "platform/base/environment.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "support/http_server/http_server.hpp"

using namespace std::chrono_literals;
namespace async = tavik::async;
namespace http = tavik::http;
using async::Task;
using tavik::testing::Exchange;
using tavik::testing::HttpServer;
using tavik::testing::Reply;

namespace {

using Clock = std::chrono::steady_clock;

// Lets a test hold a server handler at a point until the client side has seen something.
class Gate {
 public:
  // The flag stays set, so a wait that begins after open() returns at once and the two sides may
  // arrive in either order.
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns false if the gate is still shut at the limit. Handlers then return early, which frees
  // the server side when the client failed before it could open the gate.
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Guarded by m_. The wait tests it as its predicate, so a spurious wakeup does not let a handler
  // through.
  bool open_ = false;
};

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

// A loopback port with nothing listening on it.
int closed_port() {
  // The port in addr stays 0, so the kernel picks a free one at bind and getsockname reads it
  // back. The socket never listens, and once it is closed a connect to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Makes exactly n bytes of repeatable text that compresses well but whose lines differ, so lost or
// swapped parts show. It overshoots and then cuts: for n = 20 the first line gives 19 bytes, the
// second brings 38, and resize leaves 20.
std::string pattern(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the body\n";
  s.resize(n);
  return s;
}

class HttpClient : public ::testing::Test {
 protected:
  // Takes the lambda and not a ready Task, because a coroutine lambda reads its captures from the
  // closure object. Here the closure lives in `body` until block_on returns, so the captures
  // survive each suspension.
  template <class F>
  void run(F body) {
    rt_.block_on(body());
  }
  // gtest builds a new fixture for each test, so the server's request and connection counts start
  // afresh.
  async::Runtime rt_;
  HttpServer server_;
};

TEST_F(HttpClient, HeadArrivesBeforeTheBodyAndTheRequestIsSentAsGiven) {
  Gate body_gate;
  server_.set_handler([&](Exchange& ex) {
    // An interim answer first: the client must skip it.
    ex.write("HTTP/1.1 100 Continue\r\n\r\n");
    // The head promises five bytes that are held back until the gate opens, so a send() that
    // waited for the body could not return in time.
    ex.send_head(201, {{"X-Reply", "yes"}, {"Content-Length", "5"}});
    if (!body_gate.wait()) return;
    ex.write("hello");
  });
  run([&]() -> Task<void> {
    http::Client client;
    http::Request request;
    request.method = "PUT";
    request.url = server_.url("/v1/things?x=1");
    request.headers.add("Authorization", "Bearer abc");
    request.headers.add("X-Empty", "");
    request.body = R"({"a":1})";
    auto response = co_await client.send(std::move(request));
    if (!response) {
      // Coroutines here report with ADD_FAILURE or EXPECT and then co_return. The ASSERT macros
      // use a plain return, which a coroutine does not allow.
      ADD_FAILURE() << response.error().debug_string();
      co_return;
    }
    // The server is still holding the body back.
    EXPECT_EQ(response->status(), 201);
    EXPECT_EQ(response->reason(), "Created");
    // The server sent "X-Reply"; the lookup ignores case.
    EXPECT_EQ(response->headers().get("x-reply"), "yes");
    body_gate.open();
    auto body = co_await response->read_all();
    EXPECT_TRUE(body.ok());
    if (body) EXPECT_EQ(*body, "hello");
  });
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/v1/things?x=1");
  EXPECT_EQ(r.body, R"({"a":1})");
  EXPECT_EQ(r.header("authorization"), "Bearer abc");
  // The header must arrive with an empty value rather than be left out. libcurl takes "Name:" with
  // nothing after it as a request to drop that header, so an empty value needs its own form.
  EXPECT_EQ(r.header("X-Empty"), "");
  // No form content type and no Expect round trip that the caller did not ask for.
  EXPECT_FALSE(r.header("Content-Type").has_value());
  EXPECT_FALSE(r.header("Expect").has_value());
  auto accept = r.header("Accept-Encoding").value_or("");
  for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
    EXPECT_NE(accept.find(coding), std::string::npos) << accept;
  }
}

TEST_F(HttpClient, BodyArrivesChunkByChunkWhileTheServerIsStillSending) {
  Gate rest_gate;
  const int kChunks = 30;
  server_.set_handler([&](Exchange& ex) {
    ex.send_head(200, {{"Transfer-Encoding", "chunked"}, {"Content-Type", "text/event-stream"}});
    ex.send_chunk("first;");
    // The handler stops here until the client has the first chunk in hand. A client that collected
    // the whole body first would leave the gate shut and fail.
    if (!rest_gate.wait()) return;
    for (int i = 0; i < kChunks; ++i) {
      if (!ex.pause(3ms) || !ex.send_chunk("c" + std::to_string(i) + ";")) return;
    }
    ex.end_chunks();
  });
  run([&]() -> Task<void> {
    http::Client client;
    auto response = co_await client.send(get(server_.url("/stream")));
    if (!response) {
      ADD_FAILURE() << response.error().debug_string();
      co_return;
    }
    // The server sends nothing more until the first chunk has reached us.
    auto first = co_await response->next();
    // next() has three outcomes: an error, a chunk, or an ok result with an empty optional, which
    // is the end of the body. That is why the data sits behind two dereferences.
    EXPECT_TRUE(first.ok() && *first);
    if (first && *first) EXPECT_EQ(**first, "first;");
    rest_gate.open();
    std::string all;
    int reads = 0;
    for (;;) {
      auto chunk = co_await response->next();
      if (!chunk) {
        ADD_FAILURE() << chunk.error().debug_string();
        co_return;
      }
      if (!*chunk) break;
      all += **chunk;
      ++reads;
    }
    std::string expected;
    for (int i = 0; i < kChunks; ++i) expected += "c" + std::to_string(i) + ";";
    EXPECT_EQ(all, expected);
    // Neighbouring chunks may be merged on the way, so the number of reads is not fixed. With 30
    // chunks sent 3 ms apart, though, a single read would mean the client had gathered the body.
    EXPECT_GT(reads, 1) << "the chunks sent with pauses should not arrive as one";
    // The end stays the end.
    auto again = co_await response->next();
    // Reading past the end gives the end again, neither an error nor a wait.
    EXPECT_TRUE(again.ok() && !*again);
  });
}

TEST_F(HttpClient, DecodesCompressedBodies) {
  const std::string original = pattern(200'000);
  struct Case {
    const char* coding;
    std::string encoded;
  };
  std::vector<Case> cases = {{"gzip", tavik::testing::gzip_compress(original)},
                             {"zstd", tavik::testing::zstd_compress(original)}};
  for (const auto& c : cases) {
    // Shows that the test data really is compressed: 200,000 bytes must shrink to under 50,000.
    // Otherwise a client that skipped decoding would be harder to tell from a working one.
    ASSERT_LT(c.encoded.size(), original.size() / 4) << c.coding;
    Reply reply;
    reply.headers = {{"Content-Encoding", c.coding}};
    // Sent in pieces so that decoding spans several reads.
    for (std::size_t i = 0; i < c.encoded.size(); i += 1000) reply.chunks.push_back(c.encoded.substr(i, 1000));
    reply.framing = Reply::Framing::Chunked;
    server_.set_handler(tavik::testing::reply(reply));
    run([&]() -> Task<void> {
      http::Client client;
      auto response = co_await client.send(get(server_.url("/compressed")));
      if (!response) {
        ADD_FAILURE() << c.coding << ": " << response.error().debug_string();
        co_return;
      }
      auto body = co_await response->read_all();
      EXPECT_TRUE(body.ok()) << c.coding;
      // Compared with EXPECT_TRUE so that a mismatch does not print two bodies of 200,000 bytes.
      if (body) EXPECT_TRUE(*body == original) << c.coding << ": decoded body differs";
    });
  }
  // A body that does not decode is an error, not garbage handed on as text.
  server_.set_handler(
      tavik::testing::reply(Reply{.headers = {{"Content-Encoding", "gzip"}}, .chunks = {pattern(5000)}}));
  run([&]() -> Task<void> {
    http::Client client;
    auto response = co_await client.send(get(server_.url("/corrupt")));
    // Bad data may be noticed while the head is being handled or later in the body. Either place
    // is accepted, as long as an error with the expected text comes out.
    std::optional<http::Error> error;
    if (!response) {
      error = response.error();
    } else {
      auto body = co_await response->read_all();
      if (!body) error = body.error();
    }
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->message(),
                "could not decode the compressed response from 127.0.0.1:" + std::to_string(server_.port()));
    }
  });
}

TEST_F(HttpClient, RefusedConnectionIsAConnectErrorNamingTheHost) {
  int port = closed_port();
  run([&]() -> Task<void> {
    http::Client client;
    auto response = co_await client.send(get("http://127.0.0.1:" + std::to_string(port) + "/x"));
    EXPECT_FALSE(response.ok());
    if (response) co_return;
    EXPECT_EQ(response.error().kind(), http::ErrorKind::Connect);
    EXPECT_EQ(response.error().message(),
              "could not connect to 127.0.0.1:" + std::to_string(port) +
                  ": Connection refused; check that the server is running and that the address "
                  "and proxy settings are right");
  });
}

TEST_F(HttpClient, StalledServerTimesOut) {
  // `send_head` picks the stage at which the server goes silent. An unset limit is passed on as
  // unset, so each row tests the one limit it names.
  struct Case {
    const char* name;
    bool send_head;
    std::optional<std::chrono::milliseconds> idle, total;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Generous enough that the head always arrives first, even on a loaded machine.
      {"idle body", true, 600ms, std::nullopt, "timed out: no data for 600 ms"},
      {"no head at all", false, 200ms, std::nullopt, "timed out: no data for 200 ms"},
      {"total", true, std::nullopt, 1000ms, "timed out: not complete within 1000 ms"},
  };
  for (const auto& c : cases) {
    server_.set_handler([&](Exchange& ex) {
      if (c.send_head) {
        // Promises 100 bytes and sends 7, so the body can never count as complete and the timeout
        // is the expected way out.
        ex.send_head(200, {{"Content-Length", "100"}});
        ex.write("partial");
      }
      ex.hold_until_client_closes(10s);
    });
    run([&]() -> Task<void> {
      http::Client client;
      http::Request request = get(server_.url("/stall"));
      request.idle_timeout = c.idle;
      request.total_timeout = c.total;
      auto started = Clock::now();
      auto response = co_await client.send(std::move(request));
      std::optional<http::Error> error;
      if (!response) {
        error = response.error();
      } else {
        auto body = co_await response->read_all();
        EXPECT_FALSE(body.ok()) << c.name;
        if (!body) error = body.error();
      }
      // With a head on the wire send() succeeds and the timeout shows up in read_all(); without
      // one, send() itself fails.
      EXPECT_EQ(response.ok(), c.send_head) << c.name;
      if (!error) co_return;
      EXPECT_EQ(error->kind(), http::ErrorKind::Timeout) << c.name;
      EXPECT_NE(error->message().find(c.message), std::string::npos) << error->message();
      EXPECT_NE(error->message().find("127.0.0.1"), std::string::npos) << error->message();
      // Five seconds lies between the longest limit tested, 1000 ms, and the server's hold of 10
      // s. Ending sooner shows that the client's own timeout fired and not the server letting go.
      EXPECT_LT(Clock::now() - started, 5s) << c.name;
    });
  }
}

TEST_F(HttpClient, CancellingAnIdleBodyEndsItAtOnceAndClosesTheConnection) {
  // Atomic because handlers add to it on the server's side while the test polls it.
  std::atomic<int> closed_by_client{0};
  server_.set_handler([&](Exchange& ex) {
    ex.send_head(200, {{"Transfer-Encoding", "chunked"}});
    ex.send_chunk("data: hello\n\n");
    // Counted only when the hold reports that the client closed, not when its ten seconds ran out.
    if (ex.hold_until_client_closes(10s)) ++closed_by_client;
  });
  enum class Via { TokenFromThread, InterruptFromTask, DroppingTheResponse, AbortingTheTask };
  // AbortingTheTask has to stay last. Its loop waits until the server has seen four requests, the
  // three sent by the other ways plus its own; placed earlier it would sit out the whole loop.
  for (Via via : {Via::TokenFromThread, Via::InterruptFromTask, Via::DroppingTheResponse, Via::AbortingTheTask}) {
    if (via == Via::AbortingTheTask) {
      run([&]() -> Task<void> {
        http::Client client;
        // This lambda captures nothing and takes the client and URL as parameters. Parameters are
        // kept in the coroutine's frame, while the closure is a temporary that is gone once spawn
        // returns.
        auto reader = async::spawn([](http::Client c, std::string url) -> Task<int> {
          auto response = co_await c.send(get(url));
          if (!response) co_return 0;
          int chunks = 0;
          while (true) {
            auto chunk = co_await response->next();
            if (!chunk || !*chunk) co_return chunks;
            ++chunks;
          }
        }(client, server_.url("/idle")));
        // Let the reader get its request out and settle into waiting for the idle body.
        for (int i = 0; i < 500 && server_.requests().size() < 4; ++i) co_await async::sleep(5ms);
        // The loop above ends when the request is recorded, which can be before the reader has the
        // head and the first chunk. The extra 50 ms lets it reach the wait for a chunk that never
        // comes.
        co_await async::sleep(50ms);
        auto aborted_at = Clock::now();
        reader.abort();
        auto result = co_await reader.join();
        EXPECT_TRUE(result.cancelled());
        EXPECT_LT(Clock::now() - aborted_at, 500ms);
      });
      continue;
    }
    run([&]() -> Task<void> {
      http::Client client;
      http::Request request = get(server_.url("/idle"));
      request.cancel = http::CancelToken::make();
      async::InterruptSignal interrupt;
      // The request carries a cancel token in each of these cases, but the interrupt signal is
      // handed over only where it is the one under test.
      auto response =
          via == Via::InterruptFromTask ? co_await client.send(request, interrupt) : co_await client.send(request);
      if (!response) {
        ADD_FAILURE() << response.error().debug_string();
        co_return;
      }
      auto first = co_await response->next();
      EXPECT_TRUE(first.ok() && *first);
      if (via == Via::DroppingTheResponse) {
        // The response moves into this inner scope and is destroyed at co_return, before the
        // client declared above it. The transfer is thus ended by dropping the response and not by
        // the client going away.
        auto gone = std::move(*response);
        co_return;
      }
      // Written by the thread or the task below and read only after that one has been joined, so
      // it needs no lock.
      Clock::time_point cancelled_at;
      std::thread canceller;
      async::JoinHandle<void> setter;
      if (via == Via::TokenFromThread) {
        // The token is copied into the thread; the copy and the one inside the request refer to
        // the same cancellation.
        canceller = std::thread([&, token = request.cancel] {
          std::this_thread::sleep_for(50ms);
          cancelled_at = Clock::now();
          token.cancel();
        });
      } else {
        // The signal is passed by value and the time through a pointer, again because the closure
        // does not outlive this statement. The pointer stays valid since the setter is joined
        // before this scope ends.
        setter = async::spawn([](async::InterruptSignal s, Clock::time_point* at) -> Task<void> {
          co_await async::sleep(50ms);
          *at = Clock::now();
          s.set();
        }(interrupt, &cancelled_at));
      }
      auto next = co_await response->next();
      auto ended_at = Clock::now();
      // The end time is taken before these joins, so the time spent joining is not counted as
      // cancellation delay. Just one of the two was started, hence the checks.
      if (canceller.joinable()) canceller.join();
      if (setter.valid()) co_await setter.join();
      EXPECT_FALSE(next.ok());
      if (!next) {
        EXPECT_EQ(next.error().kind(), http::ErrorKind::Cancelled);
        EXPECT_EQ(next.error().message(), "request to 127.0.0.1:" + std::to_string(server_.port()) + " was cancelled");
      }
      // The progress callback of an idle transfer runs only once a second; this must not wait
      // for it.
      EXPECT_LT(ended_at - cancelled_at, 500ms);
    });
  }
  // Each cancelled request closed its connection.
  for (int i = 0; i < 100 && closed_by_client < 4; ++i) std::this_thread::sleep_for(20ms);
  // The server may notice a close a little after the client's side is done, so the loop above
  // polls for up to 100 x 20 ms = 2 s. Four is one close for each way of ending.
  EXPECT_EQ(closed_by_client, 4);
}

TEST_F(HttpClient, CancelledBeforeTheHeadArrives) {
  server_.set_handler([&](Exchange& ex) { ex.hold_until_client_closes(10s); });
  run([&]() -> Task<void> {
    http::Client client;
    http::Request request = get(server_.url("/slow-head"));
    request.cancel = http::CancelToken::make();
    std::thread canceller([token = request.cancel, this] {
      // Waits until the server has the request, so the cancel strikes a transfer that is already
      // waiting for its head and not one still to be sent.
      server_.wait_for_requests(1, 5s);
      token.cancel();
    });
    // Passed without std::move because the same request, with its token, is sent again below.
    auto response = co_await client.send(request);
    // Joined before any check or exit: destroying a std::thread that is still joinable ends the
    // program.
    canceller.join();
    EXPECT_FALSE(response.ok());
    if (!response) EXPECT_EQ(response.error().kind(), http::ErrorKind::Cancelled);
    // A token that is already cancelled stops the next request before it is sent.
    auto again = co_await client.send(request);
    EXPECT_FALSE(again.ok());
    if (!again) EXPECT_EQ(again.error().kind(), http::ErrorKind::Cancelled);
  });
  // One request on the server's record shows that the second send, made with the spent token,
  // never reached it.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpClient, SequentialRequestsReuseOneConnection) {
  server_.set_handler([](Exchange& ex) {
    std::string body = "answer to " + ex.request().target;
    ex.send_head(200, {{"Content-Length", std::to_string(body.size())}});
    ex.write(body);
  });
  run([&]() -> Task<void> {
    http::Client client;
    http::Client copy = client;  // copies share the pool
    for (int i = 0; i < 20; ++i) {
      http::Request request = get(server_.url("/r" + std::to_string(i)));
      // The two moduli mix methods and client objects: request 3, for example, is a POST sent
      // through the copy. Reuse therefore has to work across both.
      if (i % 2 == 1) {
        request.method = "POST";
        request.body = "payload " + std::to_string(i);
      }
      auto response = co_await (i % 3 == 0 ? copy : client).send(std::move(request));
      if (!response) {
        ADD_FAILURE() << response.error().debug_string();
        co_return;
      }
      // Reading each body to its end frees the connection for the next request; an unfinished
      // response would still occupy it.
      auto body = co_await response->read_all();
      EXPECT_TRUE(body.ok());
      if (body) EXPECT_EQ(*body, "answer to /r" + std::to_string(i));
    }
  });
  EXPECT_EQ(server_.requests().size(), 20u);
  // Twenty requests over one accepted connection: this fails if the copy has a pool of its own or
  // if a POST forces a new connection.
  EXPECT_EQ(server_.connections_accepted(), 1u);
  EXPECT_EQ(server_.requests()[3].body, "payload 3");
}

TEST_F(HttpClient, ConcurrentStreamsKeepTheirOwnBodies) {
  server_.set_handler([](Exchange& ex) {
    const std::string tag = ex.request().path();
    ex.send_head(200, {{"Transfer-Encoding", "chunked"}});
    // The 1 ms pauses keep the eight responses open at the same time, so their chunks interleave.
    // Each chunk carries its own path, which makes a chunk given to the wrong reader visible.
    for (int i = 0; i < 20; ++i) {
      if (!ex.pause(1ms) || !ex.send_chunk(tag + ":" + std::to_string(i) + ";")) return;
    }
    ex.end_chunks();
  });
  run([&]() -> Task<void> {
    http::Client client;
    std::vector<async::JoinHandle<std::string>> readers;
    for (int r = 0; r < 8; ++r) {
      readers.push_back(async::spawn([](http::Client c, std::string url) -> Task<std::string> {
        auto response = co_await c.send(get(url));
        // Errors are returned as text, so a failed stream shows its reason in the comparison with
        // the expected body.
        if (!response) co_return "error: " + response.error().message();
        auto body = co_await response->read_all();
        co_return body ? *body : "error: " + body.error().message();
      }(client, server_.url("/s" + std::to_string(r)))));
    }
    // Joining in start order is enough, since the spawned readers run on while an earlier one is
    // awaited.
    for (int r = 0; r < 8; ++r) {
      auto got = co_await readers[r].join();
      std::string expected;
      for (int i = 0; i < 20; ++i) expected += "/s" + std::to_string(r) + ":" + std::to_string(i) + ";";
      EXPECT_TRUE(got.ok());
      if (got.ok()) EXPECT_EQ(got.value(), expected);
    }
  });
  EXPECT_EQ(server_.requests().size(), 8u);
}

TEST_F(HttpClient, ConnectionDroppedMidBodyFailsAfterTheBytesThatArrived) {
  Reply reply;
  reply.chunks = {"0123456789", "abcdefghij"};
  // The two pieces hold 20 bytes and the cut comes after 15, so the reader should get all of the
  // first piece and "abcde" of the second.
  reply.drop_after_bytes = 15;
  // UntilClose is left out because there a closed connection is the normal end, and a cut body
  // cannot be told from a whole one. The other two framings announce where the body ends.
  for (auto framing : {Reply::Framing::ContentLength, Reply::Framing::Chunked}) {
    reply.framing = framing;
    server_.set_handler(tavik::testing::reply(reply));
    run([&]() -> Task<void> {
      http::Client client;
      auto response = co_await client.send(get(server_.url("/drop")));
      if (!response) {
        ADD_FAILURE() << response.error().debug_string();
        co_return;
      }
      std::string got;
      std::optional<http::Error> error;
      for (;;) {
        auto chunk = co_await response->next();
        if (!chunk) {
          error = chunk.error();
          break;
        }
        if (!*chunk) break;
        // Bytes that came in before the break are still handed out, and the error follows them.
        got += **chunk;
      }
      EXPECT_EQ(got, "0123456789abcde");
      EXPECT_TRUE(error.has_value()) << "a truncated body must not look complete";
      if (!error) co_return;
      EXPECT_EQ(error->kind(), http::ErrorKind::Other);
      EXPECT_EQ(error->message(), "the connection to 127.0.0.1:" + std::to_string(server_.port()) +
                                      " broke before the response was complete");
    });
  }
}

TEST_F(HttpClient, SlowReaderKeepsBufferingBoundedAndLosesNothing) {
  const std::string original = pattern(4 << 20);
  // The compressed round matters because a little wire data unpacks into a lot of text, so holding
  // back the socket alone does not bound what is buffered after decoding.
  for (bool compressed : {false, true}) {
    Reply reply;
    std::string wire = compressed ? tavik::testing::gzip_compress(original) : original;
    if (compressed) reply.headers = {{"Content-Encoding", "gzip"}};
    for (std::size_t i = 0; i < wire.size(); i += 256 * 1024) reply.chunks.push_back(wire.substr(i, 256 * 1024));
    server_.set_handler(tavik::testing::reply(reply));
    run([&]() -> Task<void> {
      http::ClientOptions options;
      // Far below the 4 MiB body, so the client has to pause and resume the transfer many times,
      // and a lost resume would stall the test.
      options.body_buffer_limit = 64 * 1024;
      http::Client client(options);
      auto response = co_await client.send(get(server_.url("/big")));
      if (!response) {
        ADD_FAILURE() << response.error().debug_string();
        co_return;
      }
      std::string got;
      std::size_t largest = 0;
      for (int i = 0;; ++i) {
        // A reader that falls behind: the client must stop reading the socket, not pile up.
        if (i % 16 == 0) co_await async::sleep(5ms);
        auto chunk = co_await response->next();
        if (!chunk) {
          ADD_FAILURE() << chunk.error().debug_string();
          co_return;
        }
        if (!*chunk) break;
        largest = std::max(largest, (*chunk)->size());
        got += **chunk;
      }
      // Compared as a bool, with the sizes in the message, so a mismatch does not print megabytes.
      EXPECT_TRUE(got == original) << "compressed=" << compressed << ": body differs, " << got.size() << " of "
                                   << original.size() << " bytes";
      // Allows the 64 KiB limit plus 128 KiB of overshoot, 196,608 bytes in all. A client that
      // piled up the body during the sleeps could hand out far larger chunks.
      EXPECT_LE(largest, 64u * 1024 + 128 * 1024) << "compressed=" << compressed;
    });
  }
}

TEST_F(HttpClient, EveryBodyFramingEndsCleanly) {
  // The empty piece in the middle must not end the body early, although a zero-length chunk is the
  // end mark in chunked coding. With UntilClose there is no length and no end mark, so the close
  // itself has to count as a clean end.
  for (auto framing : {Reply::Framing::ContentLength, Reply::Framing::Chunked, Reply::Framing::UntilClose}) {
    server_.set_handler(
        tavik::testing::reply(Reply{.chunks = {"ab", "", "cd"}, .delay_between_chunks = 2ms, .framing = framing}));
    run([&]() -> Task<void> {
      http::Client client;
      auto response = co_await client.send(get(server_.url("/framed")));
      // ADD_FAILURE is a void expression, which a Task<void> may co_return, so reporting and
      // leaving fit in one statement.
      if (!response) co_return ADD_FAILURE() << response.error().debug_string();
      auto body = co_await response->read_all();
      EXPECT_TRUE(body.ok()) << static_cast<int>(framing);
      if (body) EXPECT_EQ(*body, "abcd");
    });
  }
}

TEST_F(HttpClient, RedirectsAreAnsweredAsIsUnlessFollowingIsOn) {
  server_.route("GET", "/old", [](Exchange& ex) {
    ex.send_head(302, {{"Location", "/new"}, {"Content-Length", "0"}});
  });
  server_.route("GET", "/new", tavik::testing::reply(Reply{.chunks = {"moved"}}));
  for (bool follow : {false, true}) {
    run([&]() -> Task<void> {
      http::Client client(http::ClientOptions{.follow_redirects = follow});
      auto response = co_await client.send(get(server_.url("/old")));
      if (!response) co_return ADD_FAILURE() << response.error().debug_string();
      // Read in both rounds: the 302 has a body of length 0, which must end cleanly as well.
      auto body = co_await response->read_all();
      EXPECT_TRUE(body.ok());
      if (follow) {
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(body.ok() ? *body : "", "moved");
      } else {
        // Without following, the redirect is an ordinary answer and not an error, and the caller
        // can read its Location.
        EXPECT_EQ(response->status(), 302);
        EXPECT_EQ(response->headers().get("Location"), "/new");
      }
    });
  }
}

TEST_F(HttpClient, ReadAllRefusesABodyOverItsCap) {
  Reply reply;
  reply.chunks = {pattern(10'000)};
  server_.set_handler(tavik::testing::reply(reply));
  run([&]() -> Task<void> {
    http::Client client;
    auto response = co_await client.send(get(server_.url("/large")));
    if (!response) co_return ADD_FAILURE() << response.error().debug_string();
    // The body holds 10,000 bytes against a cap of 1024. The head is fine, so send() succeeds and
    // the refusal comes from read_all().
    auto body = co_await response->read_all(1024);
    EXPECT_FALSE(body.ok());
    if (!body) {
      EXPECT_EQ(body.error().kind(), http::ErrorKind::Other);
      EXPECT_EQ(body.error().message(),
                "the response body from 127.0.0.1:" + std::to_string(server_.port()) + " is larger than 1024 bytes");
    }
  });
}

TEST_F(HttpClient, ErrorTextsNeverShowHeadersOrCredentials) {
  // Placed in headers, in a URL's user part and in its query below, so a leak from any of these
  // places shows up in the error text.
  const std::string secret = "sk-SECRET-0123456789";
  int refused = closed_port();
  server_.route("GET", "/stall", [](Exchange& ex) { ex.hold_until_client_closes(10s); });
  // Cuts the three-byte body after two bytes, which makes the error come up while the body is
  // being read.
  server_.route("GET", "/drop", tavik::testing::reply(Reply{.chunks = {"abc"}, .drop_after_bytes = 2}));
  struct Case {
    const char* name;
    std::string url;
    std::string header_value;
    std::optional<std::chrono::milliseconds> idle;
  };
  // The rows fail at different stages: before anything is sent, while connecting, while waiting
  // for the head and in the middle of the body. An error built at any of these points has to keep
  // the key out.
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(refused) + "/", secret, {}},
      {"stalled", server_.url("/stall"), secret, 100ms},
      {"dropped", server_.url("/drop"), secret, {}},
      {"line break in a header", server_.url("/never"), secret + "\r\nX-Injected: 1", {}},
      {"credentials in the URL",
       "http://user:" + secret + "@127.0.0.1:" + std::to_string(refused) + "/?key=" + secret,
       "v",
       {}},
      {"not http", "ftp://user:" + secret + "@127.0.0.1/", "v", {}},
  };
  for (const auto& c : cases) {
    run([&]() -> Task<void> {
      http::Client client;
      http::Request request = get(c.url);
      request.headers.add("x-api-key", c.header_value);
      request.headers.add("Authorization", "Bearer " + secret);
      request.idle_timeout = c.idle;
      std::optional<http::Error> error;
      auto response = co_await client.send(std::move(request));
      if (!response) {
        error = response.error();
      } else {
        auto body = co_await response->read_all();
        if (!body) error = body.error();
      }
      EXPECT_TRUE(error.has_value()) << c.name;
      if (!error) co_return;
      // Searches for a piece from the middle of the key, so a partly shortened key is caught too.
      // The check for "Bearer" catches the Authorization header even if its value were masked.
      EXPECT_EQ(error->debug_string().find("SECRET"), std::string::npos) << c.name << ": " << error->debug_string();
      EXPECT_EQ(error->debug_string().find("Bearer"), std::string::npos) << c.name;
    });
  }
  // The header with a line break was refused before anything went on the wire.
  for (const auto& r : server_.requests()) EXPECT_NE(r.path(), "/never");
}

TEST_F(HttpClient, DestroyingTheClientEndsItsRequests) {
  server_.set_handler([](Exchange& ex) {
    ex.send_head(200, {{"Transfer-Encoding", "chunked"}});
    ex.hold_until_client_closes(10s);
  });
  run([&]() -> Task<void> {
    // Held in an optional so that the client can be destroyed while the response is still in use.
    std::optional<http::Client> client(std::in_place);
    auto response = co_await client->send(get(server_.url("/idle")));
    if (!response) co_return ADD_FAILURE() << response.error().debug_string();
    client.reset();
    // The response outlives its client here. The read must return promptly with Cancelled and
    // neither wait for the server's ten-second hold nor touch state that went with the client.
    auto next = co_await response->next();
    EXPECT_FALSE(next.ok());
    if (!next) EXPECT_EQ(next.error().kind(), http::ErrorKind::Cancelled);
  });
}

TEST(HttpsClient, VerifiesCertificatesAndTrustsAnAddedAuthority) {
  HttpServer server(HttpServer::Options{.tls = true}, tavik::testing::reply(Reply{.chunks = {"secure ", "hello"}}));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  async::Runtime rt;
  // The closure is a temporary of this full expression, so it and its captures last until block_on
  // has returned.
  rt.block_on([&]() -> Task<void> {
    // The system's authorities alone do not know the test authority: refused.
    {
      // Authorities are given as options when a client is built, so each block makes its own; the
      // refusal here cannot affect the trusted client below.
      http::Client client;
      auto response = co_await client.send(get(server.url("/tls")));
      EXPECT_FALSE(response.ok());
      if (!response) {
        EXPECT_EQ(response.error().kind(), http::ErrorKind::Other);
        EXPECT_EQ(response.error().message(),
                  "the TLS certificate of " + host +
                      " was not accepted; check the system clock and the installed CA certificates");
      }
    }
    // With the test authority added, the same server is trusted.
    {
      http::Client client(http::ClientOptions{.extra_ca_file = server.ca_file()});
      auto response = co_await client.send(get(server.url("/tls")));
      if (!response) co_return ADD_FAILURE() << response.error().debug_string();
      auto body = co_await response->read_all();
      EXPECT_TRUE(body.ok());
      if (body) EXPECT_EQ(*body, "secure hello");
    }
    // A CA file that cannot be used fails every request with a text naming the file.
    const std::string not_pem = std::string(TAVIK_TEST_BINARY_DIR) + "/not-a-certificate.txt";
    {
      // Written and closed before a client is given the path, so the client finds readable text
      // that simply has no PEM block.
      FILE* f = std::fopen(not_pem.c_str(), "w");
      std::fputs("hello\n", f);
      std::fclose(f);
    }
    const std::vector<std::pair<std::string, std::string>> bad_files = {
        {"/nonexistent/ca.pem",
         "cannot read the CA certificate file /nonexistent/ca.pem; check that it exists and is "
         "readable"},
        {not_pem, "the CA certificate file " + not_pem +
                      " holds no PEM certificate; give a file with -----BEGIN CERTIFICATE----- "
                      "blocks"},
    };
    for (const auto& [file, message] : bad_files) {
      // Building the client with a bad file reports nothing here; the failure comes out of send(),
      // even though the server is running.
      http::Client client(http::ClientOptions{.extra_ca_file = file});
      auto response = co_await client.send(get(server.url("/tls")));
      EXPECT_FALSE(response.ok());
      if (!response) EXPECT_EQ(response.error().message(), message);
    }
  }());
}

TEST(HttpProxy, LoopbackAddressesNeverGoThroughAProxy) {
  // Set before any thread of this test runs; libcurl reads these variables per request.
  int dead_proxy = closed_port();
  // Nothing listens on the proxy's port, so a request sent through it would be refused. Getting
  // "direct" back proves that the proxy was passed by.
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead_proxy);
  // libcurl reads the proxy from the process environment; our own no-proxy list from the
  // program's snapshot of it.
  ::setenv("http_proxy", proxy.c_str(), 1);
  // Names an unrelated host, so the loopback address is not covered by the user's own list and the
  // bypass has to come from the client's rule.
  tavik::env::ScopedOverride no_proxy("no_proxy", "example.invalid");
  {
    // This scope ends the client, runtime and server before the variable is unset, so their work
    // is over when the process environment changes again.
    HttpServer server(tavik::testing::reply(Reply{.chunks = {"direct"}}));
    async::Runtime rt;
    rt.block_on([&]() -> Task<void> {
      http::Client client;
      auto response = co_await client.send(get(server.url("/")));
      if (!response) co_return ADD_FAILURE() << response.error().debug_string();
      auto body = co_await response->read_all();
      EXPECT_TRUE(body.ok() && *body == "direct");
    }());
  }
  ::unsetenv("http_proxy");
}

TEST(HttpEngine, BlockingReadersWorkWithoutTheRuntime) {
  HttpServer server(tavik::testing::reply(Reply{.chunks = {"one", "two"}, .delay_between_chunks = 5ms}));
  http::Engine engine;
  // No Runtime exists in this test: start() hands back the transfer and the calling thread blocks
  // in the wait functions, with the engine making progress without it.
  auto transfer = engine.start(get(server.url("/plain")));
  auto head = transfer->wait_head();
  ASSERT_TRUE(head.ok()) << head.error().debug_string();
  EXPECT_EQ(head->status, 200);
  std::string body;
  for (;;) {
    // Same convention as next(): an error, a chunk, or an empty optional at the end. The two
    // pieces may come in one chunk or several, so only the joined text is compared.
    auto chunk = transfer->wait_next();
    ASSERT_TRUE(chunk.ok()) << chunk.error().debug_string();
    if (!*chunk) break;
    body += **chunk;
  }
  EXPECT_EQ(body, "onetwo");
}

}  // namespace
