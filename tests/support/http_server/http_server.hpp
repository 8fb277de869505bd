#pragma once
// A loopback HTTP/1.1 server for tests. It listens on 127.0.0.1 on a port the system picks,
// serves each connection on its own thread (keep-alive: several requests per connection), hands
// every request to the test's handler, and records the requests for assertions.
//
// A handler answers through an Exchange: raw bytes, a status line and headers, chunked framing,
// pauses, holding the connection idle, or dropping it mid-body. `Reply` and `reply()` cover the
// common scripted answers; a handler is free to write anything byte for byte (for example a
// stream of server-sent events).
//
// Every wait of a handler ends when the server is destroyed, so a test never hangs on a handler
// that holds a connection open.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string version;
  HeaderList headers;
  std::string body;            // de-chunked when the client sent it chunked
  std::size_t connection = 0;  // 1 for the first connection the server accepted, 2 for the next...
  // When the last byte of the request had been read, before any handler looked at it: what a
  // latency figure of the client ends on, free of the server's own work on the request.
  std::chrono::steady_clock::time_point received;

  // First value of the header (case-insensitive name).
  std::optional<std::string> header(std::string_view name) const;
  // The target without its query.
  std::string path() const;
};

// One request being answered. Every write returns false once the client has gone or the server
// is stopping; the handler should then return.
class Exchange {
 public:
  virtual ~Exchange() = default;

  virtual const RecordedRequest& request() const = 0;

  // Bytes exactly as given.
  virtual bool write(std::string_view bytes) = 0;
  // Status line and headers, then the blank line. The reason phrase defaults to the usual one.
  bool send_head(int status, const HeaderList& headers, std::string_view reason = {});
  // One chunk in chunked transfer encoding (an empty `data` writes nothing), and the last chunk.
  bool send_chunk(std::string_view data);
  bool end_chunks();

  // Sleeps; returns false early when the server stops.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  // Blocks until the client closes the connection or the server stops: a body that never ends.
  // Returns true when the client closed it.
  virtual bool hold_until_client_closes(std::optional<std::chrono::milliseconds> limit = std::nullopt) = 0;
  // Closes the connection when the handler returns, whatever the response framing said.
  virtual void close_after() = 0;
};

using Handler = std::function<void(Exchange&)>;

// A scripted answer.
struct Reply {
  enum class Framing {
    ContentLength,  // Content-Length header, body written chunk by chunk as listed
    Chunked,        // Transfer-Encoding: chunked, one HTTP chunk per entry
    UntilClose,     // no length: the body ends when the server closes the connection
  };
  int status = 200;
  HeaderList headers;
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay_between_chunks{0};
  Framing framing = Framing::ContentLength;
  // Close the connection after this many body bytes (a server that dies mid-body). For
  // ContentLength framing the header still announces the full length.
  std::optional<std::size_t> drop_after_bytes;
  // After the listed chunks, keep the connection open without sending anything more until the
  // client goes away (an idle, never-ending body).
  bool hang_after_chunks = false;
};

// Writes `reply` to `exchange`; false when the client went away first.
bool send_reply(Exchange& exchange, const Reply& reply);
// A handler that answers every request with `reply`.
Handler reply(Reply reply);

// Body encoders for Content-Encoding tests.
std::string gzip_compress(std::string_view data);
std::string zstd_compress(std::string_view data);

class HttpServer {
 public:
  struct Options {
    // Serve HTTPS with a certificate for 127.0.0.1 signed by a certificate authority made for
    // this server (see ca_file()).
    bool tls = false;
  };

  // Starts listening at once. Until a handler is set, every request gets 404.
  HttpServer();
  explicit HttpServer(Handler handler);
  HttpServer(Options options, Handler handler);
  // Stops accepting, wakes every handler wait, closes every connection and joins the threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Replaces the handler for requests that arrive from now on.
  void set_handler(Handler handler);
  // Routes by method and path (query ignored); unrouted requests go to the general handler.
  void route(std::string method, std::string path, Handler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" ("https://..." with TLS)
  std::string base_url() const;
  // With TLS: a PEM file holding the certificate authority that signed the server's
  // certificate (removed with the server). Empty without TLS.
  const std::string& ca_file() const;
  // base_url() followed by `path` (which starts with '/').
  std::string url(std::string_view path) const;

  // Requests received so far, in arrival order (recorded before their handler runs).
  std::vector<RecordedRequest> requests() const;
  std::size_t connections_accepted() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  // Closes the listening socket: later connection attempts are refused. Live connections stay.
  void stop_listening();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::testing
