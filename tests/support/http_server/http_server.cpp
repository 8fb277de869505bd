/*
 * Runs a small HTTP/1.1 server on the loopback interface, with optional TLS, whose replies tests
 * can script. One thread accepts connections and gives each its own worker, which reads a request,
 * records it, looks up a handler by method and path, and lets it answer through an exchange
 * object. Handlers can stream, pause, stall or cut a reply short. Threads share one state block: a
 * mutex guards the handlers, the recorded requests and the connection lists. To shut down, the
 * destructor sets a flag, wakes the threads through a pipe and joins them before it closes what
 * they use.
 */
#include "support/http_server/http_server.hpp"

#include "support/http_server/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavik::testing {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale as std::tolower does.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  // Blank input has no first character to keep; without this exit the substr below would be given
  // npos as its start.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

std::string_view reason_for(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 529:
      return "Overloaded";
    default:
      return "Status";
  }
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test HTTP server: " + what + ": " + std::strerror(errno));
}

}  // namespace

// Ignores the case of the name. If a header is repeated, the first one received wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Without a query, find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

// Sends just the headers it is given. A handler that calls this directly must add its own
// Content-Length or Transfer-Encoding, or the client cannot tell where the body ends.
bool Exchange::send_head(int status, const HeaderList& headers, std::string_view reason) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out += reason.empty() ? reason_for(status) : reason;
  out += "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  return write(out);
}

bool Exchange::send_chunk(std::string_view data) {
  // A chunk of size zero would mark the end of the body, so empty data sends nothing.
  if (data.empty()) return true;
  char size[32];
  // The size line is hexadecimal: 26 bytes are announced as "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out.append(data);
  out += "\r\n";
  return write(out);
}

bool Exchange::end_chunks() { return write("0\r\n\r\n"); }

bool send_reply(Exchange& ex, const Reply& r) {
  HeaderList headers = r.headers;
  std::size_t total = 0;
  // Counts every chunk, including bytes a drop will hold back. With 10 bytes and a drop after 5,
  // the head promises 10 and the client sees the connection end at 5.
  for (const auto& c : r.chunks) total += c.size();
  switch (r.framing) {
    case Reply::Framing::ContentLength:
      headers.emplace_back("Content-Length", std::to_string(total));
      break;
    case Reply::Framing::Chunked:
      headers.emplace_back("Transfer-Encoding", "chunked");
      break;
    case Reply::Framing::UntilClose:
      headers.emplace_back("Connection", "close");
      // With no length in the head, only the end of the connection marks the end of the body.
      ex.close_after();
      break;
  }
  if (!ex.send_head(r.status, headers)) return false;

  std::size_t sent = 0;
  for (std::size_t i = 0; i < r.chunks.size(); ++i) {
    // The delay falls between chunks, not before the first. A false result means that the server
    // is stopping.
    if (i > 0 && r.delay_between_chunks.count() > 0 && !ex.pause(r.delay_between_chunks)) {
      return false;
    }
    std::string_view chunk = r.chunks[i];
    bool drop = false;
    // With two chunks of 4 bytes and a limit of 6, the first goes out whole and the second is cut
    // to 2. The loop ends once the limit is reached, so `sent` does not exceed it here and the
    // subtraction cannot wrap.
    if (r.drop_after_bytes && sent + chunk.size() >= *r.drop_after_bytes) {
      chunk = chunk.substr(0, *r.drop_after_bytes - sent);
      drop = true;
    }
    bool ok = r.framing == Reply::Framing::Chunked ? ex.send_chunk(chunk) : ex.write(chunk);
    if (!ok) return false;
    sent += chunk.size();
    if (drop) {
      ex.close_after();
      // Leaves before end_chunks, so a chunked body stays without its final chunk.
      return true;
    }
  }
  // The loop returns by itself when it meets the limit, so this applies only to a reply without
  // chunks and a limit of 0: the connection closes after the head.
  if (r.drop_after_bytes && sent >= *r.drop_after_bytes) {
    ex.close_after();
    return true;
  }
  // Comes before end_chunks, so a client reading a chunked body keeps waiting for more.
  if (r.hang_after_chunks) {
    ex.hold_until_client_closes();
    ex.close_after();
    return true;
  }
  if (r.framing == Reply::Framing::Chunked) return ex.end_chunks();
  return true;
}

