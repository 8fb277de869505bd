/*
 * Serves scripted WebSocket conversations on a loopback port, with blocking calls on one accepting
 * thread and one worker thread per connection. The test queues handshake and turn scripts; a
 * worker takes one handshake script for its connection and then one turn for each text message it
 * reads. Upgrades, messages and pongs are recorded under one mutex, and a condition variable wakes
 * a waiting test. Shutdown first stops accepting, then cuts the open sockets so that blocked
 * workers return and can be joined.
 */
#include "support/ws_server/ws_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/http_server/tls.hpp"

namespace tavik::testing {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// HTTP header names ignore case. The size check comes first because std::equal reads as many
// characters from b as a has, and the casts keep std::tolower from getting a negative value.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

WsTurnScript ws_frames(std::vector<std::string> events) {
  WsTurnScript t;
  t.events = std::move(events);
  return t;
}

// Here end_after is the number of events sent before the connection ends: 2 with five events sends
// the first two, 0 sends none, and a number past the end sends them all and then ends. close_frame
// chooses a WebSocket close over a bare disconnect.
WsTurnScript ws_frames_then_end(std::vector<std::string> events, std::size_t end_after, bool close_frame) {
  WsTurnScript t;
  t.events = std::move(events);
  t.end_after = end_after;
  t.close_frame = close_frame;
  return t;
}

// Returns the first match, or null when there is none. The pointer refers into this record, so it
// must not outlive it.
const std::string* WsRecordedUpgrade::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return &v;
  }
  return nullptr;
}

struct WsServer::Impl {
  Options options;
  // The sockets need a context to be built on, but it is never run, as the calls here are
  // synchronous.
  asio::io_context io;
  std::unique_ptr<TlsIdentity> identity;
  std::unique_ptr<asio::ssl::context> ssl;
  std::string ca_file;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;
  // Atomic because the accepting thread and stalled workers read it without the mutex.
  std::atomic<bool> stopping{false};

