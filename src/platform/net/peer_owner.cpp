/*
 * Finds which user owns the other end of a connection and compares that user with the process's
 * own. Unix-domain sockets are answered from the peer credentials; TCP connections are looked up
 * as a socket of this machine, first by a netlink query and, if that fails, in the /proc tables.
 * Results have three outcomes kept apart throughout: a uid, an empty optional when no owner is
 * found, and an error when the question could not be answered. Two small socket helpers, for the
 * listen backlog and for an abortive close, stand apart from this.
 */
#include "platform/net/peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavik::net {
namespace {

std::string os_error(int e) { return std::strerror(e); }

// Address bytes stay in network order. IPv4 fills only the first four and leaves the rest zero.
struct Endpoint {
  int family = AF_UNSPEC;  // AF_INET or AF_INET6 after normalising
  unsigned char address[16] = {};
  std::uint16_t port_be = 0;  // network byte order
};

// IPv4 peers of a dual-stack socket show as ::ffff:a.b.c.d; their sockets are IPv4 ones.
Endpoint normalised(const sockaddr_storage& ss) {
  Endpoint out;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    out.family = AF_INET;
    std::memcpy(out.address, &in.sin_addr, 4);
    out.port_be = in.sin_port;
  } else if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    out.port_be = in6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      out.family = AF_INET;
      // The mapped prefix takes the first twelve bytes, so the IPv4 address is the last four.
      std::memcpy(out.address, in6.sin6_addr.s6_addr + 12, 4);
    } else {
      out.family = AF_INET6;
      std::memcpy(out.address, &in6.sin6_addr, 16);
    }
  }
  // Any other family leaves AF_UNSPEC here, which peer_owner_from turns into an error.
  return out;
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice; a negative value is allowed and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The socket whose own address is `peer` and whose remote address is `local`: the other end.
// Nothing found is no owner; a socket the kernel could not answer about is an error, so that the
// caller may try /proc instead.
Result<std::optional<uid_t>> ask_socket_diagnostics(const Endpoint& local, const Endpoint& peer) {
  Fd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (sock.get() < 0) return Error(os_error(errno)).context("socket diagnostics are unavailable");
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag the kernel looks up a single socket instead of listing its table.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<std::uint8_t>(peer.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Every state bit is set, so the connection's state does not narrow the query.
  message.request.idiag_states = ~0u;
  // Source and destination are swapped against our own view. For a connection accepted on port
  // 8080 from port 50000, the query asks for source 50000 and destination 8080.
  message.request.id.idiag_sport = peer.port_be;
  message.request.id.idiag_dport = local.port_be;
  std::memcpy(message.request.id.idiag_src, peer.address, peer.family == AF_INET ? 4 : 16);
  std::memcpy(message.request.id.idiag_dst, local.address, local.family == AF_INET ? 4 : 16);
  // No cookie from an earlier answer is at hand, so the lookup goes by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return Error(os_error(errno)).context("socket diagnostics are unavailable");
  alignas(nlmsghdr) char buffer[8192];
  while (true) {
    const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(os_error(errno)).context("socket diagnostics are unavailable");
    // The messages of one answer, each aligned to four bytes.
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= static_cast<std::size_t>(n);) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      // The length must cover a header and end within the received bytes before anything behind
      // the header is read; it also guarantees that the loop advances.
      if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > static_cast<std::size_t>(n)) break;
      // Moves on before the message is examined, so the continue below reaches the next one. A
      // length of 18 advances by 20.
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // ENOENT is a real answer, that no such socket exists, and must not be reported as a
        // failure, which would send the caller on to the /proc tables.
        if (err->error == 0 || err->error == -ENOENT) return std::optional<uid_t>();
        return Error(os_error(-err->error)).context("socket diagnostics are unavailable");
      }
      if (h->nlmsg_type == NLMSG_DONE) return std::optional<uid_t>();
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // No inode: no process holds that socket any more.
      if (found->idiag_inode == 0) return std::optional<uid_t>();
      return std::optional<uid_t>(static_cast<uid_t>(found->idiag_uid));
    }
    if (n == 0) return std::optional<uid_t>();
  }
}

// An address and port as /proc/net/tcp{,6} print them: each 32-bit word of the address in the
// machine's byte order as eight hexadecimal digits, then the port in four.
std::string proc_text(const Endpoint& e, bool v6_table) {
  char out[64];
  const auto port = ntohs(e.port_be);
  std::uint32_t words[4] = {};
  if (e.family == AF_INET && !v6_table) {
    std::memcpy(words, e.address, 4);
    std::snprintf(out, sizeof out, "%08X:%04X", words[0], port);
    return out;
  }
  unsigned char bytes[16] = {};
  if (e.family == AF_INET) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes + 12, e.address, 4);
  } else {
    std::memcpy(bytes, e.address, 16);
  }
  std::memcpy(words, bytes, 16);
  std::snprintf(out, sizeof out, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3], port);
  return out;
}