Handler reply(Reply r) {
  // The handler holds its own copy of the reply and only reads it, so it can answer any number of
  // requests.
  return [r = std::move(r)](Exchange& ex) { send_reply(ex, r); };
}

std::string gzip_compress(std::string_view data) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of its
  // own format.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized for the worst case, so one call with Z_FINISH must reach the end of the
  // stream; any other result is an error.
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  out.resize(z.total_out);
  return out;
}

std::string zstd_compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The return value is either the compressed size or an error code, so it has to be tested before
  // it is used as a length.
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// One accepted connection, plain or TLS, always non-blocking; every wait also watches the
// server's stop pipe.
class Conn {
 public:
  // Takes over `fd` and `ssl` and releases both in the destructor. The stop pipe and the flag are
  // borrowed and must outlive the connection.
  Conn(int fd, int stop_fd, const std::atomic<bool>& stopping, SSL* ssl)
      : fd_(fd), stop_fd_(stop_fd), stopping_(stopping), ssl_(ssl) {}
  ~Conn() {
    if (ssl_ != nullptr) {
      // Sends the TLS close notice. OpenSSL forbids this after a fatal error on the session, which
      // is one of the things `broken_` records.
      if (!broken_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool stopping() const { return stopping_; }
  void mark_broken() { broken_ = true; }
  bool broken() const { return broken_; }

  enum class Wait { Ready, Stopped, TimedOut };
  // A timeout of -1 waits without limit. The stop pipe wins if both descriptors are ready, and a
  // failed poll also counts as Stopped. Ready covers errors and hang-ups on the socket too, which
  // the next read or write then reports.
  Wait wait(short events, int timeout_ms) {
    pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      if (stopping_) return Wait::Stopped;
      int rc = ::poll(fds, 2, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return Wait::TimedOut;
      if (rc < 0 || fds[1].revents != 0) return Wait::Stopped;
      return Wait::Ready;
    }
  }

  // Sleeps up to `timeout_ms`; false when the server stops first.
  bool sleep(int timeout_ms) {
    pollfd fds[1] = {{stop_fd_, POLLIN, 0}};
    int rc = ::poll(fds, 1, timeout_ms);
    // Only a readable stop pipe gives a positive result. A signal ends the sleep early and still
    // returns true, so a caller that needs the full time must check the clock.
    return rc <= 0 && !stopping_;
  }

  // > 0: bytes; 0: the peer closed; -1: would block (`want` says on what); -2: failed.
  long recv_some(char* buf, std::size_t size, short& want) {
    if (ssl_ == nullptr) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n >= 0) return n;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        want = POLLIN;
        return -1;
      }
      return -2;
    }
    std::size_t n = 0;
    if (SSL_read_ex(ssl_, buf, size, &n) == 1) return static_cast<long>(n);
    return ssl_status(want, true);
  }