  // Guards the queues, callbacks, records, descriptors and worker list below. It is mutable so
  // that the const getters can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<WsHandshakeScript> handshakes;
  std::deque<WsTurnScript> turns;
  std::function<std::optional<WsTurnScript>(const std::string&)> turn_handler;
  std::function<void(const WsRecordedUpgrade&)> upgrade_observer;
  std::vector<WsRecordedUpgrade> upgrades;
  std::vector<WsRecordedMessage> messages;
  std::vector<std::string> pongs;
  std::size_t connection_count = 0;
  // Descriptors of connections being served, kept so that the destructor can shut them down while
  // their workers are blocked on them.
  std::set<int> open_fds;
  std::vector<std::thread> workers;

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Checked before the error, since shutting down the listener makes accept fail; the other
      // order would retry instead of ending the thread.
      if (stopping) return;
      if (ec) continue;
      // Frames go out as written: a scripted answer is many small writes.
      socket.set_option(tcp::no_delay(true), ec);
      // The new worker's first step needs this mutex too, so it cannot go on before its descriptor
      // and thread are recorded. Connection ids start at 1.
      std::lock_guard lock(mutex);
      std::size_t id = ++connection_count;
      open_fds.insert(socket.native_handle());
      workers.emplace_back([this, id, s = std::move(socket)]() mutable { serve(id, std::move(s)); });
      changed.notify_all();
    }
  }

  void forget_fd(int fd) {
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
  }

  // Scripts go to workers in the order they ask, which for connections opened at the same moment
  // need not be the order of accepting. An empty queue gives a default script.
  WsHandshakeScript next_handshake() {
    std::lock_guard lock(mutex);
    if (handshakes.empty()) return {};
    auto h = handshakes.front();
    handshakes.pop_front();
    return h;
  }

  // Queued turns come before the handler. With neither, the result is empty and the message is
  // recorded but gets no answer.
  std::optional<WsTurnScript> next_turn(const std::string& text) {
    std::function<std::optional<WsTurnScript>(const std::string&)> handler;
    {
      std::lock_guard lock(mutex);
      if (!turns.empty()) {
        auto t = turns.front();
        turns.pop_front();
        return t;
      }
      // Copied so that it runs without the lock: a handler that calls messages() or push_turn()
      // would otherwise deadlock.
      handler = turn_handler;
    }
    if (handler) return handler(text);
    return std::nullopt;
  }

  void serve(std::size_t id, tcp::socket socket) {
    // Read now, because the socket is moved into a stream below and no longer has the descriptor.
    int fd = socket.native_handle();
    try {
      auto handshake = next_handshake();
      // Ends the connection before any TLS or HTTP exchange, so the client sees it close without
      // an answer.
      if (handshake.action == WsHandshakeScript::Action::DropEarly) {
        forget_fd(fd);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
      }
      if (options.tls) {
        websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), *ssl);
        ws.next_layer().handshake(asio::ssl::stream_base::server);
        run(id, ws, handshake);
      } else {
        websocket::stream<tcp::socket> ws(std::move(socket));
        run(id, ws, handshake);
      }
    } catch (const std::exception&) {
      // The client went away or the script ended the connection.
    }
    forget_fd(fd);
  }

  // Cuts the connection at the TCP level, with no WebSocket close frame and no TLS closing
  // message. The descriptor is forgotten before it is closed, because the system may then give the
  // same number to a new connection.
  template <class Ws>
  void drop(Ws& ws) {
    auto& sock = beast::get_lowest_layer(ws);
    forget_fd(sock.native_handle());
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }

  // Relays one plain HTTP exchange to the forward port and the answer back, until the upstream
  // closes (the request asks it to), so streamed answers, stalls and cuts pass unchanged.
  template <class Ws>
  void relay(Ws& ws, http::request<http::string_body>& request) {
    tcp::socket upstream(io);
    upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.forward_http_port));
    request.keep_alive(false);
    request.prepare_payload();
    http::write(upstream, request);
    char chunk[16384];
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = upstream.read_some(asio::buffer(chunk), ec);
      if (n > 0) asio::write(ws.next_layer(), asio::buffer(chunk, n));
      if (ec) break;
    }
    drop(ws);
  }

  template <class Ws>
  void run(std::size_t id, Ws& ws, const WsHandshakeScript& handshake) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The request is read as plain HTTP ahead of the WebSocket layer, so that it can be recorded,
    // relayed or refused before any upgrade is accepted.
    http::read(ws.next_layer(), buffer, request);
    // Relayed requests return before the recording below, so they do not show up in upgrades(). A
    // script with another action is still applied to a plain request.
    if (!websocket::is_upgrade(request) && options.forward_http_port != 0 &&
        handshake.action == WsHandshakeScript::Action::Accept) {
      return relay(ws, request);
    }
    WsRecordedUpgrade upgrade;
    upgrade.target = std::string(request.target());
    for (const auto& field : request)
      upgrade.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    std::function<void(const WsRecordedUpgrade&)> observer;
    {
      std::lock_guard lock(mutex);
      upgrades.push_back(upgrade);
      // Copied under the lock and called outside it, on the worker's thread and before the client
      // gets its answer, so the observer may use the server and can hold the answer back.
      observer = upgrade_observer;
      changed.notify_all();
    }
    if (observer) observer(upgrade);
    if (handshake.action == WsHandshakeScript::Action::DropUpgrade) return drop(ws);
    // A plain request that was not relayed is refused with 400, unless the script names its own
    // status.
    if (handshake.action == WsHandshakeScript::Action::Status || !websocket::is_upgrade(request)) {
      http::response<http::string_body> response{
          static_cast<http::status>(handshake.action == WsHandshakeScript::Action::Status ? handshake.status : 400),
          11};
      response.set(http::field::content_type, "application/json");
      response.body() = R"({"error":{"message":"scripted upgrade refusal"}})";
      response.keep_alive(false);
      response.prepare_payload();
      http::write(ws.next_layer(), response);
      return drop(ws);
    }
    // Beast calls this from inside a read, so pongs are recorded while the worker is reading and
    // not while it sends a turn or stalls.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mutex);
      pongs.emplace_back(payload);
      changed.notify_all();
    });
    ws.accept(request);
    // One round per message. A read that fails, as when the client closes, throws out of the loop
    // and is caught in serve.
    for (;;) {
      beast::flat_buffer message;
      ws.read(message);
      // Binary messages are neither recorded nor answered, and they use up no turn.
      if (!ws.got_text()) continue;
      std::string text = beast::buffers_to_string(message.data());
      {
        std::lock_guard lock(mutex);
        // Recorded before the answer is chosen, so a test woken by wait_for_messages may still be
        // ahead of the answer's frames.
        messages.push_back({id, text});
        changed.notify_all();
      }
      auto turn = next_turn(text);
      if (!turn) continue;
      if (turn->ping_first) ws.ping(websocket::ping_data(turn->ping_first->c_str()));
      for (std::size_t i = 0; i < turn->events.size(); ++i) {
        if (turn->end_after && i == *turn->end_after) break;
        // The delay falls between events: three events with 10 ms take two pauses, and the first
        // goes out at once.
        if (i > 0 && turn->delay_between_events.count() > 0) std::this_thread::sleep_for(turn->delay_between_events);
        ws.text(true);
        ws.write(asio::buffer(turn->events[i]));
      }
      if (turn->end_after) {
        if (turn->close_frame) {
          ws.close(websocket::close_code::going_away);
          // Drain until the client's close answer ends reading.
          beast::flat_buffer rest;
          boost::system::error_code ec;
          while (!ec) ws.read(rest, ec);
        }
        return drop(ws);
      }
      // Keeps the connection open without finishing the answer, sending pings but reading nothing.
      // It ends when the server stops or a ping fails, so the destructor may wait up to one
      // ping_interval for this worker.
      if (turn->stall) {
        while (!stopping) {
          std::this_thread::sleep_for(turn->ping_interval);
          ws.ping({});
        }
        return;
      }
    }
  }
};

