#pragma once
// The byte streams a protocol connection runs on: standard input and output (any file
// descriptors, borrowed, never closed here) or one accepted TCP connection whose reading and
// writing halves share the socket. All operations run on the runtime's loop thread; one read and
// one write may be in progress at the same time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::acp {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `size` bytes into `buffer`; 0 means end of input.
  virtual async::Task<Result<std::size_t>> read_some(char* buffer, std::size_t size) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes every byte (retrying partial writes) or fails with the first error.
  virtual async::Task<Status> write_all(std::string_view bytes) = 0;
};

// Borrow a descriptor (standard input 0, standard output 1, a pipe or socket end in tests).
std::unique_ptr<ByteReader> make_fd_reader(int fd);
std::unique_ptr<ByteWriter> make_fd_writer(int fd);

struct TcpConnection {
  std::unique_ptr<ByteReader> reader;
  std::unique_ptr<ByteWriter> writer;
  std::string peer;  // "host:port"
};

// A listening socket on a loopback address that serves one connection of this user's. Nothing
// authenticates a protocol client, so only processes of the user who runs the server may talk to
// it: a connection from anyone else is closed at once, before a byte of it is read, and the
// listener waits for the next.
class TcpListener {
 public:
  TcpListener();
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;
  ~TcpListener();

  // Resolves "host:port" and binds to the first address. Errors:
  //   "failed to resolve ACP listen address <addr>" (cause: the resolver's error)
  //   "ACP listen address <addr> resolved no addresses"
  //   "failed to bind ACP listener on <addr>" (cause: the system's error)
  //   the refusal of `exposed_listen_host_error` when the address is not a loopback one
  static async::Task<Result<TcpListener>> bind(std::string host, std::uint16_t port);

  // The bound address as "ip:port" (IPv6 in brackets).
  Result<std::string> local_address() const;
  std::uint16_t local_port() const;

  // The next connection whose peer is a process of this user; others are closed unread (the
  // first logged, the rest counted).
  async::Task<Result<TcpConnection>> accept();

  // Stops listening; no further connection is accepted.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True for "localhost" and for addresses in 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// True for a numeric address that is not a loopback one ("0.0.0.0", "::", "10.0.0.1"): such a
// listen host is refused before anything is built.
bool is_exposed_listen_host(std::string_view host);

// Why the server does not listen on `host`, and the safe ways to reach it from elsewhere.
Error exposed_listen_host_error(std::string_view host, std::uint16_t port);

}  // namespace tavik::acp