  long send_some(const char* data, std::size_t size, short& want) {
    if (ssl_ == nullptr) {
      // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and end the
      // test process.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        want = POLLOUT;
        return -1;
      }
      return -2;
    }
    std::size_t n = 0;
    if (SSL_write_ex(ssl_, data, size, &n) == 1) return static_cast<long>(n);
    return ssl_status(want, false);
  }

  // Each SSL_accept goes as far as it can without blocking, then the loop waits for the direction
  // TLS asks for. The ten seconds limit each wait, not the whole handshake. A plain connection has
  // nothing to do.
  bool handshake() {
    if (ssl_ == nullptr) return true;
    while (true) {
      int rc = SSL_accept(ssl_);
      if (rc == 1) return true;
      short want = 0;
      if (ssl_status(want, false) != -1 || wait(want, 10'000) != Wait::Ready) {
        broken_ = true;
        return false;
      }
    }
  }

  // Handles partial sends by dropping what was taken from the front. After a would-block the same
  // bytes are offered again, as TLS requires. The wait has no time limit, so a client that stops
  // reading holds the handler until it reads, closes or the server stops.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      if (broken_ || stopping_) return false;
      short want = 0;
      long n = send_some(bytes.data(), bytes.size(), want);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n == -1) {
        if (wait(want, -1) != Wait::Ready) return false;
      } else {
        broken_ = true;
        return false;
      }
    }
    return true;
  }

 private:
  // A TLS read may have to wait for the socket to be writable, and a write for it to be readable,
  // so `want` comes from the library and not from the operation. Must run right after the failed
  // call, on the same thread.
  long ssl_status(short& want, bool reading) {
    int rc = reading ? SSL_get_error(ssl_, 0) : SSL_get_error(ssl_, -1);
    switch (rc) {
      case SSL_ERROR_WANT_READ:
        want = POLLIN;
        return -1;
      case SSL_ERROR_WANT_WRITE:
        want = POLLOUT;
        return -1;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        // Errors left in the thread's queue would be taken for the result of the next TLS call.
        ERR_clear_error();
        broken_ = true;
        // A connection that ends without a TLS close notice counts as closed by the peer when
        // reading, but as a failure when writing.
        return reading ? 0 : -2;
      default:
        ERR_clear_error();
        broken_ = true;
        return -2;
    }
  }

  int fd_;
  int stop_fd_;
  const std::atomic<bool>& stopping_;
  SSL* ssl_;
  bool broken_ = false;
};

// Lives for one request, while the connection under it may serve many. `close_after` only sets a
// flag, which the worker reads once the handler has returned.
class SocketExchange final : public Exchange {
 public:
  SocketExchange(Conn& conn, RecordedRequest request) : conn_(conn), request_(std::move(request)) {}

  const RecordedRequest& request() const override { return request_; }

  bool write(std::string_view bytes) override { return conn_.write_all(bytes); }

  bool pause(std::chrono::milliseconds duration) override {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (true) {
      if (conn_.stopping()) return false;
      // Rounded up: rounded down, a pause of 1 ms would not pause at all and longer ones end early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      // A sleep may end early, so the loop measures what is left until the deadline and sleeps
      // again.
      if (!conn_.sleep(static_cast<int>(left.count()))) return false;
    }
  }

  // True means the client has gone; false means that the limit passed or the server is stopping.
  bool hold_until_client_closes(std::optional<std::chrono::milliseconds> limit) override {
    auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
    char scratch[4096];
    while (!conn_.stopping()) {
      short want = 0;
      long n = conn_.recv_some(scratch, sizeof scratch, want);
      if (n > 0) continue;  // whatever the client sends now is ignored
      if (n == 0 || n == -2) {
        // Makes should_close true, so the worker does not try to read another request.
        conn_.mark_broken();
        return true;
      }
      int timeout = -1;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        timeout = static_cast<int>(left.count());
      }
      auto w = conn_.wait(static_cast<short>(want | POLLRDHUP), timeout);
      if (w == Conn::Wait::Stopped) return false;
    }
    return false;
  }

  void close_after() override { close_after_ = true; }

  bool should_close() const { return close_after_ || conn_.broken(); }

 private:
  Conn& conn_;
  RecordedRequest request_;
  bool close_after_ = false;
};