WsServer::WsServer() : WsServer(Options{}) {}

WsServer::WsServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    impl_->identity = std::make_unique<TlsIdentity>();
    // The asio context frees the handle it is given, so it gets a reference of its own; without it
    // the identity's context would be released once too often.
    SSL_CTX_up_ref(impl_->identity->server_context());
    impl_->ssl = std::make_unique<asio::ssl::context>(impl_->identity->server_context());
    std::string path = "/tmp/tavik-ws-ca-XXXXXX";
    // mkstemp replaces the X characters in place, so path holds the real name afterwards.
    int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("ws server: mkstemp failed");
    const std::string& pem = impl_->identity->ca_pem();
    if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) {
      ::close(fd);
      throw std::runtime_error("ws server: cannot write the CA file");
    }
    ::close(fd);
    impl_->ca_file = path;
  }
  // Port 0 lets the system choose a free port, which is read back after binding, so servers in
  // parallel tests do not collide.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, when the listener and TLS context are ready. The raw pointer stays valid because
  // the destructor joins the thread before letting go of impl_.
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

WsServer::~WsServer() {
  // Must be set before the listener is shut down, so that the accepting thread sees it when accept
  // returns.
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Once this thread has ended no worker can be added, so the steps below see the full list.
  impl_->accept_thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    // Wakes workers blocked in a read or write; their calls fail and they leave through the
    // handler in serve.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // The list is taken out and joined without the lock, since workers need the mutex to finish
    // and joining under it would deadlock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  if (!impl_->ca_file.empty()) ::unlink(impl_->ca_file.c_str());
}

std::uint16_t WsServer::port() const { return impl_->port; }

std::string WsServer::base_url() const {
  return (impl_->options.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

// Empty when the server runs without TLS. The file is removed with the server.
const std::string& WsServer::ca_file() const { return impl_->ca_file; }

void WsServer::push_handshake(WsHandshakeScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->handshakes.push_back(script);
}

void WsServer::push_turn(WsTurnScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->turns.push_back(std::move(script));
}

void WsServer::set_turn_handler(std::function<std::optional<WsTurnScript>(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->turn_handler = std::move(handler);
}

void WsServer::set_upgrade_observer(std::function<void(const WsRecordedUpgrade&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->upgrade_observer = std::move(observer);
}

// Returns a copy, as workers may add to the list at any moment; the other list getters do the
// same.
std::vector<WsRecordedUpgrade> WsServer::upgrades() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}

std::vector<WsRecordedMessage> WsServer::messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

// Counts every accepted connection, including those dropped early or relayed.
std::size_t WsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connection_count;
}

// count is the total since the server started, not the number of new messages, so it returns at
// once if that many are already there. False means the time ran out first.
bool WsServer::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->messages.size() >= count; });
}

std::vector<std::string> WsServer::pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

}  // namespace tavik::testing
