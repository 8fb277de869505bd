// Who holds the other end of a real local connection: this process over loopback IPv4 and IPv6
// and over a Unix socket pair, a child running as another user, and a client that wrote and
// closed before it was accepted (which the kernel reports as root's and must count as nobody).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/net/peer_owner.hpp"

namespace tavik::net {
namespace {

constexpr uid_t kNobody = 65534;

struct Listener {
  int fd = -1;
  sockaddr_storage address{};
  socklen_t length = 0;
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int connect() const {
    const int c = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(c);
      return -1;
    }
    return c;
  }
  int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

std::string owner_text(const Result<std::optional<uid_t>>& owner) {
  if (!owner) return "error: " + owner.error().debug_string();
  if (!*owner) return "nobody";
  return "uid " + std::to_string(**owner);
}

std::string own_uid_text() { return "uid " + std::to_string(::geteuid()); }

TEST(PeerOwner, NamesThisProcessOnEveryKindOfLocalConnection) {
  struct Case {
    const char* name;
    int family;
  };
  for (const Case c : {Case{"loopback IPv4", AF_INET}, Case{"loopback IPv6", AF_INET6}}) {
    Listener listener(c.family);
    if (listener.fd < 0) {
      ADD_FAILURE() << c.name << ": cannot listen";
      continue;
    }
    const int client = listener.connect();
    ASSERT_GE(client, 0) << c.name;
    const int served = listener.accept();
    ASSERT_GE(served, 0) << c.name;
    for (const Source source : {Source::Any, Source::SocketDiagnostics, Source::SocketTables}) {
      const auto owner = peer_owner_from(served, source);
      // Some sandboxes refuse the diagnostics socket; the tables must answer there.
      if (source == Source::SocketDiagnostics && !owner) continue;
      EXPECT_EQ(owner_text(owner), own_uid_text()) << c.name << " source " << static_cast<int>(source);
    }
    EXPECT_TRUE(peer_is_own_user(served)) << c.name;
    // The client's side sees the listener's process, too.
    EXPECT_EQ(owner_text(peer_owner(client)), own_uid_text()) << c.name;
    ::close(client);
    ::close(served);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(owner_text(peer_owner(pair[0])), own_uid_text());
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(PeerOwner, AClientThatAlreadyClosedHasNoOwner) {
  Listener listener(AF_INET);
  ASSERT_GE(listener.fd, 0);
  const int client = listener.connect();
  ASSERT_GE(client, 0);
  ASSERT_EQ(::send(client, "{}", 2, MSG_NOSIGNAL), 2);
  ::close(client);
  const int served = listener.accept();
  ASSERT_GE(served, 0);
  // Wait until the client's FIN has arrived, so its socket is surely orphaned.
  char byte[4];
  while (::recv(served, byte, sizeof byte, 0) > 0) {
  }
  for (const Source source : {Source::Any, Source::SocketTables}) {
    EXPECT_EQ(owner_text(peer_owner_from(served, source)), "nobody") << static_cast<int>(source);
  }
  std::string why;
  EXPECT_FALSE(peer_is_own_user(served, &why));
  EXPECT_EQ(why, "no process of this machine holds the other end");
  ::close(served);
}

TEST(PeerOwner, NamesAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  for (const int family : {AF_INET, AF_INET6}) {
    Listener listener(family);
    ASSERT_GE(listener.fd, 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Drop to the other user before the socket exists: a socket belongs to whoever made it.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      const int c = listener.connect();
      if (c < 0) ::_exit(3);
      char b = 0;
      (void)!::write(ready[1], "x", 1);
      (void)!::read(release[0], &b, 1);  // held open until the parent is done
      ::_exit(0);
    }
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const int served = listener.accept();
    ASSERT_GE(served, 0);
    for (const Source source : {Source::Any, Source::SocketTables}) {
      EXPECT_EQ(owner_text(peer_owner_from(served, source)), "uid 65534") << family << " " << static_cast<int>(source);
    }
    std::string why;
    EXPECT_FALSE(peer_is_own_user(served, &why));
    EXPECT_EQ(why, "the other end belongs to user 65534");
    ::close(served);
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace tavik::net
