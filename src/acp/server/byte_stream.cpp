#include "acp/server/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/log/log.hpp"
#include "platform/net/peer_owner.hpp"

namespace tavik::acp {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The descriptor stays open when the stream object goes away: standard input and output belong
// to the process, test pipes to the test. Asynchronous I/O switches the open file to non-blocking
// mode, which the file shares with whoever else holds it (the user's shell, when standard input
// is a terminal), so the original mode is put back afterwards.
struct BorrowedDescriptor {
  explicit BorrowedDescriptor(asio::any_io_executor ex, int fd) : stream(ex), flags(::fcntl(fd, F_GETFL)) {
    boost::system::error_code ec;
    stream.assign(fd, ec);
    if (ec) error = ec;
  }
  ~BorrowedDescriptor() {
    if (!stream.is_open()) return;
    const int fd = stream.release();
    if (flags != -1) ::fcntl(fd, F_SETFL, flags);
  }
  asio::posix::stream_descriptor stream;
  int flags;
  boost::system::error_code error;
};

std::string endpoint_text(const tcp::endpoint& ep) {
  const auto address = ep.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  async::Task<Result<std::size_t>> read_some(char* buffer, std::size_t size) override {
    if (!descriptor_) descriptor_.emplace(co_await asio::this_coro::executor, fd_);
    if (descriptor_->error) co_return Error(descriptor_->error.message());
    auto [ec, n] =
        co_await descriptor_->stream.async_read_some(asio::buffer(buffer, size), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Error(ec.message());
    co_return n;
  }

 private:
  int fd_;
  std::optional<BorrowedDescriptor> descriptor_;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  async::Task<Status> write_all(std::string_view bytes) override {
    if (!descriptor_) descriptor_.emplace(co_await asio::this_coro::executor, fd_);
    if (descriptor_->error) co_return Error(descriptor_->error.message());
    auto [ec, n] = co_await asio::async_write(descriptor_->stream, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Error(ec.message());
    if (n != bytes.size()) co_return Error("failed to write whole buffer");
    co_return ok_status();
  }

 private:
  int fd_;
  std::optional<BorrowedDescriptor> descriptor_;
};

class SocketReader final : public ByteReader {
 public:
  explicit SocketReader(std::shared_ptr<tcp::socket> socket) : socket_(std::move(socket)) {}
  async::Task<Result<std::size_t>> read_some(char* buffer, std::size_t size) override {
    auto [ec, n] = co_await socket_->async_read_some(asio::buffer(buffer, size), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Error(ec.message());
    co_return n;
  }

 private:
  std::shared_ptr<tcp::socket> socket_;
};

class SocketWriter final : public ByteWriter {
 public:
  explicit SocketWriter(std::shared_ptr<tcp::socket> socket) : socket_(std::move(socket)) {}
  async::Task<Status> write_all(std::string_view bytes) override {
    auto [ec, n] = co_await asio::async_write(*socket_, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Error(ec.message());
    if (n != bytes.size()) co_return Error("failed to write whole buffer");
    co_return ok_status();
  }

 private:
  std::shared_ptr<tcp::socket> socket_;
};

}  // namespace

std::unique_ptr<ByteReader> make_fd_reader(int fd) { return std::make_unique<FdReader>(fd); }
std::unique_ptr<ByteWriter> make_fd_writer(int fd) { return std::make_unique<FdWriter>(fd); }

struct TcpListener::Impl {
  explicit Impl(asio::any_io_executor ex) : acceptor(ex) {}
  tcp::acceptor acceptor;
  std::uint64_t strangers_closed = 0;
  std::chrono::steady_clock::time_point strangers_reported_at;
};

TcpListener::TcpListener() = default;
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;
TcpListener::~TcpListener() = default;

async::Task<Result<TcpListener>> TcpListener::bind(std::string host, std::uint16_t port) {
  const std::string address = host + ":" + std::to_string(port);
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                        asio::as_tuple(asio::use_awaitable));
  if (rec) co_return Error(rec.message()).context("failed to resolve ACP listen address " + address);
  if (results.empty()) co_return Error("ACP listen address " + address + " resolved no addresses");
  const tcp::endpoint endpoint = results.begin()->endpoint();
  if (!endpoint.address().is_loopback()) co_return exposed_listen_host_error(host, port);
  TcpListener listener;
  listener.impl_ = std::make_unique<Impl>(ex);
  boost::system::error_code ec;
  auto& acceptor = listener.impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // Strangers' connections are closed as fast as they come, and re-opened as fast: with a queue
  // they can fill, the kernel drops the user's own client before it is ever accepted.
  if (!ec) acceptor.listen(net::deepest_listen_backlog(), ec);
  if (!ec) acceptor.native_non_blocking(true, ec);
  if (ec) co_return Error(ec.message()).context("failed to bind ACP listener on " + address);
  co_return listener;
}

Result<std::string> TcpListener::local_address() const {
  boost::system::error_code ec;
  const auto ep = impl_->acceptor.local_endpoint(ec);
  if (ec) return Error(ec.message()).context("failed to read the ACP listener's local address");
  return endpoint_text(ep);
}

std::uint16_t TcpListener::local_port() const {
  boost::system::error_code ec;
  const auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

namespace {

std::string peer_text(int fd) {
  sockaddr_storage ss{};
  socklen_t length = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &length) != 0) return "unknown";
  tcp::endpoint ep;
  std::memcpy(ep.data(), &ss, std::min<std::size_t>(length, ep.capacity()));
  ep.resize(length);
  return endpoint_text(ep);
}

}  // namespace

// Every connection waiting in the queue is taken in one pass, without waiting between them: a
// stranger's is closed at once with a reset, so the owner's, wherever it stands in the queue, is
// reached after only the cost of the strangers' accepts. Strangers are logged once, then counted,
// so that a flood of them neither slows the pass nor grows the log.
async::Task<Result<TcpConnection>> TcpListener::accept() {
  auto& acceptor = impl_->acceptor;
  const int listener = acceptor.native_handle();
  std::optional<int> own;
  while (!own) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e != EAGAIN && e != EWOULDBLOCK) {
        co_return Error(boost::system::error_code(e, boost::system::system_category()).message())
            .context("failed to accept an ACP connection");
      }
      auto [wec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
      if (wec) co_return Error(wec.message()).context("failed to accept an ACP connection");
      continue;
    }
    std::string why;
    if (net::peer_is_own_user(fd, &why)) {
      own = fd;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (impl_->strangers_closed == 0) {
      log::warn("tavik::acp", "tavik: closed an ACP connection that is not from this user",
                {{"peer", peer_text(fd)}, {"reason", why}});
      impl_->strangers_reported_at = now;
    } else if (now - impl_->strangers_reported_at >= std::chrono::seconds(10)) {
      log::warn("tavik::acp", "tavik: still closing ACP connections that are not from this user",
                {{"closed", std::to_string(impl_->strangers_closed)}, {"reason", why}});
      impl_->strangers_reported_at = now;
    }
    ++impl_->strangers_closed;
    net::reset_and_close(fd);
    // A flood that never lets the queue run dry must not keep the loop's other work waiting.
    if (impl_->strangers_closed % 64 == 0) co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
  }
  if (impl_->strangers_closed > 1) {
    log::warn("tavik::acp", "tavik: closed ACP connections that are not from this user before the user's own",
              {{"closed", std::to_string(impl_->strangers_closed)}});
  }
  auto socket = std::make_shared<tcp::socket>(acceptor.get_executor());
  boost::system::error_code ec;
  socket->assign(acceptor.local_endpoint(ec).protocol(), *own, ec);
  if (ec) {
    ::close(*own);
    co_return Error(ec.message()).context("failed to accept an ACP connection");
  }
  socket->set_option(tcp::no_delay(true), ec);
  TcpConnection connection;
  connection.peer = peer_text(*own);
  connection.reader = std::make_unique<SocketReader>(socket);
  connection.writer = std::make_unique<SocketWriter>(socket);
  co_return connection;
}

void TcpListener::close() {
  if (!impl_) return;
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

bool is_exposed_listen_host(std::string_view host) {
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(text, ec);
  return !ec && !address.is_loopback();
}

Error exposed_listen_host_error(std::string_view host, std::uint16_t port) {
  const std::string p = port == 0 ? std::string("PORT") : std::to_string(port);
  return Error("refusing to listen for ACP clients on " + std::string(host) +
               ": it is not a loopback address, and a client needs no credential, so anyone who reaches the port "
               "could drive this agent as you. Listen on 127.0.0.1 (omit --acp-host) and reach it from elsewhere "
               "through an SSH tunnel (ssh -N -L " + p + ":127.0.0.1:" + p +
               " <this host>) or a Unix-socket bridge to the loopback port (socat "
               "UNIX-LISTEN:<socket path>,mode=600,fork TCP:127.0.0.1:" + p + ")");
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(text, ec);
  return !ec && address.is_loopback();
}

}  // namespace tavik::acp