// Reads into `buf` until `pred(buf)` holds; false on close, error or stop.
template <class Pred>
bool read_until(Conn& conn, std::string& buf, Pred pred) {
  char tmp[16384];
  // The test runs before any read, so bytes left from an earlier read can satisfy it without
  // waiting. A read may also bring more than was asked for; the surplus stays in `buf` for the
  // next call.
  while (!pred(buf)) {
    if (conn.stopping()) return false;
    short want = 0;
    long n = conn.recv_some(tmp, sizeof tmp, want);
    if (n > 0) {
      buf.append(tmp, static_cast<std::size_t>(n));
    } else if (n == -1) {
      if (conn.wait(want, -1) != Conn::Wait::Ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// `m` guards the handlers, requests, connection count, open descriptors and workers. The port, TLS
// identity and CA path are set before the acceptor starts and only read afterwards, so they need
// no lock.
struct HttpServer::Impl {
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::unique_ptr<TlsIdentity> tls;
  std::string ca_file;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  Handler handler;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  // Descriptors of live connections, kept so that the destructor can shut them down under a
  // blocked worker.
  std::list<int> open_fds;

  std::thread acceptor;
  std::list<std::thread> workers;

  // Returns a copy, so the handler runs without the lock and may be replaced meanwhile. Routes
  // match method and path exactly, without the query; anything else gets the default handler,
  // which may be empty.
  Handler handler_for(const RecordedRequest& req) {
    std::lock_guard lock(m);
    auto it = routes.find({req.method, req.path()});
    if (it != routes.end()) return it->second;
    return handler;
  }

  void accept_loop() {
    while (!stopping) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0 || stopping) return;
      // This is how the loop ends after stop_listening: the shut-down socket reports a hang-up.
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // A client can give up between poll and accept; that must not end the loop.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return;
      }
      // Handlers write heads and chunks in separate sends; do not let Nagle hold them back.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(m);
      // The server may have begun to stop during the accept. No worker will own this descriptor
      // then, so it is closed here.
      if (stopping) {
        ::close(fd);
        return;
      }
      // Connection ids start at 1 and are stored in each recorded request, so a test can see which
      // requests shared a connection.
      std::size_t id = ++connections;
      open_fds.push_back(fd);
      workers.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  void serve(int fd, std::size_t id);
  void serve_requests(Conn& conn, std::size_t id);
};

void HttpServer::Impl::serve(int fd, std::size_t id) {
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(tls->server_context());
    SSL_set_fd(ssl, fd);
  }
  {
    Conn conn(fd, stop_pipe[0], stopping, ssl);
    if (conn.handshake()) serve_requests(conn, id);
    // Declared after `conn`, so the lock is released before `conn` closes the descriptor. The
    // number has left the list by then; otherwise the destructor could shut down an unrelated
    // socket that was given the same number.
    std::lock_guard lock(m);
    open_fds.remove(fd);
  }
}

void HttpServer::Impl::serve_requests(Conn& conn, std::size_t id) {
  // Outlives a single request: bytes read past the end of one are the start of the next on the
  // same connection.
  std::string buf;
  while (!stopping) {
    // Head.
    if (!read_until(conn, buf, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; })) {
      break;
    }
    auto head_end = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);

    RecordedRequest req;
    req.connection = id;
    auto line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    {
      // Splits at the first and last space: "GET /a HTTP/1.1" has them at 3 and 6, so the target
      // is the 2 characters from 4. Without two separate spaces the connection ends with no reply.
      auto s1 = request_line.find(' ');
      auto s2 = request_line.rfind(' ');
      if (s1 == std::string::npos || s2 == s1) break;
      req.method = request_line.substr(0, s1);
      req.target = request_line.substr(s1 + 1, s2 - s1 - 1);
      req.version = request_line.substr(s2 + 1);
    }
    // A head without header lines has no line break, so the position starts at the end and the
    // loop below is skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string_view line(head.data() + pos, e - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        // Splitting at the first colon keeps later ones in the value, as in "Host: localhost:80".
        // Lines without a colon are ignored.
        req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      }
      pos = e + 2;
    }

    // Body.
    bool ok = true;
    // Chunked coding is looked at before Content-Length; with neither header the body is empty.
    if (auto te = req.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
      while (true) {
        ok = read_until(conn, buf, [](const std::string& b) { return b.find("\r\n") != std::string::npos; });
        if (!ok) break;
        auto e = buf.find("\r\n");
        std::size_t size = std::stoul(buf.substr(0, e), nullptr, 16);
        buf.erase(0, e + 2);
        // Waits for the data and the line break after it. For "5", "hello", "0" the first pass
        // needs 7 bytes, keeps 5 and erases 7; the second needs just the 2 of the closing line
        // break.
        ok = read_until(conn, buf, [size](const std::string& b) { return b.size() >= size + 2; });
        if (!ok) break;
        req.body.append(buf, 0, size);
        buf.erase(0, size + 2);
        if (size == 0) break;  // the clients under test send no trailers
      }
    } else if (auto cl = req.header("Content-Length")) {
      std::size_t size = std::stoul(*cl);
      ok = read_until(conn, buf, [size](const std::string& b) { return b.size() >= size; });
      if (ok) {
        req.body = buf.substr(0, size);
        buf.erase(0, size);
      }
    }
    if (!ok) break;
    req.received = std::chrono::steady_clock::now();

    {
      std::lock_guard lock(m);
      // Recorded when the body is complete but before the handler runs, so a waiting test knows
      // that the request arrived, not that it was answered. Stored as a copy because `req` is
      // moved into the exchange below.
      requests.push_back(req);
    }
    cv.notify_all();

    // Has to be read before `req` is moved away.
    auto connection = req.header("Connection");
    bool client_wants_close = connection && iequals(*connection, "close");
    Handler h = handler_for(req);
    SocketExchange ex(conn, std::move(req));
    if (h) {
      h(ex);
    } else {
      ex.send_head(404, {{"Content-Length", "0"}});
    }
    // Otherwise the connection stays open and the loop reads the next request from it.
    if (ex.should_close() || client_wants_close) break;
  }
}

