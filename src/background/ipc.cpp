#include "background/ipc.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/fs/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/net/peer_owner.hpp"

namespace tavik::background {
namespace {

json::ReadStatus read_request(const json::Node& n, IpcRequest& out) {
  static const std::vector<std::string_view> kVariants{"reply", "permissionAnswer", "cancel"};
  std::string name;
  std::optional<json::Node> inner;
  std::size_t name_offset = json::kNoOffset;
  if (auto st = json::read_variant(n, name, inner, name_offset); !st) return st;
  if (name == "cancel") {
    // The variant without fields: the bare string, or an object whose single key holds null.
    if (inner && !(*inner)->is_null()) return json::invalid_type(*inner, "unit");
    out = IpcRequest::cancel();
    return {};
  }
  if (name != "reply" && name != "permissionAnswer") return json::unknown_variant(name, kVariants, name_offset);
  if (!inner) return json::unit_where_data_expected(n, "struct variant");
  if (name == "reply") {
    out.kind = IpcRequest::Kind::Reply;
    return json::Record(*inner, "struct variant BackgroundIpcRequest::Reply").required("message", out.message).finish();
  }
  out.kind = IpcRequest::Kind::PermissionAnswer;
  return json::Record(*inner, "struct variant BackgroundIpcRequest::PermissionAnswer")
      .required("query_id", out.query_id)
      .optional("option_id", out.option_id)
      .optional("extra_text", out.extra_text)
      .finish();
}

struct ResponseRecord {
  bool ok = false;
  std::optional<std::string> error;
};

json::ReadStatus read_json(const json::Node& n, ResponseRecord& out) {
  return json::Record(n, "struct BackgroundIpcResponse").required("ok", out.ok).defaulted("error", out.error).finish();
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, IpcEnvelope& out) {
  return json::Record(n, "struct BackgroundIpcEnvelope")
      .required("jobId", out.job_id)
      .optional("sessionId", out.session_id)
      .required("token", out.token)
      .field("request", json::Record::Presence::kRequired,
             [&out](const json::Node& r) { return read_request(r, out.request); })
      .finish();
}

std::string envelope_text(const IpcEnvelope& e) {
  json::OrderedValue o = json::OrderedValue::object();
  o["jobId"] = e.job_id;
  // A client that knows no session leaves the key out; readers still take a null from older peers.
  if (e.session_id) o["sessionId"] = *e.session_id;
  o["token"] = e.token;
  switch (e.request.kind) {
    case IpcRequest::Kind::Cancel:
      o["request"] = "cancel";
      break;
    case IpcRequest::Kind::Reply:
      o["request"] = json::OrderedValue{{"reply", json::OrderedValue{{"message", e.request.message}}}};
      break;
    case IpcRequest::Kind::PermissionAnswer: {
      json::OrderedValue a = json::OrderedValue::object();
      a["query_id"] = e.request.query_id;
      a["option_id"] = e.request.option_id ? json::OrderedValue(*e.request.option_id) : json::OrderedValue();
      a["extra_text"] = e.request.extra_text ? json::OrderedValue(*e.request.extra_text) : json::OrderedValue();
      o["request"] = json::OrderedValue{{"permissionAnswer", std::move(a)}};
      break;
    }
  }
  return json::dump(o);
}

Result<IpcEnvelope> parse_envelope(std::string_view text) { return json::read_text<IpcEnvelope>(text); }

std::string response_text(const IpcResponse& r) {
  json::OrderedValue o = json::OrderedValue::object();
  o["ok"] = r.ok;
  if (!r.ok && r.error) o["error"] = *r.error;
  return json::dump(o) + "\n";
}

namespace {

Status write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fs::os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

// Reads until the peer's half-close, within `cap` bytes and `deadline_ms`: overall, or, with
// `per_receive`, for each wait on the peer. `timed_out` is what a wait that runs out says.
Result<std::string> read_to_end(int fd, int deadline_ms, std::size_t cap, bool per_receive = false,
                                std::string_view timed_out = "timed out reading the request") {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error(std::string(timed_out));
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error(fs::os_error_text(errno));
    if (r == 0) return Error(std::string(timed_out));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(fs::os_error_text(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return Error("request too large");
    if (per_receive) end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  }
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

namespace {

// The token and the message go only to an endpoint of this user: the port a worker recorded is
// free for anyone to take once that worker is gone. The worker's side of the connection has no
// owner until it has accepted it, so an unknown owner is asked again for a moment.
Status check_endpoint_owner(int fd, std::uint16_t port) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto owner = net::peer_owner(fd);
    if (!owner) {
      return std::move(owner).error().context("could not tell who holds background IPC port " + std::to_string(port));
    }
    if (*owner) {
      if (**owner == ::geteuid()) return ok_status();
      return Error("background IPC port " + std::to_string(port) +
                   " is held by another user; nothing was sent (the job's worker is gone: `tavik stop` the job, then "
                   "reply again)");
    }
    if (std::chrono::steady_clock::now() >= end) {
      return Error("background IPC port " + std::to_string(port) + " never took the connection; nothing was sent");
    }
    ::usleep(10 * 1000);
  }
}

}  // namespace

Status send_ipc_request(const JobState& state, std::uint16_t port, const std::string& token, const IpcRequest& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(fs::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Error(fs::os_error_text(errno));
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do ready = ::poll(&p, 1, 500);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return Error(fs::os_error_text(errno));
    // A connection not taken in time fails as the system words a connect time-out.
    if (ready == 0) return Error(fs::os_error_text(ETIMEDOUT));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Error(fs::os_error_text(err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (auto st = check_endpoint_owner(fd, port); !st) return st;
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  IpcEnvelope e{state.job_id, state.session_id, token, request};
  if (auto st = write_all_fd(fd, envelope_text(e) + "\n"); !st) return st;
  ::shutdown(fd, SHUT_WR);
  // A client whose read times out fails with the system's own error, as a socket read time-out
  // reports it: the worker never answered, whatever the worker itself says of slow senders.
  auto answer = read_to_end(fd, 2000, 1 << 16, /*per_receive=*/true, fs::os_error_text(EAGAIN));
  if (!answer) return std::move(answer).error();
  auto parsed = json::read_text<ResponseRecord>(*answer);
  if (!parsed) return std::move(parsed).error();
  if (parsed->ok) return ok_status();
  return Error(parsed->error.value_or("background IPC failed"));
}

Status fill_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::getrandom(bytes + got, size - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error(fs::os_error_text(errno));
    got += static_cast<std::size_t>(r);
  }
  return ok_status();
}

Result<std::string> new_ipc_token() {
  unsigned char bytes[32];
  if (auto st = fill_random(bytes, sizeof bytes); !st) {
    return std::move(st).error().context("failed to generate background IPC token");
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

struct IpcServer::Shared {
  std::string job_id;
  std::string token;
  std::function<Result<std::optional<std::string>>()> read_session_id;
  Handler handler;
  std::function<void(const std::string&)> on_accept_failure;
  std::atomic<int> connections{0};
};

namespace {

IpcResponse check_and_handle(IpcServer::Handler& handler, const std::string& job_id, const std::string& token,
                             const std::function<Result<std::optional<std::string>>()>& read_session_id, int fd) {
  auto text = read_to_end(fd, IpcServer::kReadDeadlineMs, IpcServer::kMaxRequestBytes);
  if (!text) return IpcResponse::failure(text.error().message());
  auto envelope = parse_envelope(*text);
  if (!envelope) return IpcResponse::failure(envelope.error().message());
  if (envelope->job_id != job_id) return IpcResponse::failure("background IPC job id mismatch");
  if (!same_token(envelope->token, token)) return IpcResponse::failure("background IPC authentication failed");
  auto stored = read_session_id();
  if (!stored) return IpcResponse::failure(stored.error().message());
  if (envelope->session_id && *stored && *envelope->session_id != **stored) {
    return IpcResponse::failure("background IPC session id mismatch");
  }
  return handler(envelope->request);
}

}  // namespace

Result<std::unique_ptr<IpcServer>> IpcServer::start(std::string job_id, std::string token,
                                                    std::function<Result<std::optional<std::string>>()> read_session_id,
                                                    Handler handler,
                                                    std::function<void(const std::string&)> on_accept_failure) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(fs::os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, net::deepest_listen_backlog()) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return Error(fs::os_error_text(e));
  }
  std::unique_ptr<IpcServer> server(new IpcServer());
  server->listener_ = fd;
  server->port_ = ntohs(addr.sin_port);
  server->shared_ = std::make_shared<Shared>();
  server->shared_->job_id = std::move(job_id);
  server->shared_->token = std::move(token);
  server->shared_->read_session_id = std::move(read_session_id);
  server->shared_->handler = std::move(handler);
  server->shared_->on_accept_failure = std::move(on_accept_failure);
  server->thread_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

IpcServer::~IpcServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

// The endpoint serves for the worker's whole life, not only until a turn is cancelled: the job
// keeps advertising this port and token across the worker's runs, so a listener closed at the
// first cancel would leave the next run's questions with no way to be answered.
void IpcServer::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r <= 0) continue;
    // Every waiting connection is taken in one pass: a stranger re-opening connections as fast as
    // they are closed must not keep the owner's waiting in the queue behind a poll per accept.
    while (!stop_) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) break;
        if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
        // A listener that refuses to accept will not recover: polling it again would only spin.
        if (shared_->on_accept_failure) shared_->on_accept_failure(fs::os_error_text(e));
        return;
      }
      serve(conn);
    }
  }
}

void IpcServer::serve(int conn) {
  // Only the user's own processes may talk to the job. Anyone else is reset before they are read
  // or counted, so strangers holding connections open never keep the owner out.
  if (!net::peer_is_own_user(conn)) {
    net::reset_and_close(conn);
    return;
  }
  if (shared_->connections.fetch_add(1) >= kMaxConnections) {
    shared_->connections.fetch_sub(1);
    // Answer at once, then take what the client is still sending for a moment: closing with
    // unread bytes would reset the connection before the client reads the answer.
    (void)write_all_fd(conn, response_text(IpcResponse::failure("background IPC is busy")));
    ::shutdown(conn, SHUT_WR);
    (void)read_to_end(conn, 200, 1 << 16);
    ::close(conn);
    return;
  }
  std::thread([shared = shared_, conn] {
    IpcResponse response =
        check_and_handle(shared->handler, shared->job_id, shared->token, shared->read_session_id, conn);
    (void)write_all_fd(conn, response_text(response));
    ::close(conn);
    shared->connections.fetch_sub(1);
  }).detach();
}

}  // namespace tavik::background
