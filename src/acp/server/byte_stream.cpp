#include "acp/server/byte_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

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
  // Room for more than one waiting connection: strangers' connections are closed as fast as they
  // come, and must not fill the queue the user's own client is waiting in.
  if (!ec) acceptor.listen(64, ec);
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

async::Task<Result<TcpConnection>> TcpListener::accept() {
  auto socket = std::make_shared<tcp::socket>(impl_->acceptor.get_executor());
  boost::system::error_code pec;
  tcp::endpoint peer;
  while (true) {
    auto [ec] = co_await impl_->acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Error(ec.message()).context("failed to accept an ACP connection");
    peer = socket->remote_endpoint(pec);
    std::string why;
    if (net::peer_is_own_user(socket->native_handle(), &why)) break;
    log::warn("tavik::acp", "tavik: closed an ACP connection that is not from this user",
              {{"peer", pec ? std::string("unknown") : endpoint_text(peer)}, {"reason", why}});
    socket->close(pec);
  }
  socket->set_option(tcp::no_delay(true), pec);
  TcpConnection connection;
  connection.peer = pec ? std::string("unknown") : endpoint_text(peer);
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