HttpServer::HttpServer() : HttpServer(Options{}, Handler{}) {}

HttpServer::HttpServer(Handler handler) : HttpServer(Options{}, std::move(handler)) {}

// The socket is bound and listening before the acceptor thread starts, so the port is known and
// clients can connect as soon as the constructor returns.
HttpServer::HttpServer(Options options, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (options.tls) {
    impl_->tls = std::make_unique<TlsIdentity>();
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavik-test-ca-XXXXXX";
    // mkstemp writes the real name over the X characters in place, so `path` holds the final file
    // name afterwards.
    int fd = ::mkstemp(path.data());
    if (fd < 0) fail("mkstemp");
    const std::string& pem = impl_->tls->ca_pem();
    bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    ::close(fd);
    if (!written) fail("write CA file");
    impl_->ca_file = path;
  }
  if (::pipe2(impl_->stop_pipe, O_CLOEXEC) != 0) fail("pipe");
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) fail("socket");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so servers in parallel tests do not collide;
  // getsockname below reads back the choice.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  if (::listen(impl_->listen_fd, 64) != 0) fail("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("getsockname");
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The order matters. The acceptor is joined first, so no worker can be added while the list is
// taken. Workers are joined without the lock, since each needs it to remove its descriptor and
// would otherwise deadlock. The pipe is closed last because workers poll it until they end.
HttpServer::~HttpServer() {
  impl_->stopping = true;
  char byte = 1;
  // Nobody reads this byte, so the pipe stays readable and wakes every thread that polls it, now
  // or later.
  [[maybe_unused]] auto n = ::write(impl_->stop_pipe[1], &byte, 1);
  impl_->acceptor.join();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(impl_->m);
    // Only shuts the sockets down; closing them is left to the worker that owns each one.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  ::close(impl_->stop_pipe[0]);
  ::close(impl_->stop_pipe[1]);
  if (!impl_->ca_file.empty()) ::unlink(impl_->ca_file.c_str());
}

// Applies from the next lookup; a handler that is already running goes on with its own copy.
void HttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->m);
  impl_->handler = std::move(handler);
}

// A second call with the same method and path replaces the first handler.
void HttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->m);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Empty when the server runs without TLS. The file is deleted with the server, so clients must
// load it before that.
const std::string& HttpServer::ca_file() const { return impl_->ca_file; }

std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

// Returns a copy, because workers may add requests while the caller looks at the result.
std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->requests;
}

// Counts at accept time, so a connection whose TLS handshake fails later is included.
std::size_t HttpServer::connections_accepted() const {
  std::lock_guard lock(impl_->m);
  return impl_->connections;
}

// `count` is the total since the server started, not the number of new requests, so requests that
// came in before the call count as well. False means that the limit passed first.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

// Connections already accepted are still served. The descriptor itself stays open until the
// destructor has joined the acceptor.
void HttpServer::stop_listening() {
  // Shutting the socket down wakes the acceptor, which then returns; the port is released.
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
}

}  // namespace tavik::testing