Result<std::optional<uid_t>> read_proc_tables(const Endpoint& local, const Endpoint& peer) {
  bool read_any = false;
  for (const bool v6 : {false, true}) {
    // An IPv4 peer is searched in both tables, because a dual-stack socket is listed in the IPv6
    // one under its mapped address. An IPv6 peer cannot appear in the first.
    if (!v6 && peer.family != AF_INET) continue;
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!table) continue;
    read_any = true;
    // The row wanted is the other end's, so its local column holds our peer and its remote column
    // holds us.
    const std::string want_local = proc_text(peer, v6);
    const std::string want_remote = proc_text(local, v6);
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
      std::istringstream row(line);
      std::vector<std::string> cells;
      for (std::string cell; row >> cell && cells.size() < 10;) cells.push_back(cell);
      // Cells count from zero: 1 and 2 are the local and remote addresses, 7 the uid and 9 the
      // inode. Shorter rows are skipped before any of these is read.
      if (cells.size() < 10 || cells[1] != want_local || cells[2] != want_remote) continue;
      // Inode 0 means that no process holds the socket, as in the netlink answer.
      if (cells[9] == "0") return std::optional<uid_t>();
      try {
        return std::optional<uid_t>(static_cast<uid_t>(std::stoul(cells[7])));
      } catch (const std::exception&) {
        return std::optional<uid_t>();
      }
    }
  }
  // Having read at least one table without a match is "no owner"; only when neither opens is the
  // question unanswered.
  if (!read_any) return Error("neither socket diagnostics nor /proc/net/tcp can be read");
  return std::optional<uid_t>();
}

}  // namespace

Result<std::optional<uid_t>> peer_owner(int fd) {
  return peer_owner_from(fd, Source::Any);
}

Result<std::optional<uid_t>> peer_owner_from(int fd, Source source) {
  sockaddr_storage local_ss{};
  socklen_t length = sizeof local_ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local_ss), &length) != 0)
    return Error(os_error(errno)).context("failed to read the connection's own address");
  // Has to come before the address comparison below, which accepts only IP families.
  if (local_ss.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
      return Error(os_error(errno)).context("failed to read the peer's credentials");
    // A zero process id counts as no owner, and the uid beside it is not used.
    if (credentials.pid == 0) return std::optional<uid_t>();
    return std::optional<uid_t>(credentials.uid);
  }
  sockaddr_storage peer_ss{};
  length = sizeof peer_ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_ss), &length) != 0) {
    // The peer is already gone, which is an empty answer and not an error.
    if (errno == ENOTCONN) return std::optional<uid_t>();
    return Error(os_error(errno)).context("failed to read the peer's address");
  }
  const Endpoint local = normalised(local_ss);
  const Endpoint peer = normalised(peer_ss);
  if (local.family == AF_UNSPEC || peer.family != local.family)
    return Error("the connection is neither a Unix-domain socket nor TCP over IP");
  if (source == Source::SocketTables) return read_proc_tables(local, peer);
  auto asked = ask_socket_diagnostics(local, peer);
  // The test is for success, not for an owner: an empty answer from the kernel is final, and only
  // a failed query falls through to the tables.
  if (asked || source == Source::SocketDiagnostics) return asked;
  auto listed = read_proc_tables(local, peer);
  if (listed) return listed;
  // With both ways failed, the netlink error is the one returned.
  return std::move(asked).error();
}

// Answers true only for a known owner equal to the effective uid; a failed lookup and an unknown
// owner both give false. The reason is written only on false, and `why` may be null.
bool peer_is_own_user(int fd, std::string* why) {
  auto owner = peer_owner(fd);
  if (!owner) {
    if (why) *why = owner.error().debug_string();
    return false;
  }
  if (!*owner) {
    if (why) *why = "no process of this machine holds the other end";
    return false;
  }
  if (**owner != ::geteuid()) {
    if (why) *why = "the other end belongs to user " + std::to_string(**owner);
    return false;
  }
  return true;
}

// Reads the kernel's limit and caps it to what an int holds. A file that is missing, unreadable or
// not positive gives the compile-time SOMAXCONN.
int deepest_listen_backlog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  long value = 0;
  if (file >> value && value > 0) return static_cast<int>(std::min<long>(value, INT_MAX));
  return SOMAXCONN;
}

// Lingering switched on with a zero timeout makes close drop unsent data and reset a TCP
// connection instead of ending it in order. The descriptor is closed even if the option cannot be
// set, so the caller must not use it afterwards.
void reset_and_close(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace tavik::net
